#include "windows/frame.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "settings/settings_store.h"

namespace qlm_overlay::settings {

namespace shell = qlm::shell;
namespace base = qlm::base;

double window_scale(const shell::Window& window) {
  auto scale = shell::window_scale_factor(window);
  return scale ? usable_scale(scale.value()) : 1.0;
}


Frame frame_from_physical(shell::PhysicalPosition position, shell::PhysicalSize size, double scale) {
  double s = usable_scale(scale);
  return Frame{round_to_i32(position.x / s), round_to_i32(position.y / s), round_to_u32(size.width / s),
               round_to_u32(size.height / s)};
}

std::vector<LogicalRect> monitor_logical_rects(const std::vector<shell::Monitor>& monitors) {
  std::vector<LogicalRect> rects;
  rects.reserve(monitors.size());
  for (const auto& m : monitors) rects.push_back(shell::logical_rect(m));
  return rects;
}

namespace {

// `position` moved so that a window of `size` lies wholly on `monitor`; a window larger than the
// monitor gets its left or top edge on the monitor's edge.
shell::LogicalPosition wholly_on(shell::LogicalPosition position, shell::LogicalSize size, const LogicalRect& monitor) {
  const LogicalRect& r = monitor;
  return {std::clamp(position.x, r.x, std::max(r.x + r.width - size.width, r.x)),
          std::clamp(position.y, r.y, std::max(r.y + r.height - size.height, r.y))};
}

// How much of a window of `size` at `position` lies on `monitor`, across and down.
std::pair<double, double> overlap(shell::LogicalPosition position, shell::LogicalSize size, const LogicalRect& monitor) {
  const LogicalRect& r = monitor;
  return {std::max(0.0, std::min(position.x + size.width, r.x + r.width) - std::max(position.x, r.x)),
          std::max(0.0, std::min(position.y + size.height, r.y + r.height) - std::max(position.y, r.y))};
}

}  // namespace

const LogicalRect* monitor_of(shell::LogicalPosition position, shell::LogicalSize size,
                              const std::vector<LogicalRect>& monitors) {
  const double x = position.x, y = position.y, w = size.width, h = size.height;
  const LogicalRect* best = nullptr;
  double best_area = 0, best_distance = 0;
  for (const auto& r : monitors) {
    const auto [overlap_w, overlap_h] = overlap(position, size, r);
    double area = overlap_w * overlap_h;
    double dx = std::max({0.0, r.x - (x + w), x - (r.x + r.width)});
    double dy = std::max({0.0, r.y - (y + h), y - (r.y + r.height)});
    double distance = std::hypot(dx, dy);
    bool better = best == nullptr || area > best_area || (best_area == 0 && area == 0 && distance < best_distance);
    if (better) {
      best = &r;
      best_area = area;
      best_distance = distance;
    }
  }
  return best;
}

shell::LogicalPosition fit_onto_monitors(shell::LogicalPosition position, shell::LogicalSize size,
                                         const std::vector<LogicalRect>& monitors) {
  for (const auto& r : monitors) {
    const auto [overlap_w, overlap_h] = overlap(position, size, r);
    if (overlap_w >= kLeastVisible && overlap_h >= kLeastVisible) return position;
  }
  const LogicalRect* best = monitor_of(position, size, monitors);
  if (best == nullptr) return position;
  return wholly_on(position, size, *best);
}

shell::LogicalSize clamp_to_monitor(shell::LogicalSize size, const LogicalRect& monitor, shell::LogicalSize least) {
  return {std::max(std::min(size.width, monitor.width), least.width),
          std::max(std::min(size.height, monitor.height), least.height)};
}

void bring_onto_monitors(const shell::Window& window) {
  auto monitors = shell::available_monitors(window);
  if (!monitors || monitors->empty()) return;
  auto at = shell::window_outer_position(window);
  if (!at) return;
  auto outer = shell::window_outer_size(window);
  if (!outer) return;
  const double s = window_scale(window);
  const shell::LogicalPosition position{at->x / s, at->y / s};
  const shell::LogicalSize size{outer->width / s, outer->height / s};
  const auto to = fit_onto_monitors(position, size, monitor_logical_rects(monitors.value()));
  if (to == position) return;
  (void)shell::set_window_position(window, to);
}

shell::LogicalSize default_frame_size(const Settings& settings) {
  const double scale = settings.font_scale && std::isfinite(*settings.font_scale) ? *settings.font_scale : 1.0;
  return {kDefaultFrameWidth * std::clamp(scale, kUiScaleMin, kUiScaleMax), kDefaultFrameHeight};
}

HeroPickStrip hero_pick_strip(const shell::Monitor& monitor) {
  double s = usable_scale(monitor.scale_factor);
  double monitor_width = monitor.size.width / s;
  double width = 0.62 * monitor_width;
  return HeroPickStrip{{monitor.position.x / s + (monitor_width - width) * 0.5,
                monitor.position.y / s + 0.03 * (monitor.size.height / s)},
               {width, 160}};
}

namespace {

class ChannelSignals : public FrameSignals {
 public:
  explicit ChannelSignals(base::UnitReceiver receiver) : receiver_(std::move(receiver)) {}
  base::Received next() override { return receiver_.recv(); }
  base::Received next_within(std::chrono::nanoseconds quiet) override {
    using Clock = std::chrono::steady_clock;
    return receiver_.recv_until(Clock::now() + std::chrono::ceil<Clock::duration>(quiet));
  }

