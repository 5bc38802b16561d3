#include "shell/window_rules.h"

namespace qlm::shell {

bool CrashBudget::reload_after_crash(Millis now) {
  while (!reloads_.empty() && now - reloads_.front() > kCrashReloadSpan) reloads_.pop_front();
  if (reloads_.size() >= kMostCrashReloads) return false;
  reloads_.push_back(now);
  return true;
}

DragWait resize_drag_wait(bool button_down, Millis waited) {
  if (!button_down) return DragWait::released;
  return waited >= kLongestResizeDragWait ? DragWait::timed_out : DragWait::waiting;
}

}  // namespace qlm::shell
