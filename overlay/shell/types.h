// Plain records the shell and its callers exchange: geometry, window configuration, events,
// menus, the tray, shortcuts and the application context.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qlm::shell {

// Nearest integer, halves away from zero, saturated to the type's range; NaN gives 0.
inline std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}
inline std::uint32_t round_to_u32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, 4294967295.0));
}

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
// The caller says which kind of pixels it means.
using Position = std::variant<LogicalPosition, PhysicalPosition>;
using Size = std::variant<LogicalSize, PhysicalSize>;

// One display: its full area (not the work area) in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool primary = false;  // the one the desktop names primary
  bool operator==(const Monitor&) const = default;
};

// How a window is created. Sizes and position in logical pixels.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page of the embedded UI, query included
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> x;  // both or neither; none lets the system place the window
  std::optional<double> y;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool resizable = true;
  bool focus = true;
};

struct WindowMoved {
  PhysicalPosition position;
};
struct WindowResized {
  PhysicalSize size;
};
struct WindowFocused {
  bool focused = false;
};
struct WindowCloseRequested {};
struct WindowDestroyed {};
// The page the window showed is gone: its web process ended (the page is then loaded again, or
// given up), or a reload replaced it. A page that comes next starts afresh.
struct WindowPageEnded {};
using WindowEvent = std::variant<WindowMoved, WindowResized, WindowFocused, WindowCloseRequested, WindowDestroyed,
                                 WindowPageEnded>;

// 8-bit RGBA pixels, row by row, width * height * 4 bytes.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// Menu entries. The quit item is the shell's own: choosing it ends the program.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};
struct PredefinedQuit {
  std::string text;
};
struct Separator {};
using MenuEntry = std::variant<MenuItem, PredefinedQuit, Separator>;

// A menu ready to hang on a tray icon; entries in order.
struct Menu {
  std::vector<MenuEntry> entries;
};

struct MenuEvent {
  std::string id;
};

enum class ShortcutState { kPressed, kReleased };

// A parsed accelerator such as "CmdOrCtrl+Shift+B".
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // upper-case letter or digit, or a named key ("F5", "Space")
  std::string text;  // as given
  bool operator==(const Shortcut&) const = default;
};

struct ShortcutEvent {
  ShortcutState state = ShortcutState::kPressed;
};

// One embedded file of the web UI, kept brotli-compressed.
struct EmbeddedFile {
  std::string_view path;  // as the page requests it: "/index.html"
  std::string_view mime;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string name;
  std::string description;
  std::vector<std::string> authors;
};

// Which windows may call what. Permissions are names such as "app:commands", "event:listen",
// "window:set_size"; "core:default" stands for the shell's default set.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool remote = false;  // false: local pages only
  std::vector<std::string> permissions;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope_allow;  // patterns such as "$APPCACHE/card-art/*"
  std::vector<std::string> asset_scope_deny;
};

// Everything the shell needs to start: identity, windows, permissions and the embedded UI.
struct Context {
  PackageInfo package;
  std::string identifier;
  std::vector<WindowConfig> windows;  // created hidden or shown before set-up runs
  SecurityConfig security;
  std::vector<std::string> deep_link_schemes;
  std::vector<Capability> capabilities;
  std::optional<std::string> dev_url;  // development builds: pages come from this server
  std::vector<std::string> bundle_icons;
  std::span<const EmbeddedFile> assets;
  Image default_window_icon;
};

}  // namespace qlm::shell
