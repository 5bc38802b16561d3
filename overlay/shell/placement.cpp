#include "shell/placement.h"

#include <algorithm>
#include <cmath>

namespace qlm::shell {

double usable_scale(double scale) { return std::isnormal(scale) && scale > 0 ? scale : 1.0; }

LogicalRect logical_rect(const Monitor& monitor) {
  const double s = usable_scale(monitor.scale_factor);
  return {monitor.position.x / s, monitor.position.y / s, monitor.size.width / s, monitor.size.height / s};
}

LogicalPosition keep_bottom_on_monitor(LogicalPosition position, double from_height, LogicalSize size,
                                       std::span<const LogicalRect> monitors) {
  if (size.height <= from_height) return position;
  const double middle = position.x + size.width / 2;
  for (const auto& m : monitors) {
    if (middle < m.x || middle >= m.x + m.width || position.y < m.y || position.y >= m.y + m.height) continue;
    const double bottom = m.y + m.height;
    if (position.y + size.height <= bottom) return position;
    return {position.x, std::max(m.y, bottom - size.height)};
  }
  return position;
}

}  // namespace qlm::shell
