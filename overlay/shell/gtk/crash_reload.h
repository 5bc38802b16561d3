// Loading a page again after its web process crashed. A window whose web process has gone draws
// nothing from then on, not even a way to reload it, so the page is loaded again as its own
// reload would. A page that keeps crashing is given up and its window hidden: left on screen it
// would be an invisible, always-on-top window taking the clicks meant for what lies below. Showing
// the window again loads the page again. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/window_rules.h"

namespace qlm::shell::gtk {

class CrashReload {
 public:
  CrashReload() = default;
  CrashReload(const CrashReload&) = delete;
  CrashReload& operator=(const CrashReload&) = delete;
  ~CrashReload() { detach(); }

  // Looks after the page of `view` in window `label`; `hide` hides the window when it is given up;
  // `ended` is told each time the web process ends, before the page is loaded again.
  void attach(WebKitWebView* view, std::string label, std::function<void()> hide, std::function<void()> ended);
  // Forgets the view; it is going away.
  void detach();

  // The window is about to be shown: a page that was given up is loaded again, with its whole
  // budget of reloads.
  void showing();

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  WebKitWebView* view_ = nullptr;
  std::string label_;
  std::function<void()> hide_;
  std::function<void()> ended_;
  CrashBudget budget_;
  bool given_up_ = false;
};

}  // namespace qlm::shell::gtk