 private:
  base::UnitReceiver receiver_;
};

// Reads window main's outer frame and stores it; nothing when the window or its frame is unknown,
// or when a hero-pick layout began before the read was done: the check before and after the
// read makes it one step with the layout's start, whichever thread begins the layout.
// A hidden window's place is unknown too: GTK answers with the place it last asked for itself,
// not the one the window was moved to, so a move followed by the hotkey's hide within the quiet
// time would store that. Such a move is stored with the next one.
void store_main_frame(shell::App& app) {
  auto* persist = shell::try_get_state<FramePersist>(app);
  const std::uint64_t layouts = persist ? persist->layouts.load() : 0;
  // A burst that ends inside the hero-pick layout would store the strip: drop it.
  if (persist && !persist->value.load()) return;
  auto main = shell::get_window(app, "main");
  if (!main) return;
  auto visible = shell::window_is_visible(*main);
  if (!visible || !visible.value()) return;
  // The place the user chose, not where the page's growth lifted the window to.
  auto position = shell::window_chosen_position(*main);
  if (!position) return;
  auto size = shell::window_outer_size(*main);
  if (!size) return;
  Frame frame = frame_from_physical(position.value(), size.value(), window_scale(*main));
  if (persist && (!persist->value.load() || persist->layouts.load() != layouts)) return;
  shell::get_state<Store>(app).with([&](StoreState& s) {
    s.settings.frame = frame;
    save_settings(app, s.settings, s.token_in_store);
  });
}

}  // namespace

void run_frame_writer(FrameSignals& signals, shell::App& app) {
  while (signals.next() != base::Received::kClosed) {
    // A closed channel ends the burst; the loop then ends at the next wait.
    while (signals.next_within(kFrameQuietTime) == base::Received::kSignal) {
    }
    store_main_frame(app);
  }
}

void run_frame_writer(base::UnitReceiver receiver, std::shared_ptr<shell::App> app) {
  ChannelSignals signals(std::move(receiver));
  run_frame_writer(signals, *app);
}

base::UnitSender start_frame_writer(std::shared_ptr<shell::App> app) {
  auto [sender, receiver] = base::unit_channel();
  auto thread = base::spawn_thread(
      [receiver = std::make_shared<base::UnitReceiver>(std::move(receiver)), app]() mutable {
        run_frame_writer(std::move(*receiver), std::move(app));
      });
  if (!thread) shell::fatal_error("failed to spawn thread");
  return sender;  // dropping the handle detaches the thread
}

Frame place_frame(const shell::Window& window, const Frame& frame) {
  const shell::LogicalSize least{kMinFrameWidth, kMinFrameHeight};
  shell::LogicalSize size{std::max(double(frame.w), least.width), std::max(double(frame.h), least.height)};
  shell::LogicalPosition position{double(frame.x), double(frame.y)};
  if (auto monitors = shell::available_monitors(window); monitors && !monitors->empty()) {
    const auto rects = monitor_logical_rects(monitors.value());
    // A frame larger than its monitor cannot show enough of itself, however it lies on it: it
    // takes the monitor's size and lies wholly on it.
    if (const LogicalRect* m = monitor_of(position, size, rects)) {
      if (auto fitted = clamp_to_monitor(size, *m, least); fitted != size) {
        size = fitted;
        position = wholly_on(position, size, *m);
      }
    }
    position = fit_onto_monitors(position, size, rects);
  }
  (void)shell::set_window_position(window, position);
  (void)shell::set_window_size(window, size);
  return Frame{round_to_i32(position.x), round_to_i32(position.y), round_to_u32(size.width),
               round_to_u32(size.height)};
}

void restore_main_frame(shell::App& app, const shell::Window& main) {
  shell::get_state<Store>(app).with([&](StoreState& s) {
    if (s.settings.frame) {
      s.settings.frame = place_frame(main, *s.settings.frame);
    } else {
      // Without a saved frame: the system's place.
      (void)shell::set_window_size(main, default_frame_size(s.settings));
    }
  });
}

shell::LogicalPosition default_place(shell::LogicalSize size, const std::vector<shell::Monitor>& monitors) {
  const double x = kDefaultFrameX, y = kDefaultFrameY;
  const auto rects = monitor_logical_rects(monitors);
  auto holds = [&](const LogicalRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
  auto on = std::find_if(rects.begin(), rects.end(), holds);
  shell::LogicalPosition at{x, y};
  if (on == rects.end()) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const shell::Monitor& m) { return m.primary; });
    if (rects.empty()) return at;
    on = rects.begin() + (primary == monitors.end() ? 0 : primary - monitors.begin());
    at = {on->x + x, on->y + y};
  }
  return wholly_on(at, size, *on);
}

