#include "windows/frame.h"

#include <algorithm>
#include <cmath>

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

shell::LogicalPosition fit_onto_monitors(shell::LogicalPosition position, shell::LogicalSize size,
                                         const std::vector<LogicalRect>& monitors) {
  const double x = position.x, y = position.y, w = size.width, h = size.height;
  const LogicalRect* best = nullptr;
  double best_area = -1.0;  // a zero overlap is larger: the first monitor is always a candidate
  for (const auto& r : monitors) {
    double overlap_w = std::max(0.0, std::min(x + w, r.x + r.width) - std::max(x, r.x));
    double overlap_h = std::max(0.0, std::min(y + h, r.y + r.height) - std::max(y, r.y));
    if (overlap_w >= kLeastVisible && overlap_h >= kLeastVisible) return position;
    if (overlap_w * overlap_h > best_area) {
      best = &r;
      best_area = overlap_w * overlap_h;
    }
  }
  if (best == nullptr) return position;
  // A window larger than the monitor gets its left or top edge on the monitor's edge.
  return {std::clamp(x, best->x, std::max(best->x + best->width - w, best->x)),
          std::clamp(y, best->y, std::max(best->y + best->height - h, best->y))};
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

// Reads window main's outer frame and stores it; nothing when the window or its frame is unknown.
// A hidden window's place is unknown too: GTK answers with the place it last asked for itself,
// not the one the window was moved to, so a move followed by the hotkey's hide within the quiet
// time would store that. Such a move is stored with the next one.
void store_main_frame(shell::App& app) {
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
    // A burst that ends inside the hero-pick layout would store the strip: drop it.
    if (auto* persist = shell::try_get_state<FramePersist>(app); persist && !persist->value.load()) continue;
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
  shell::LogicalSize size{std::max(double(frame.w), kMinFrameWidth), std::max(double(frame.h), kMinFrameHeight)};
  shell::LogicalPosition position{double(frame.x), double(frame.y)};
  if (auto monitors = shell::available_monitors(window); monitors && !monitors->empty()) {
    position = fit_onto_monitors(position, size, monitor_logical_rects(monitors.value()));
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

shell::LogicalPosition default_place(shell::LogicalSize size, const std::vector<LogicalRect>& monitors) {
  const double x = kDefaultFrameX, y = kDefaultFrameY;
  for (const auto& r : monitors) {
    if (x < r.x || x >= r.x + r.width || y < r.y || y >= r.y + r.height) continue;
    return {std::clamp(x, r.x, std::max(r.x + r.width - size.width, r.x)),
            std::clamp(y, r.y, std::max(r.y + r.height - size.height, r.y))};
  }
  return {x, y};
}

void reset_frame(shell::App& app, const shell::Window& window) {
  const shell::LogicalSize size = shell::get_state<Store>(app).with([&](StoreState& s) {
    s.settings.frame.reset();
    save_settings(app, s.settings, s.token_in_store);
    return default_frame_size(s.settings);
  });
  std::vector<LogicalRect> rects;
  if (auto monitors = shell::available_monitors(window)) rects = monitor_logical_rects(monitors.value());
  // The place first, so that the size is taken there; FramePersist stays as it is: the writer
  // stores the new frame once the window has moved.
  (void)shell::set_window_position(window, default_place(size, rects));
  (void)shell::set_window_size(window, size);
  (void)shell::emit_event(app, kFrameResetEvent, nullptr);
}

void begin_hero_pick_layout(shell::App& app, const shell::Window& window) {
  shell::get_state<FramePersist>(app).value.store(false);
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
      (void)shell::set_window_size(window, default_frame_size(s.settings));
      (void)shell::set_window_position(window, shell::LogicalPosition{kDefaultFrameX, kDefaultFrameY});
    }
    (void)shell::set_window_min_size(window, shell::LogicalSize{kMinFrameWidth, kMinFrameHeight});
  });
  shell::get_state<FramePersist>(app).value.store(true);
}

void on_main_window_event(shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  if (shell::window_label(window) != "main") return;
  if (!std::holds_alternative<shell::WindowMoved>(event) && !std::holds_alternative<shell::WindowResized>(event)) {
    return;
  }
  // Read as the event arrives; the writer reads it again when the burst is over.
  if (auto* persist = shell::try_get_state<FramePersist>(app); persist && !persist->value.load()) return;
  if (auto* writer = shell::try_get_state<FrameWriterSender>(app)) (void)writer->sender.send();
}

}  // namespace qlm_overlay::settings
