/*
 * Runs one web view's fresh paint as a timed sequence. schedule(), or a size request that differs
 * from the last one, arms a one-shot timer whose start() gives the mapped view a one-pixel bottom
 * margin; the next size allocation then queues an idle callback that removes it. timer_ and
 * restore_ hold the ids of pending sources and are zeroed when a source runs or is removed, so
 * each one also serves as a pending flag. detach() cancels both sources and disconnects the view.
 */
#include "shell/gtk/fresh_paint.h"

#include "shell/window_rules.h"

namespace qlm::shell::gtk {

void FreshPaint::attach(WebKitWebView* view, bool transparent, std::string label) {
  // Detaching first means a second attach never leaves handlers or sources on the previous view;
  // an opaque view stays unattached, and every later call returns at once.
  detach();
  if (!transparent) return;
  view_ = view;
  label_ = std::move(label);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(on_allocated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void FreshPaint::detach() {
  if (timer_) g_source_remove(timer_);
  if (restore_) g_source_remove(restore_);
  timer_ = restore_ = 0;
  // Disconnecting by data removes both handlers that attach() connected with this object.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

void FreshPaint::schedule() {
  if (!view_) return;
  // Replacing a pending timer pushes the deadline back, so a burst of requests ends in one fresh
  // paint.
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(
      static_cast<guint>(kFreshPaintDelay.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<FreshPaint*>(data);
        self->timer_ = 0;
        self->start();
        return G_SOURCE_REMOVE;
      },
      this);
}

void FreshPaint::size_requested(std::pair<int, int> size) {
  if (last_size_request_ != size) schedule();
  last_size_request_ = size;
}

void FreshPaint::start() {
  // A start that falls due while the view is unmapped or already short does nothing.
  if (!view_ || shortened_ || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
  shortened_ = true;
  g_debug("window %s: fresh paint", label_.c_str());
  gtk_widget_set_margin_bottom(GTK_WIDGET(view_), 1);
}

void FreshPaint::on_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* self = static_cast<FreshPaint*>(data);
  if (!self->shortened_ || self->restore_) return;
  // Restored after this layout is done, so that WebKit sees the short size too.
  self->restore_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<FreshPaint*>(data);
        self->restore_ = 0;
        self->shortened_ = false;
        if (self->view_) gtk_widget_set_margin_bottom(GTK_WIDGET(self->view_), 0);
        return G_SOURCE_REMOVE;
      },
      self);
}

void FreshPaint::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Forgetting the last request makes the new page's first size request always schedule.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<FreshPaint*>(data)->last_size_request_.reset();
}

}  // namespace qlm::shell::gtk
