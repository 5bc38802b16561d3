// Which of GDK's backends the program allows, chosen before GTK starts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qlm::shell {

// X11 alone ("x11") when `display` (the DISPLAY variable) names an X display that answers
// `x_answers`, a Wayland session's XWayland included: there the windows' places can be read and a
// global key grabbed. None otherwise, which leaves the choice to GDK (Wayland, where it runs).
// Chosen in the process, never through GDK_BACKEND, which every child would inherit.
std::optional<std::string> allowed_display_backends(const std::optional<std::string>& display,
                                                    const std::function<bool(const std::string&)>& x_answers);

}  // namespace qlm::shell
