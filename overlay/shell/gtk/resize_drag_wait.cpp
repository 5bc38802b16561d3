/*
 * Polls the pointer's first button until resize_drag_wait says to stop waiting, then answers once.
 * start answers any pending wait, takes a pointer reference and looks once, so an already released
 * button answers at once. It repeats the look on a timer every kResizeDragPoll. finish clears the
 * state through stop before it calls ended.
 */
#include "shell/gtk/resize_drag_wait.h"

#include "shell/window_rules.h"

namespace qlm::shell::gtk {

void ResizeDragWait::start(GdkDevice* pointer, GdkWindow* root, Ended ended) {
  // Answers the earlier wait before its callback and pointer are replaced.
  finish({});
  pointer_ = GDK_DEVICE(g_object_ref(pointer));
  root_ = root;
  started_us_ = g_get_monotonic_time();
  ended_ = std::move(ended);
  if (!look()) return;
  timer_ = g_timeout_add(
      static_cast<guint>(kResizeDragPoll.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ResizeDragWait*>(data);
        if (self->look()) return G_SOURCE_CONTINUE;
        return G_SOURCE_REMOVE;
      },
      this);
}

bool ResizeDragWait::look() {
  GdkModifierType mask{};
  gdk_device_get_state(pointer_, root_, nullptr, &mask);
  // Monotonic microseconds become milliseconds: 2500000 µs gives 2500.
  const Millis waited((g_get_monotonic_time() - started_us_) / 1000);
  switch (resize_drag_wait((mask & GDK_BUTTON1_MASK) != 0, waited)) {
    case DragWait::waiting:
      return true;
    case DragWait::timed_out:
      g_debug("no end of the resize drag seen within %lld ms; answering the page",
              static_cast<long long>(kLongestResizeDragWait.count()));
      break;
    case DragWait::released:
      break;
  }
  // Returning false removes the source, so stop must not remove it again.
  timer_ = 0;  // the poll, if any, ends with this look
  finish({});
  return false;
}

void ResizeDragWait::finish(base::Result<void> result) {
  if (!ended_) return;
  // Taken out before the call, so a second finish does nothing and ended may start a new wait.
  Ended ended = std::move(ended_);
  ended_ = nullptr;
  stop();
  ended(std::move(result));
}

void ResizeDragWait::stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  if (pointer_) g_object_unref(pointer_);
  pointer_ = nullptr;
  root_ = nullptr;
}

}  // namespace qlm::shell::gtk
