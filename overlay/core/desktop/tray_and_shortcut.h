// The tray menu's handler and the global shortcut's handler.
#pragma once

#include "shell/shell.h"

namespace qlm_overlay {

// The hotkey as the settings view's key cap names it: "⌘⇧B" on a Mac, "Ctrl+Shift+B" elsewhere.
#ifdef __APPLE__
inline constexpr const char* kToggleShortcutLabel = "\u2318\u21e7B";
#else
inline constexpr const char* kToggleShortcutLabel = "Ctrl+Shift+B";
#endif

// Brings window main back onto the nearest monitor when too little of it shows on any, shows it
// and gives it the focus. The tray's "Show Overlay", the hotkey's show and a second start use it.
void show_overlay(qlm::shell::App& app);

// "show": show_overlay; "reset": forgets the saved frame, puts window main back at its default
// frame and shows it (nothing at all without window main); other ids: nothing.
void on_tray_menu_event(qlm::shell::App& app, const qlm::shell::MenuEvent& event);

// A press hides a visible window main and shows a hidden one without the focus (brought onto a
// monitor as show_overlay does); a release does nothing.
void on_toggle_shortcut(qlm::shell::App& app, const qlm::shell::Shortcut& shortcut,
                        const qlm::shell::ShortcutEvent& event);

}  // namespace qlm_overlay
