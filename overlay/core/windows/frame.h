// Window main's frame: the persist flag, the frame writer that stores moves and resizes after a
// quiet time, restore at start-up, reset, and the hero-pick layout. Stored frames, restore, reset
// and the layout are in logical pixels.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/settings_json.h"
#include "shell/placement.h"
#include "base/locked.h"
#include "shell/shell.h"
#include "base/threads.h"

namespace qlm_overlay::settings {

// While false (during the hero-pick layout) moves and resizes of window main are not saved.
// `layouts` counts the layouts begun, so that a reader can tell that one began and ended while
// it was reading the frame.
struct FramePersist {
  explicit FramePersist(bool on) : value(on) {}
  std::atomic<bool> value;
  std::atomic<std::uint64_t> layouts{0};
};

// The monitor window main was last seen on, so that a move onto another one is noticed.
struct MainMonitor {
  qlm::base::Locked<std::optional<qlm::shell::Monitor>> last{std::nullopt};
};

// The sending end of the frame-writer channel: one signal per move or resize of window main.
struct FrameWriterSender {
  explicit FrameWriterSender(qlm::base::UnitSender s) : sender(std::move(s)) {}
  qlm::base::UnitSender sender;
};

// A monitor's full area in logical pixels.
using qlm::shell::LogicalRect;

// How long window main must stay still before its frame is stored.
inline constexpr std::chrono::nanoseconds kFrameQuietTime = std::chrono::milliseconds(500);
inline constexpr double kDefaultFrameX = 60, kDefaultFrameY = 60;
// The default frame's width at a UI scale of 1; the stored UI scale multiplies it.
inline constexpr double kDefaultFrameWidth = 340, kDefaultFrameHeight = 760;
// The range of the UI scale setting, as the settings view's slider has it.
inline constexpr double kUiScaleMin = 0.9, kUiScaleMax = 1.3;
inline constexpr double kMinFrameWidth = 240, kMinFrameHeight = 320;
// A restored window must show at least this much of itself, in both directions, on one monitor.
inline constexpr double kLeastVisible = 80;

// `scale` when it is a positive normal number, else 1.0.
using qlm::shell::usable_scale;
// A window's scale factor; 1.0 when it cannot be read or is unusable.
double window_scale(const qlm::shell::Window& window);
// Rounded to the nearest integer, halves away from zero, then clamped to the type's range; NaN
// gives 0. The shell rounds window geometry the same way.
using qlm::shell::round_to_i32;
using qlm::shell::round_to_u32;

// The frame stored for an outer position and size in physical pixels at scale `scale`.
Frame frame_from_physical(qlm::shell::PhysicalPosition position, qlm::shell::PhysicalSize size, double scale);

// Each monitor's area divided by its own scale factor; same order.
std::vector<LogicalRect> monitor_logical_rects(const std::vector<qlm::shell::Monitor>& monitors);

// The monitor a window of `size` at `position` belongs to: the one that shows the largest part of
// it, or, when none shows any, the nearest one (the earlier one on a tie). None without monitors.
const LogicalRect* monitor_of(qlm::shell::LogicalPosition position, qlm::shell::LogicalSize size,
                              const std::vector<LogicalRect>& monitors);

// Where a window of `size` stored at `position` goes back to: unchanged when some monitor shows
// at least 80 x 80 of it (or there are no monitors), else clamped into its monitor (monitor_of).
qlm::shell::LogicalPosition fit_onto_monitors(qlm::shell::LogicalPosition position, qlm::shell::LogicalSize size,
                                              const std::vector<LogicalRect>& monitors);

// `size` no larger than `monitor`, but never below `least`.
qlm::shell::LogicalSize clamp_to_monitor(qlm::shell::LogicalSize size, const LogicalRect& monitor,
                                         qlm::shell::LogicalSize least);

// Brings `window` back onto the nearest monitor when too little of it shows on any (a monitor
// turned off, a screen made smaller): clamped into that monitor as restore does. Nothing when
// enough shows or its place, size or the monitors cannot be read.
void bring_onto_monitors(const qlm::shell::Window& window);

// The default frame's size for `settings`: 340 x the stored UI scale (1 when none, clamped to the
// setting's range) wide, so that the view shows the scale the settings' slider tells, and 760 high.
qlm::shell::LogicalSize default_frame_size(const Settings& settings);

// The hero-pick strip on `monitor`: 0.62 of its width, 160 high, centred, 0.03 of its height
// below its top.
struct HeroPickStrip {
  qlm::shell::LogicalPosition position;
  qlm::shell::LogicalSize size;
};
HeroPickStrip hero_pick_strip(const qlm::shell::Monitor& monitor);

// Starts the frame-writer thread and returns the sending end of its channel. Ends the process
// with "failed to spawn thread" when the thread cannot be started.
qlm::base::UnitSender start_frame_writer(std::shared_ptr<qlm::shell::App> app);

// Where the frame writer's signals come from: the channel in the program, a script in tests.
class FrameSignals {
 public:
  virtual ~FrameSignals() = default;
  // Blocks until a signal comes (kSignal) or every sender is gone (kClosed).
  virtual qlm::base::Received next() = 0;
  // As next(), but returns kTimeout once `quiet` has passed without a signal.
  virtual qlm::base::Received next_within(std::chrono::nanoseconds quiet) = 0;
};

// The frame writer's loop: after each burst of signals and 500 ms without one, stores window
// main's frame (its chosen place, see WindowHandle::chosen_position, and its outer size) in the
// settings and saves them, unless FramePersist is false by then (the burst is dropped). A frame
// read while a hero-pick layout began is dropped too, so the strip is never stored. Returns when
// the channel is closed.
void run_frame_writer(FrameSignals& signals, qlm::shell::App& app);
void run_frame_writer(qlm::base::UnitReceiver receiver, std::shared_ptr<qlm::shell::App> app);

// Puts `window` at `frame`, at least 240 x 320, no larger than its monitor (monitor_of) and moved
// onto that monitor when too little of it would show, and answers the frame it was given (logical
// pixels, rounded).
Frame place_frame(const qlm::shell::Window& window, const Frame& frame);

// Puts window main at the saved frame by place_frame, before it is first shown, and keeps the
// frame it was given as the saved one (in memory; the file follows with the next save), so
// later layouts return to a place that shows. Never fails; without a saved frame the window
// takes the default frame's size and keeps the system's place.
void restore_main_frame(qlm::shell::App& app, const qlm::shell::Window& main);

// The default frame's place for a window of `size`: 60, 60 on the monitor holding that point, or
// else 60, 60 from the top-left corner of the primary monitor (the first one listed when none is
// primary); moved so that the window lies wholly on that monitor (its top-left corner on the
// monitor's when it is larger). 60, 60 without monitors.
qlm::shell::LogicalPosition default_place(qlm::shell::LogicalSize size, const std::vector<qlm::shell::Monitor>& monitors);

// Tells the pages that window main was reset: the page fits its height again, as its content has
// not changed and nothing else would.
inline constexpr std::string_view kFrameResetEvent = "qlm://frame-reset";

// Forgets the saved frame (saved at once), puts `window` at the default frame (its place by
// default_place, then its size) and emits kFrameResetEvent. During the hero-pick layout only the
// frame is forgotten: the strip keeps its size and the layout's end puts the default frame.
void reset_frame(qlm::shell::App& app, const qlm::shell::Window& window);

// Stops saving frames and puts `window` as the hero-pick strip on its current monitor, its
// minimum size lowered to the strip's (no change when that monitor is unknown). The saved frame
// stays the one from before.
void begin_hero_pick_layout(qlm::shell::App& app, const qlm::shell::Window& window);

// Puts `window` back at the saved frame by place_frame (keeping the frame given as the saved
// one) or at the default frame (default_place), gives it back its minimum size, and saves frames
// again.
void end_hero_pick_layout(qlm::shell::App& app, const qlm::shell::Window& window);

// Tells the pages that window main now lies on another monitor, with that monitor's height in
// logical pixels ({"height": ...}): the page's height limit follows the monitor it is on.
inline constexpr std::string_view kMonitorChangedEvent = "qlm://monitor-changed";

// The shell's window-event handler: moves and resizes of window main signal the frame writer
// while FramePersist is on, and a move onto another monitor than the last one seen (MainMonitor,
// when registered) emits kMonitorChangedEvent. Other windows and other events are ignored.
void on_main_window_event(qlm::shell::App& app, const qlm::shell::Window& window,
                          const qlm::shell::WindowEvent& event);

}  // namespace qlm_overlay::settings
