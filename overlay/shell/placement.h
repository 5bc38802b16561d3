// Where a window lies on the monitors, in logical pixels: a monitor's area, and where a window
// goes when its size changes so that it does not hang past its monitor's bottom.
#pragma once

#include <span>

#include "shell/types.h"

namespace qlm::shell {

// A monitor's full area in logical pixels.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// `scale` when it is a positive normal number, else 1.0.
double usable_scale(double scale);

// The monitor's physical area divided by its own scale factor.
LogicalRect logical_rect(const Monitor& monitor);

// Where a window whose place (the one the user or the program chose for it) is `place` sits
// at `size`: at its place when it ends on the monitor holding the middle of its top edge there,
// else moved up just enough to end on that monitor's bottom, never above the monitor's top (a
// window taller than its monitor is the height cap's business). A place on no monitor is kept.
LogicalPosition keep_bottom_on_monitor(LogicalPosition place, LogicalSize size, std::span<const LogicalRect> monitors);

}  // namespace qlm::shell
