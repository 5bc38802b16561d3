/*
 * Converts monitors to logical rectangles and keeps a resized window's bottom on the monitor that
 * holds the middle of its top edge.
 */
#include "shell/placement.h"

#include <algorithm>
#include <cmath>

namespace qlm::shell {

double usable_scale(double scale) { return std::isnormal(scale) && scale > 0 ? scale : 1.0; }

LogicalRect logical_rect(const Monitor& monitor) {
  const double s = usable_scale(monitor.scale_factor);
  return {monitor.position.x / s, monitor.position.y / s, monitor.size.width / s, monitor.size.height / s};
}

LogicalPosition keep_bottom_on_monitor(LogicalPosition place, LogicalSize size, std::span<const LogicalRect> monitors) {
  const double middle = place.x + size.width / 2;
  for (const auto& m : monitors) {
    // Bounds are half-open, so a middle exactly on a monitor's right edge belongs to the next
    // monitor.
    if (middle < m.x || middle >= m.x + m.width || place.y < m.y || place.y >= m.y + m.height) continue;
    const double bottom = m.y + m.height;
    if (place.y + size.height <= bottom) return place;
    // Example: with a monitor spanning y 0 to 1080 and place.y 900, a height of 300 gives y 780,
    // and a height of 1200 gives max(0, -120) = 0.
    return {place.x, std::max(m.y, bottom - size.height)};
  }
  return place;
}

}  // namespace qlm::shell
