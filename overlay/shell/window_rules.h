// The time rules of a window's workarounds for its web view, apart from any toolkit so that both
// backends follow the same ones and tests can state them as tables.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace qlm::shell {

using Millis = std::chrono::milliseconds;

// How long a page gets to draw at the size it asked for before its view is painted afresh.
inline constexpr Millis kFreshPaintDelay{150};

// Loading a page again after its web process crashed. A page that crashes right after each load
// would take the web process down without end, so only kMostCrashReloads reloads may fall within
// kCrashReloadSpan of each other; the crash after them gives the page up.
inline constexpr std::size_t kMostCrashReloads = 3;
inline constexpr Millis kCrashReloadSpan{60'000};

class CrashBudget {
 public:
  // A crash at `now` (any steady clock, the same for every call): true when the page may be
  // loaded again (the reload is counted), false when it is given up.
  bool reload_after_crash(Millis now);
  // The page was loaded afresh for another reason: earlier reloads count no more.
  void clear() { reloads_.clear(); }

 private:
  std::deque<Millis> reloads_;
};

// Waiting for the end of a resize drag the window manager runs. The drag ends when the pointer's
// first button is let go; a release that never shows (a touch or a pen, a keyboard resize, a button
// let go before the drag began) must not hold the page's later window calls for good.
inline constexpr Millis kLongestResizeDragWait{30'000};
// How often the shell looks at the pointer's button while it waits.
inline constexpr Millis kResizeDragPoll{30};

enum class DragWait { waiting, released, timed_out };

// Where the wait stands `waited` after the drag began, the first button being down or not.
DragWait resize_drag_wait(bool button_down, Millis waited);

}  // namespace qlm::shell
