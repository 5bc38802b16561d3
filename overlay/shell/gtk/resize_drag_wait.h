// The wait for the end of a resize drag the window manager runs for the page. The drag owns the
// window's size until the pointer's first button is let go; answering the page only then lets it
// hold its own size requests meanwhile (a width it read during the drag and set after the last
// motion would undo the end of the drag). The page's later window calls wait behind the answer,
// so the wait has a bound. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "base/result.h"

namespace qlm::shell::gtk {

class ResizeDragWait {
 public:
  using Ended = std::function<void(base::Result<void>)>;

  ResizeDragWait() = default;
  ResizeDragWait(const ResizeDragWait&) = delete;
  ResizeDragWait& operator=(const ResizeDragWait&) = delete;
  ~ResizeDragWait() { stop(); }

  // Calls `ended` once `pointer`'s first button is up (at once when it is up already) or the
  // wait's bound has passed. A wait still pending is answered first: its drag is over.
  void start(GdkDevice* pointer, GdkWindow* root, Ended ended);
  // Answers a pending wait with `result`.
  void finish(base::Result<void> result);

 private:
  // Looks at the button; false once the wait is answered.
  bool look();
  void stop();

  GdkDevice* pointer_ = nullptr;  // a reference, while waiting
  GdkWindow* root_ = nullptr;
  gint64 started_us_ = 0;         // monotonic
  guint timer_ = 0;
  Ended ended_;
};

}  // namespace qlm::shell::gtk
