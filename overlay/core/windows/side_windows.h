// The comp window and the minion-pool window beside window main, and the active comp that every
// page follows through "qlm://active-comp".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace qlm_overlay {

inline constexpr std::string_view kActiveCompEvent = "qlm://active-comp";

// The slug with every character but "-", "0"-"9" and "a"-"z" dropped (no case folding); may be
// empty.
std::string sanitize_slug(std::string_view slug);

// Replaces the active comp and sends "qlm://active-comp" (the slug, or null) to every page, also
// when the value did not change.
void set_active_comp(qlm::shell::App& app, std::optional<std::string> slug);

// Where a side window `width` logical pixels wide goes, in physical pixels: right of window main
// with a 12-pixel gap, or left of it when that would pass the right edge of main's monitor; top
// level with main's top, or higher so that its bottom stays on main's monitor (its top never
// above the monitor's; a monitor lower than the side window makes it as high as the monitor).
// None when window main or its frame is unknown.
std::optional<qlm::shell::PhysicalPosition> place_side_window(qlm::shell::App& app, double width);

// How the side windows are created: hidden, frameless, transparent, on top, off the task bar.
qlm::shell::WindowConfig comp_window_config(const std::string& cleaned_slug);
qlm::shell::WindowConfig pool_window_config();

// Makes the cleaned slug the active comp, then shows and focuses the comp window, or creates it
// beside window main and shows it. Fails with "invalid slug" when nothing of the slug is left,
// or with the shell's text when the window cannot be created.
qlm::base::Result<void> open_comp_window(qlm::shell::App& app, std::string_view slug);

// Shows and focuses the pool window, or creates it beside window main and shows it. Fails with
// the shell's text when the window cannot be created.
qlm::base::Result<void> open_pool_window(qlm::shell::App& app);

// Hides the calling window; the comp window also clears the active comp.
void close_overlay_window(qlm::shell::App& app, const qlm::shell::Window& window);

}  // namespace qlm_overlay
