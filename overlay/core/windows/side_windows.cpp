/*
 * Opens the comp and minion-pool side windows beside window main and keeps the active comp in the
 * app's shared locked state. open_comp_window cleans the slug, announces it through
 * set_active_comp, and then calls show_existing_or_create. That helper either shows the window it
 * finds under the config's label or creates a hidden one, fits its height to main's monitor,
 * places it with place_side_window and then shows it. close_overlay_window only hides a window, so
 * a later open finds it again by label with its page still loaded.
 */
#include "windows/side_windows.h"

#include <algorithm>
#include <cstdint>

#include "base/locked.h"
#include "windows/active_comp.h"
#include "windows/frame.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;
using settings::round_to_i32;
using settings::usable_scale;

namespace {

constexpr double kGap = 12;  // logical pixels between window main and a side window
constexpr double kCompWidth = 360, kPoolWidth = 340, kSideHeight = 640;

// `at` is used for both x and y and is only a starting place. The window is created hidden so that
// the move made by place_side_window happens before it is first seen.
shell::WindowConfig side_window_config(std::string label, std::string url, std::string title, double width,
                                       double at) {
  shell::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = std::move(title);
  config.width = width;
  config.height = kSideHeight;
  config.min_width = 280;
  config.min_height = 320;
  config.x = at;
  config.y = at;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.shadow = false;
  config.resizable = true;
  return config;
}

// The x and y sums are built in 64 bits from 32-bit positions and sizes, so they can pass the
// int32 range. They are clamped here rather than wrapped.
std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The monitor window main is on; none when it or its monitor is unknown.
std::optional<shell::Monitor> main_monitor(shell::App& app) {
  auto main = shell::get_window(app, "main");
  if (!main) return std::nullopt;
  auto monitor = shell::current_monitor(*main);
  if (!monitor) return std::nullopt;
  return monitor.value();
}

// A side window's height on window main's monitor: its own, or the monitor's when that is lower.
double side_height(const std::optional<shell::Monitor>& monitor) {
  if (!monitor) return kSideHeight;
  return std::min(kSideHeight, shell::logical_rect(*monitor).height);
}

// An existing side window comes back where it was left (brought onto a monitor when none shows
// it any more), with its page still loaded.
base::Result<void> show_existing_or_create(shell::App& app, const shell::WindowConfig& config, double width) {
  if (auto existing = shell::get_window(app, config.label)) {
    settings::bring_onto_monitors(*existing);
    (void)shell::show_window(*existing);
    (void)shell::focus_window(*existing);
    return {};
  }
  auto created = shell::create_window(app, config);
  if (!created) return created.error();
  const double height = side_height(main_monitor(app));
  // Only a monitor lower than 640 logical pixels changes the size. For example, a 600-high monitor
  // makes the pool window 340 x 600.
  if (height < kSideHeight) (void)shell::set_window_size(created.value(), shell::LogicalSize{width, height});
  // When main or its frame is unknown, the window stays at the config's x and y.
  if (auto place = place_side_window(app, width)) (void)shell::set_window_position(created.value(), *place);
  (void)shell::show_window(created.value());
  return {};
}

}  // namespace

std::string sanitize_slug(std::string_view slug) {
  std::string cleaned;
  for (char c : slug) {
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) cleaned += c;
  }
  return cleaned;
}

void set_active_comp(shell::App& app, std::optional<std::string> slug) {
  // The payload is built first because `slug` is moved into the shared state on the next line.
  nlohmann::ordered_json payload = slug ? nlohmann::ordered_json(*slug) : nlohmann::ordered_json(nullptr);
  shell::get_state<base::Locked<ActiveComp>>(app).with([&](ActiveComp& comp) { comp.slug = std::move(slug); });
  (void)shell::emit_event(app, kActiveCompEvent, payload);
}

std::optional<shell::PhysicalPosition> place_side_window(shell::App& app, double width) {
  auto main = shell::get_window(app, "main");
  if (!main) return std::nullopt;
  double s = settings::window_scale(*main);
  auto position = shell::window_outer_position(*main);
  if (!position) return std::nullopt;
  auto size = shell::window_outer_size(*main);
  if (!size) return std::nullopt;
  // The sizes are scaled by main's factor. At scale 1.5 the gap is 18 physical pixels and the comp
  // width is 540.
  std::int64_t gap = round_to_i32(kGap * s);
  std::int64_t side_width = round_to_i32(width * s);
  std::int64_t px = position->x;
  std::int64_t x = px + size->width + gap;
  std::int64_t y = position->y;
  // Without a known monitor, x stays right of main and y level with main's top, with no clamping.
  if (auto monitor = shell::current_monitor(*main); monitor && monitor.value()) {
    const auto& m = *monitor.value();
    std::int64_t left = m.position.x, top = m.position.y;
    // When the window would pass the monitor's right edge, it goes left of main instead. It is
    // held at the monitor's left edge when main lies too near it.
    if (x + side_width > left + m.size.width) x = std::max(left, px - side_width - gap);
    // Its bottom on the monitor too, as the page's growth keeps window main's.
    std::int64_t height = round_to_i32(side_height(m) * usable_scale(m.scale_factor));
    // Example: a monitor at top 0 and 1080 high at scale 1.5, with a side height of 640 logical
    // (960 physical), and main's y at 300. Then y = max(0, min(300, 120)) = 120.
    y = std::max(top, std::min(y, top + std::int64_t{m.size.height} - height));
  }
  return shell::PhysicalPosition{saturate_i32(x), saturate_i32(y)};
}

shell::WindowConfig comp_window_config(const std::string& cleaned_slug) {
  return side_window_config("comp", "index.html?comp=" + cleaned_slug, "Quillmoor \u2014 Comp", kCompWidth, 48);
}

shell::WindowConfig pool_window_config() {
  return side_window_config("pool", "index.html", "Quillmoor \u2014 Minion pool", kPoolWidth, 72);
}

base::Result<void> open_comp_window(shell::App& app, std::string_view slug) {
  std::string cleaned = sanitize_slug(slug);
  // This catches a slug made only of dropped characters, such as upper-case letters.
  if (cleaned.empty()) return base::Error{"invalid slug"};
  // Announced before any window is touched: an open comp window follows the event.
  set_active_comp(app, cleaned);
  return show_existing_or_create(app, comp_window_config(cleaned), kCompWidth);
}

base::Result<void> open_pool_window(shell::App& app) {
  return show_existing_or_create(app, pool_window_config(), kPoolWidth);
}

void close_overlay_window(shell::App& app, const shell::Window& window) {
  // Only the comp window clears the active comp. The pool window is just hidden.
  if (shell::window_label(window) == "comp") set_active_comp(app, std::nullopt);
  (void)shell::hide_window(window);
}

}  // namespace qlm_overlay