namespace {

// Puts `window` at the default frame for `settings`: its place first, so that the size is taken there.
void place_default_frame(const shell::Window& window, const Settings& settings) {
  const shell::LogicalSize size = default_frame_size(settings);
  std::vector<shell::Monitor> monitors;
  if (auto listed = shell::available_monitors(window)) monitors = std::move(listed.value());
  (void)shell::set_window_position(window, default_place(size, monitors));
  (void)shell::set_window_size(window, size);
}

}  // namespace

void reset_frame(shell::App& app, const shell::Window& window) {
  const bool during_pick = shell::get_state<Store>(app).with([&](StoreState& s) {
    s.settings.frame.reset();
    save_settings(app, s.settings, s.token_in_store);
    // During the hero pick the strip keeps its size: the layout's end finds no saved frame and
    // puts the default one. Read under the lock the layout's end holds while it places the window.
    if (auto* persist = shell::try_get_state<FramePersist>(app); persist && !persist->value.load()) return true;
    // FramePersist stays as it is: the writer stores the new frame once the window has moved.
    place_default_frame(window, s.settings);
    return false;
  });
  if (during_pick) return;
  (void)shell::emit_event(app, kFrameResetEvent, nullptr);
}

void begin_hero_pick_layout(shell::App& app, const shell::Window& window) {
  auto& persist = shell::get_state<FramePersist>(app);
  persist.value.store(false);
  persist.layouts.fetch_add(1);
  auto monitor = shell::current_monitor(window);
  if (!monitor || !monitor.value()) return;
  HeroPickStrip strip = hero_pick_strip(*monitor.value());
  // The strip is lower than the least height window main otherwise keeps.
  (void)shell::set_window_min_size(
      window, shell::LogicalSize{std::min(kMinFrameWidth, strip.size.width), strip.size.height});
  (void)shell::set_window_size(window, strip.size);
  (void)shell::set_window_position(window, strip.position);
}

void end_hero_pick_layout(shell::App& app, const shell::Window& window) {
  // Held across the requests, so the writer cannot store anything before they are made.
  shell::get_state<Store>(app).with([&](StoreState& s) {
    if (s.settings.frame) {
      s.settings.frame = place_frame(window, *s.settings.frame);
    } else {
      place_default_frame(window, s.settings);
    }
    (void)shell::set_window_min_size(window, shell::LogicalSize{kMinFrameWidth, kMinFrameHeight});
    shell::get_state<FramePersist>(app).value.store(true);
  });
}

namespace {

void notice_monitor_change(shell::App& app, const shell::Window& window) {
  auto* seen = shell::try_get_state<MainMonitor>(app);
  if (seen == nullptr) return;
  auto monitor = shell::current_monitor(window);
  if (!monitor || !monitor.value()) return;
  const bool moved_on = seen->last.with([&](std::optional<shell::Monitor>& last) {
    if (last == monitor.value()) return false;
    last = monitor.value();
    return true;
  });
  if (!moved_on) return;
  const double height = shell::logical_rect(*monitor.value()).height;
  (void)shell::emit_event(app, kMonitorChangedEvent, nlohmann::ordered_json{{"height", height}});
}

}  // namespace

void on_main_window_event(shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  if (shell::window_label(window) != "main") return;
  if (std::holds_alternative<shell::WindowMoved>(event)) notice_monitor_change(app, window);
  if (!std::holds_alternative<shell::WindowMoved>(event) && !std::holds_alternative<shell::WindowResized>(event)) {
    return;
  }
  // Read as the event arrives; the writer reads it again when the burst is over.
  if (auto* persist = shell::try_get_state<FramePersist>(app); persist && !persist->value.load()) return;
  if (auto* writer = shell::try_get_state<FrameWriterSender>(app)) (void)writer->sender.send();
}

}  // namespace qlm_overlay::settings
