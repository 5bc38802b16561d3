/*
 * Reloads a view's page after its web process ends, as long as the crash budget allows, and hides
 * the window once the budget is spent. `attach` connects the termination signal with this object
 * as its data. That is why `detach`, which every `attach` and the destructor run first, must
 * disconnect it. `showing` clears the budget and reloads a page that was given up.
 */
#include "shell/gtk/crash_reload.h"

namespace qlm::shell::gtk {

void CrashReload::attach(WebKitWebView* view, std::string label, std::function<void()> hide,
                         std::function<void()> ended) {
  detach();
  view_ = view;
  label_ = std::move(label);
  hide_ = std::move(hide);
  ended_ = std::move(ended);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

void CrashReload::detach() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

void CrashReload::showing() {
  if (!given_up_ || !view_) return;
  given_up_ = false;
  budget_.clear();
  g_message("window %s is shown again: loading its page again", label_.c_str());
  webkit_web_view_reload(view_);
}

void CrashReload::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<CrashReload*>(data);
  g_warning("the web process of window %s ended (%s)", self->label_.c_str(),
            reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                 : "ended by the program");
  // What the page had set up with the core is gone with it, whether or not it comes back.
  if (self->ended_) self->ended_();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Microseconds become milliseconds: 5,250,000 µs is 5250 ms on the budget's clock.
  if (self->budget_.reload_after_crash(Millis(g_get_monotonic_time() / 1000))) {
    webkit_web_view_reload(view);
    return;
  }
  g_warning("window %s: its page crashed %zu times within a minute; hiding the window until it is shown again",
            self->label_.c_str(), kMostCrashReloads + 1);
  self->given_up_ = true;
  if (self->hide_) self->hide_();
}

}  // namespace qlm::shell::gtk
