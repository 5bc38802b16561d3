#include "desktop/tray_and_shortcut.h"

#include "windows/frame.h"

namespace qlm_overlay {

namespace shell = qlm::shell;

void show_overlay(shell::App& app) {
  auto main = shell::get_window(app, "main");
  if (!main) return;
  // A monitor turned off or a smaller screen may have left it where no hand reaches it.
  settings::bring_onto_monitors(*main);
  (void)shell::show_window(*main);
  (void)shell::focus_window(*main);
}

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  if (event.id == "show") {
    show_overlay(app);
  } else if (event.id == "reset") {
    auto main = shell::get_window(app, "main");
    if (!main) return;  // not even shown
    settings::reset_frame(app, *main);
    show_overlay(app);
  }
}

void on_toggle_shortcut(shell::App& app, const shell::Shortcut&, const shell::ShortcutEvent& event) {
  if (event.state == shell::ShortcutState::kReleased) return;
  auto main = shell::get_window(app, "main");
  if (!main) return;
  // A window whose visibility cannot be read counts as visible.
  auto visible = shell::window_is_visible(*main);
  if (!visible || visible.value()) {
    (void)shell::hide_window(*main);
  } else {
    settings::bring_onto_monitors(*main);
    (void)shell::show_window(*main);
  }
}

}  // namespace qlm_overlay
