/*
 * Allows X11 alone when DISPLAY is set, non-empty and answers the probe; otherwise leaves the
 * choice to GDK.
 */
#include "shell/display_choice.h"

namespace qlm::shell {

std::optional<std::string> allowed_display_backends(const std::optional<std::string>& display,
                                                    const std::function<bool(const std::string&)>& x_answers) {
  if (!display || display->empty()) return std::nullopt;
  if (!x_answers(*display)) return std::nullopt;
  return "x11";
}

}  // namespace qlm::shell
