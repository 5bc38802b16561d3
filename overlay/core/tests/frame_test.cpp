// Window main's frame: the writer's quiet time and dropped bursts, the stored frame's rounding,
// restore onto the monitors, reset and the hero-pick layout, on the fake shell.
#include <deque>
#include <functional>
#include <limits>

#include "tests/fake_app.h"

namespace qlm_overlay::settings {
namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using base::Received;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FrameArithmetic, StoredFrameIsRoundedHalfAwayFromZeroAndSaturated) {
  struct Case {
    const char* name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale;
    Frame frame;
  } cases[] = {
      {"scale 1.5", {301, -2}, {511, 1141}, 1.5, {201, -1, 341, 761}},
      {"halves away from zero", {1, -1}, {3, 5}, 2.0, {1, -1, 2, 3}},
      {"more halves", {3, -3}, {1, 1}, 2.0, {2, -2, 1, 1}},
      {"scale 0 counts as 1", {-5, 7}, {300, 400}, 0.0, {-5, 7, 300, 400}},
      {"negative scale counts as 1", {-5, 7}, {300, 400}, -2.0, {-5, 7, 300, 400}},
      {"NaN scale counts as 1", {-5, 7}, {300, 400}, kNaN, {-5, 7, 300, 400}},
      {"infinite scale counts as 1", {-5, 7}, {300, 400}, kInf, {-5, 7, 300, 400}},
      {"subnormal scale counts as 1", {-5, 7}, {300, 400}, 1e-310, {-5, 7, 300, 400}},
      {"saturated at a tiny normal scale",
       {std::numeric_limits<std::int32_t>::min(), 1},
       {4294967295u, 0},
       1e-300,
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 4294967295u, 0}},
      {"width saturated below scale 1", {0, 0}, {4294967295u, 10}, 0.5, {0, 0, 4294967295u, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_from_physical(c.position, c.size, c.scale), c.frame);
  }
  EXPECT_EQ(round_to_i32(kNaN), 0);
  EXPECT_EQ(round_to_u32(kNaN), 0u);
  EXPECT_EQ(round_to_u32(-0.5), 0u);
  EXPECT_EQ(round_to_i32(-2.5), -3);
}

TEST(FrameArithmetic, MonitorsAreTurnedLogicalEachWithItsOwnScale) {
  std::vector<Monitor> monitors = {
      {"left", {0, 0}, {3840, 2160}, 2.0},
      {"right", {3840, -200}, {2560, 1440}, 1.25},
      {"broken", {100, 100}, {800, 600}, 0.0},
  };
  EXPECT_EQ(monitor_logical_rects(monitors), (std::vector<LogicalRect>{
                                                 {0, 0, 1920, 1080},
                                                 {3072, -160, 2048, 1152},
                                                 {100, 100, 800, 600},
                                             }));
}

TEST(FrameArithmetic, FitOntoMonitors) {
  const std::vector<LogicalRect> one = {{0, 0, 1920, 1080}};
  // Logical areas of a 4K monitor at scale 2 and a 1440p one at 1.25 to its right.
  const std::vector<LogicalRect> two = monitor_logical_rects({{"a", {0, 0}, {3840, 2160}, 2.0},
                                                              {"b", {3840, 0}, {2560, 1440}, 1.25}});
  struct Case {
    const char* name;
    LogicalPosition at;
    LogicalSize size;
    std::vector<LogicalRect> monitors;
    LogicalPosition expected;
  } cases[] = {
      {"only 70 wide visible: moved in", {1850, 100}, {340, 760}, one, {1580, 100}},
      {"120 x 760 visible: kept", {1800, 100}, {340, 760}, one, {1800, 100}},
      {"exactly 80 x 80 visible: kept", {1840, 1000}, {340, 760}, one, {1840, 1000}},
      {"79 high visible: moved up", {100, 1001}, {340, 760}, one, {100, 320}},
      {"above and left of the monitor", {-1000, -900}, {340, 760}, one, {0, 0}},
      {"no monitor: kept exactly", {-5000.5, 7000.25}, {340, 760}, {}, {-5000.5, 7000.25}},
      {"taller than the monitor: top on its top", {100, 1050}, {340, 1200}, one, {100, 0}},
      {"wider than the monitor: left on its left", {1900, 100}, {2400, 400}, one, {0, 100}},
      {"partly on the second monitor, 50 wide", {5070, 100}, {340, 760}, two, {4780, 100}},
      {"on the first monitor's logical area", {1700, 100}, {340, 760}, two, {1700, 100}},
      // The 4K monitor ends at logical 1920 although its physical width is 3840.
      {"beyond the first one's logical width", {1900, 1100}, {340, 760}, two, {1580, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_onto_monitors(c.at, c.size, c.monitors), c.expected);
  }
}

TEST(FrameArithmetic, BestOverlapPicksTheMonitor) {
  const LogicalSize size{340, 760};
  // The window straddles two monitors and sits low: only 50 of its height shows on either.
  const std::vector<LogicalRect> side_by_side = {{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}};
  // 60 wide on the first, 280 wide on the second, 50 high on both: the second's area is larger.
  EXPECT_EQ(fit_onto_monitors({940, 950}, size, side_by_side), (LogicalPosition{1000, 240}));
  // 280 wide on the first, 60 on the second: the first wins.
  EXPECT_EQ(fit_onto_monitors({720, 950}, size, side_by_side), (LogicalPosition{660, 240}));
  // 170 and 170: a tie keeps the first one listed.
  EXPECT_EQ(fit_onto_monitors({830, 950}, size, side_by_side), (LogicalPosition{660, 240}));
  // Off every monitor: the nearest one, whatever the order they are listed in.
  EXPECT_EQ(fit_onto_monitors({5000, 5000}, size, side_by_side), (LogicalPosition{1660, 240}));
  EXPECT_EQ(fit_onto_monitors({5000, 5000}, size, {{1000, 0, 1000, 1000}, {0, 0, 1000, 1000}}),
            (LogicalPosition{1660, 240}));
  EXPECT_EQ(fit_onto_monitors({-900, 3000}, size, side_by_side), (LogicalPosition{0, 240}));
  // Above the second monitor, nearer to it than to the first by its corner.
  EXPECT_EQ(fit_onto_monitors({1400, -2000}, size, side_by_side), (LogicalPosition{1400, 0}));
  // Equally near to both: the first one listed.
  EXPECT_EQ(fit_onto_monitors({830, 3000}, size, side_by_side), (LogicalPosition{660, 240}));
}

TEST(FrameArithmetic, HeroPickStrip) {
  HeroPickStrip strip = hero_pick_strip({"m", {0, 0}, {2560, 1440}, 1.25});
  EXPECT_DOUBLE_EQ(strip.size.width, 1269.76);
  EXPECT_DOUBLE_EQ(strip.size.height, 160);
  EXPECT_DOUBLE_EQ(strip.position.x, 389.12);
  EXPECT_DOUBLE_EQ(strip.position.y, 34.56);
  // A second monitor at scale 2: its own origin, divided by its own scale.
  strip = hero_pick_strip({"m", {3840, 400}, {3840, 2160}, 2.0});
  EXPECT_DOUBLE_EQ(strip.size.width, 1190.4);
  EXPECT_DOUBLE_EQ(strip.position.x, 1920 + 364.8);
  EXPECT_DOUBLE_EQ(strip.position.y, 200 + 32.4);
  // An unusable scale counts as 1.
  strip = hero_pick_strip({"m", {0, 0}, {1000, 1000}, kNaN});
  EXPECT_DOUBLE_EQ(strip.size.width, 620);
  EXPECT_DOUBLE_EQ(strip.position.x, 190);
  EXPECT_DOUBLE_EQ(strip.position.y, 30);
}

class FrameTest : public testing::FakeAppTest {
 protected:
  // The fake shell with window main shown, as the program shows it once started.
  void start(settings::Settings settings = {}, std::optional<std::vector<shell::WindowConfig>> windows = {}) {
    FakeAppTest::start(std::move(settings), std::move(windows));
    if (auto main = shell::get_window(app(), "main")) {
      ASSERT_TRUE(shell::show_window(*main));
    }
  }

  // Leaves the running fake shell for a new one on `monitors`, started with `frame` stored.
  void restart_on(std::vector<Monitor> monitors, std::optional<settings::Frame> frame) {
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    fake_->monitors = std::move(monitors);
    settings::Settings settings;
    settings.frame = frame;
    start(settings);
  }
};

// Signals from a script: each wait returns the next step's result after running its action;
// every wait is logged with whether a frame was stored by then.
class ScriptedSignals : public FrameSignals {
 public:
  struct Step {
    Received result;
    std::function<void()> before = [] {};
  };
  ScriptedSignals(shell::App& app, std::deque<Step> steps) : app_(app), steps_(std::move(steps)) {}

  Received next() override { return take("next"); }
  Received next_within(std::chrono::nanoseconds quiet) override {
    return take("within " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()));
  }
  std::vector<std::string> log;

 private:
  Received take(const std::string& what) {
    const bool has_frame =
        shell::get_state<Store>(app_).with([](const StoreState& s) { return s.settings.frame.has_value(); });
    log.push_back(what + (has_frame ? " (stored)" : ""));
    if (steps_.empty()) return Received::kClosed;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step.before();
    return step.result;
  }
  shell::App& app_;
  std::deque<Step> steps_;
};

TEST_F(FrameTest, WriterStoresOnceAfterTheQuietTimeThatEndsABurst) {
  start();
  window("main").set_scale(1.5);
  window("main").place({301, -2}, {511, 1141});
  ScriptedSignals signals(app(), {{Received::kSignal},
                                  {Received::kSignal},
                                  {Received::kSignal},
                                  {Received::kTimeout},
                                  {Received::kSignal},
                                  {Received::kTimeout}});
  run_frame_writer(signals, app());
  EXPECT_EQ(signals.log, (std::vector<std::string>{"next", "within 500", "within 500", "within 500",
                                                   "next (stored)", "within 500 (stored)", "next (stored)"}));
  EXPECT_EQ(stored().frame, (Frame{201, -1, 341, 761}));
  auto file = saved();
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["frame"], (nlohmann::ordered_json{{"x", 201}, {"y", -1}, {"w", 341}, {"h", 761}}));
}

TEST_F(FrameTest, WriterDropsABurstThatEndsWhileFramesAreNotSaved) {
  start();
  window("main").place({400, 300}, {340, 760});
  auto& persist = shell::get_state<FramePersist>(app()).value;
  ScriptedSignals signals(app(), {
                                     // The burst began before the hero-pick layout switched saving off.
                                     {Received::kSignal},
                                     {Received::kTimeout, [&] {
                                        persist.store(false);
                                        window("main").place({100, 20}, {1270, 160});
                                      }},
                                     // After the layout: the next burst is stored.
                                     {Received::kSignal, [&] {
                                        persist.store(true);
                                        window("main").place({410, 300}, {340, 760});
                                      }},
                                     {Received::kTimeout},
                                 });
  run_frame_writer(signals, app());
  EXPECT_EQ(signals.log, (std::vector<std::string>{"next", "within 500", "next", "within 500", "next (stored)"}));
  EXPECT_EQ(stored().frame, (Frame{410, 300, 340, 760}));
}

TEST_F(FrameTest, WriterStoresNothingWhenTheFrameCannotBeRead) {
  for (const char* failing : {"chosen_position main", "outer_size main", "is_visible main"}) {
    SCOPED_TRACE(failing);
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    start();
    fake_->fail(failing);
    ScriptedSignals signals(app(), {{Received::kSignal}, {Received::kTimeout}});
    run_frame_writer(signals, app());
    EXPECT_EQ(stored().frame, std::nullopt);
    EXPECT_FALSE(saved());
  }
}

// The hotkey hides window main within the quiet time after a move: the hidden window's place is
// not stored; the next burst while it shows is.
TEST_F(FrameTest, WriterStoresNothingWhileWindowMainIsHidden) {
  start();
  window("main").place({180, 140}, {340, 320});
  ScriptedSignals signals(app(), {{Received::kSignal, [&] { ASSERT_TRUE(window("main").hide()); }},
                                  {Received::kTimeout},
                                  {Received::kSignal, [&] { ASSERT_TRUE(window("main").show()); }},
                                  {Received::kTimeout}});
  run_frame_writer(signals, app());
  EXPECT_EQ(signals.log, (std::vector<std::string>{"next", "within 500", "next", "within 500", "next (stored)"}));
  EXPECT_EQ(stored().frame, (Frame{180, 140, 340, 320}));
}

TEST_F(FrameTest, WriterWithoutWindowMainStoresNothing) {
  start({}, std::vector<shell::WindowConfig>{});
  ScriptedSignals signals(app(), {{Received::kSignal}, {Received::kTimeout}});
  run_frame_writer(signals, app());
  EXPECT_EQ(stored().frame, std::nullopt);
}

TEST_F(FrameTest, WriterUsesScaleOneWhenTheScaleCannotBeRead) {
  start();
  window("main").set_scale(2.0);
  window("main").place({301, 41}, {511, 1141});
  fake_->fail("scale_factor main");
  // A channel closed during the quiet time still ends the burst with a store.
  ScriptedSignals signals(app(), {{Received::kSignal}, {Received::kClosed}});
  run_frame_writer(signals, app());
  EXPECT_EQ(signals.log, (std::vector<std::string>{"next", "within 500", "next (stored)"}));
  EXPECT_EQ(stored().frame, (Frame{301, 41, 511, 1141}));
}

TEST_F(FrameTest, MovesAndResizesOfWindowMainReachTheWriterThread) {
  start();
  shell::manage_state<FrameWriterSender>(app(), start_frame_writer(app().shared_from_this()));
  window("main").place({250, 120}, {400, 800});
  fake_->window_event("main", shell::WindowMoved{{250, 120}});
  fake_->window_event("main", shell::WindowResized{{400, 800}});
  // Waits for the outcome, however long the writer takes.
  while (!stored().frame) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stored().frame, (Frame{250, 120, 400, 800}));
  EXPECT_EQ((*saved())["frame"]["w"], 400);
}

// Counts the signals the handler sent, without waiting.
int drain(base::UnitReceiver& receiver) {
  int n = 0;
  while (receiver.recv_until(std::chrono::steady_clock::now()) == Received::kSignal) ++n;
  return n;
}

TEST_F(FrameTest, OnlyMovesAndResizesOfWindowMainWhileSavingSignal) {
  std::vector<shell::WindowConfig> windows(3);
  windows[0].label = "main", windows[1].label = "comp", windows[2].label = "pool";
  start({}, windows);
  auto [sender, receiver] = base::unit_channel();
  shell::manage_state<FrameWriterSender>(app(), std::move(sender));

  for (const char* label : {"comp", "pool"}) {
    fake_->window_event(label, shell::WindowMoved{});
    fake_->window_event(label, shell::WindowResized{});
  }
  fake_->window_event("main", shell::WindowFocused{true});
  fake_->window_event("main", shell::WindowCloseRequested{});
  fake_->window_event("main", shell::WindowDestroyed{});
  EXPECT_EQ(drain(receiver), 0);

  fake_->window_event("main", shell::WindowMoved{});
  fake_->window_event("main", shell::WindowMoved{});
  fake_->window_event("main", shell::WindowResized{});
  EXPECT_EQ(drain(receiver), 3);

  shell::get_state<FramePersist>(app()).value.store(false);
  fake_->window_event("main", shell::WindowMoved{});
  fake_->window_event("main", shell::WindowResized{});
  EXPECT_EQ(drain(receiver), 0);
}

TEST_F(FrameTest, RestorePutsTheSavedFrameBackOntoAMonitor) {
  struct Case {
    const char* name;
    std::optional<Frame> saved;
    std::vector<Monitor> monitors;
    double scale;
    PhysicalPosition position;  // of the window afterwards
    PhysicalSize size;
    Frame kept;  // the saved frame afterwards: the one the window was given
  } cases[] = {
      {"minimum size", Frame{100, 100, 200, 200}, {{"m", {0, 0}, {1920, 1080}, 1.0}}, 1.0, {100, 100}, {240, 320},
       {100, 100, 240, 320}},
      {"70 wide visible: moved in", Frame{1850, 100, 340, 760}, {{"m", {0, 0}, {1920, 1080}, 1.0}}, 1.0,
       {1580, 100}, {340, 760}, {1580, 100, 340, 760}},
      {"no monitors: kept", Frame{-3000, 5000, 340, 760}, {}, 1.0, {-3000, 5000}, {340, 760},
       {-3000, 5000, 340, 760}},
      // Monitor b covers logical 960 ... 2880: 30 of the window show on it, none on a.
      {"second monitor at scale 2, window at scale 2", Frame{2850, 100, 340, 760},
       {{"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {1920, 0}, {3840, 2160}, 2.0}}, 2.0, {5080, 200}, {680, 1520},
       {2540, 100, 340, 760}},
      // Logical 1706.67 wide: the left edge lands between two pixels.
      {"moved in at scale 1.5", Frame{3000, 0, 340, 760}, {{"m", {0, 0}, {2560, 1440}, 1.5}}, 1.5, {2050, 0},
       {510, 1140}, {1367, 0, 340, 760}},
      // Taller than the window was created and hanging past the bottom, but 680 of it show.
      {"tall and low: kept where stored", Frame{60, 400, 340, 848}, {{"m", {0, 0}, {1920, 1080}, 1.0}}, 1.0,
       {60, 400}, {340, 848}, {60, 400, 340, 848}},
      // A frame no monitor can show: as large as its monitor, and wholly on it.
      {"30000 x 30000: the monitor's size", Frame{60, 60, 30000, 30000}, {{"m", {0, 0}, {1920, 1080}, 1.0}}, 1.0,
       {0, 0}, {1920, 1080}, {0, 0, 1920, 1080}},
      {"larger than both monitors: the one showing most of it",
       Frame{100, 100, 30000, 30000},
       {{"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {1920, 0}, {2560, 1440}, 1.0}},
       1.0,
       {1920, 0},
       {2560, 1440},
       {1920, 0, 2560, 1440}},
      {"taller than the monitor: as high as it", Frame{60, 400, 340, 2000}, {{"m", {0, 0}, {1920, 1080}, 1.0}},
       1.0, {60, 0}, {340, 1080}, {60, 0, 340, 1080}},
      {"at scale 2: the monitor's logical size", Frame{-50, 10, 10000, 600}, {{"m", {0, 0}, {3840, 2160}, 2.0}},
       2.0, {0, 20}, {3840, 1200}, {0, 10, 1920, 600}},
      {"a monitor smaller than the least size keeps the least size", Frame{0, 0, 5000, 5000},
       {{"m", {0, 0}, {200, 300}, 1.0}}, 1.0, {0, 0}, {240, 320}, {0, 0, 240, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_on(c.monitors, c.saved);
    window("main").set_scale(c.scale);
    auto from = mark();
    restore_main_frame(app(), handle("main"));
    EXPECT_EQ(calls(from), (std::vector<std::string>{"available_monitors main", "set_position main", "set_size main"}));
    EXPECT_EQ(window("main").outer_position().value(), c.position);
    EXPECT_EQ(window("main").outer_size().value(), c.size);
    EXPECT_EQ(stored().frame, c.kept);
    EXPECT_FALSE(saved());
  }
}

// A monitor gone or a smaller screen: the place restore found is where the hero pick returns to,
// and a monitor that goes during the pick is left for one that shows the window.
TEST_F(FrameTest, TheHeroPickEndsWhereTheWindowShows) {
  const Monitor a{"a", {0, 0}, {1920, 1080}, 1.0}, b{"b", {1920, 0}, {1920, 1080}, 1.0};
  struct Case {
    const char* name;
    Frame saved;
    std::vector<Monitor> at_start, at_end;
    Frame kept;
  } cases[] = {
      {"beyond the screen from the start", {5000, 100, 340, 760}, {a}, {a}, {1580, 100, 340, 760}},
      {"its monitor gone during the pick", {2500, 200, 340, 760}, {a, b}, {a}, {1580, 200, 340, 760}},
      {"in view all along", {2500, 200, 340, 760}, {a, b}, {a, b}, {2500, 200, 340, 760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_on(c.at_start, c.saved);
    restore_main_frame(app(), handle("main"));
    begin_hero_pick_layout(app(), handle("main"));
    fake_->monitors = c.at_end;
    end_hero_pick_layout(app(), handle("main"));
    EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{c.kept.x, c.kept.y}));
    EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{c.kept.w, c.kept.h}));
    EXPECT_EQ(stored().frame, c.kept);
  }
}

// The slider tells the stored UI scale, and the view's scale is the window's width over 340: the
// default frame is as wide as the setting makes the view, wherever it is used.
TEST_F(FrameTest, TheDefaultFrameIsAsWideAsTheStoredUiScale) {
  struct Case {
    const char* name;
    std::optional<double> font_scale;
    std::uint32_t width;
  } cases[] = {
      {"no setting", std::nullopt, 340}, {"100 %", 1.0, 340},           {"130 %", 1.3, 442},
      {"90 %", 0.9, 306},                {"115 %", 1.15, 391},          {"above the range", 2.0, 442},
      {"below the range", 0.2, 306},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_on({{"m", {0, 0}, {1920, 1080}, 1.0}}, Frame{900, 500, 300, 700});
    shell::get_state<Store>(app()).with([&](StoreState& s) { s.settings.font_scale = c.font_scale; });
    window("main").place({900, 500}, {300, 700});

    reset_frame(app(), handle("main"));
    EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{c.width, 760}));
    EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 60}));

    // The hero pick ends at the default frame when none is stored.
    window("main").place({900, 100}, {300, 700});
    begin_hero_pick_layout(app(), handle("main"));
    end_hero_pick_layout(app(), handle("main"));
    EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{c.width, 760}));
    EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 60}));

    // At start, without a stored frame, the window keeps the system's place.
    window("main").place({200, 100}, {340, 760});
    restore_main_frame(app(), handle("main"));
    EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{c.width, 760}));
    EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{200, 100}));
  }
}

// The page fits the window's height to its content: a window near the bottom moves up as it
// grows, so that it ends on its monitor, and back down to its place as it shrinks; the frame
// writer meanwhile stores the place, not the lift.
TEST_F(FrameTest, APageThatGrowsNearTheBottomLiftsTheWindowAndTheStoredPlaceStays) {
  struct Case {
    const char* name;
    Monitor monitor;
    double scale;
    Frame saved;
    LogicalSize grown;
    // After the pick, after growing, and after fitting the stored height again.
    PhysicalPosition placed, lifted, back;
  } cases[] = {
      {"clamped at the end of the pick, then grown", {"m", {0, 0}, {1280, 1024}, 1.0}, 1.0, {60, 1000, 340, 320},
       {340, 567}, {60, 704}, {60, 457}, {60, 704}},
      // Enough of it shows to keep its place, but its size leaves it hanging below: the page's
      // fitting lifts it, even at the stored height.
      {"kept low, lifted onto the monitor by the fitting", {"m", {0, 0}, {1280, 1024}, 1.0}, 1.0,
       {60, 900, 340, 320}, {340, 567}, {60, 900}, {60, 457}, {60, 704}},
      {"near the bottom of a 1080 px monitor", {"m", {0, 0}, {1920, 1080}, 1.0}, 1.0, {60, 700, 340, 320},
       {340, 660}, {60, 700}, {60, 420}, {60, 700}},
      {"at scale 2", {"m", {0, 0}, {2560, 2048}, 2.0}, 2.0, {60, 900, 340, 320}, {340, 567}, {120, 1800},
       {120, 914}, {120, 1408}},
      {"grown taller than the monitor", {"m", {0, 0}, {1366, 768}, 1.0}, 1.0, {60, 600, 442, 320}, {442, 848},
       {60, 600}, {60, 0}, {60, 448}},
      {"grown and still on it", {"m", {0, 0}, {1280, 1024}, 1.0}, 1.0, {60, 100, 340, 320}, {340, 567},
       {60, 100}, {60, 100}, {60, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_on({c.monitor}, c.saved);
    window("main").set_scale(c.scale);
    begin_hero_pick_layout(app(), handle("main"));
    end_hero_pick_layout(app(), handle("main"));
    EXPECT_EQ(window("main").outer_position().value(), c.placed);
    const Frame place = *stored().frame;

    ASSERT_TRUE(shell::fit_window_size(handle("main"), c.grown));
    EXPECT_EQ(window("main").outer_position().value(), c.lifted);
    EXPECT_EQ(window("main").outer_size().value(),
              (PhysicalSize{round_to_u32(c.grown.width * c.scale), round_to_u32(c.grown.height * c.scale)}));
    ScriptedSignals signals(app(), {{Received::kSignal}, {Received::kTimeout}});
    run_frame_writer(signals, app());
    ASSERT_TRUE(saved());
    EXPECT_EQ((Frame{stored().frame->x, stored().frame->y}), (Frame{place.x, place.y}));
    EXPECT_EQ(stored().frame->h, round_to_u32(c.grown.height));

    ASSERT_TRUE(shell::fit_window_size(handle("main"), LogicalSize{double(place.w), double(place.h)}));
    EXPECT_EQ(window("main").outer_position().value(), c.back);
  }
}

// Only the page's fitting lifts the window: a size the program sets keeps the window where it is,
// and a move by the user is the new place the next fitting starts from.
TEST_F(FrameTest, OnlyThePagesFittingLiftsTheWindowFromItsPlace) {
  restart_on({{"m", {0, 0}, {1920, 1080}, 1.0}}, std::nullopt);
  window("main").place({60, 700}, {340, 320});
  ASSERT_TRUE(shell::set_window_size(handle("main"), LogicalSize{340, 660}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 700}));

  ASSERT_TRUE(shell::fit_window_size(handle("main"), LogicalSize{340, 660}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 420}));
  EXPECT_EQ(window("main").chosen_position().value(), (PhysicalPosition{60, 700}));

  window("main").place({300, 500}, {340, 660});  // the user drags it
  EXPECT_EQ(window("main").chosen_position().value(), (PhysicalPosition{300, 500}));
  ASSERT_TRUE(shell::fit_window_size(handle("main"), LogicalSize{340, 300}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{300, 500}));
  ASSERT_TRUE(shell::fit_window_size(handle("main"), LogicalSize{340, 700}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{300, 380}));
}

TEST_F(FrameTest, RestoreKeepsThePositionWhenMonitorsCannotBeRead) {
  settings::Settings settings;
  settings.frame = Frame{5000, 5000, 340, 760};
  fake_->fail("available_monitors main");
  start(settings);
  restore_main_frame(app(), handle("main"));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{5000, 5000}));
}

TEST_F(FrameTest, ResetForgetsTheFrameAndTheWriterStoresTheNewOne) {
  settings::Settings settings;
  settings.frame = Frame{900, 500, 300, 700};
  start(settings);
  window("main").place({900, 500}, {300, 700});
  auto from = mark();
  reset_frame(app(), handle("main"));
  // The page's height fitting runs again only when told, once the window has its new frame.
  EXPECT_EQ(calls(from), (std::vector<std::string>{"available_monitors main", "set_position main", "set_size main",
                                                   "emit qlm://frame-reset"}));
  EXPECT_EQ(stored().frame, std::nullopt);
  ASSERT_TRUE(saved());
  EXPECT_TRUE((*saved())["frame"].is_null());
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 60}));
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{340, 760}));
  EXPECT_TRUE(persisting());

  // The window's move and resize events, then the quiet time.
  ScriptedSignals signals(app(), {{Received::kSignal}, {Received::kSignal}, {Received::kTimeout}});
  run_frame_writer(signals, app());
  EXPECT_EQ((*saved())["frame"], (nlohmann::ordered_json{{"x", 60}, {"y", 60}, {"w", 340}, {"h", 760}}));
}

// A screen too low for the default frame at 60, 60: reset puts the window wholly on it, wherever
// the window was and however the page had lifted it.
TEST_F(FrameTest, ResetPutsTheDefaultFrameWhollyOnItsMonitor) {
  const Monitor laptop{"laptop", {0, 0}, {1366, 768}, 1.0};
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    double scale;
    std::optional<double> font_scale;
    PhysicalPosition position;
    PhysicalSize size;
  } cases[] = {
      {"1366 x 768 at 130 %", {laptop}, 1.0, 1.3, {60, 8}, {442, 760}},
      {"1920 x 1080: 60, 60", {{"m", {0, 0}, {1920, 1080}, 1.0}}, 1.0, 1.3, {60, 60}, {442, 760}},
      {"lower than the frame: its top on the monitor's", {{"m", {0, 0}, {1280, 700}, 1.0}}, 1.0, 1.0, {60, 0},
       {340, 760}},
      {"at scale 2", {{"m", {0, 0}, {2732, 1536}, 2.0}}, 2.0, 1.3, {120, 16}, {884, 1520}},
      // 60, 60 lies on the left monitor; the right one is tall enough but is not where it goes.
      {"two monitors", {laptop, {"tall", {1366, 0}, {1080, 1920}, 1.0}}, 1.0, 1.0, {60, 8}, {340, 760}},
      {"no monitor holds 60, 60: 60, 60 into the only one", {{"m", {2000, 0}, {1920, 1080}, 1.0}}, 1.0, 1.0,
       {2060, 60}, {340, 760}},
      // A 1080p monitor left of a 1440p primary, bottoms aligned: 60, 60 is above the left one.
      {"60, 60 on no monitor: the primary's top left",
       {{"hd", {0, 360}, {1920, 1080}, 1.0}, {"qhd", {1920, 0}, {2560, 1440}, 1.0, true}},
       1.0,
       1.0,
       {1980, 60},
       {340, 760}},
      {"no primary: the first listed", {{"hd", {0, 360}, {1920, 1080}, 1.0}, {"qhd", {1920, 0}, {2560, 1440}, 1.0}},
       1.0, 1.0, {60, 420}, {340, 760}},
      {"the primary lower than the frame", {{"hd", {0, 360}, {1366, 768}, 1.0, true}, {"qhd", {1366, 0}, {2560, 1440}, 1.0}},
       1.0, 1.0, {60, 368}, {340, 760}},
      // 60, 60 lies on the primary, which is not the first one listed.
      {"60, 60 on a monitor that is not the first listed",
       {{"right", {1920, 0}, {1920, 1080}, 1.0}, {"left", {0, 0}, {1920, 1080}, 1.0, true}},
       1.0,
       1.0,
       {60, 60},
       {340, 760}},
      {"no monitors", {}, 1.0, 1.0, {60, 60}, {340, 760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_on(c.monitors, Frame{900, 300, 340, 400});
    shell::get_state<Store>(app()).with([&](StoreState& s) { s.settings.font_scale = c.font_scale; });
    window("main").set_scale(c.scale);
    window("main").place({int(900 * c.scale), int(300 * c.scale)}, {340, 400});
    ASSERT_TRUE(shell::fit_window_size(handle("main"), LogicalSize{340, 728}));  // lifted by the page

    reset_frame(app(), handle("main"));
    EXPECT_EQ(window("main").outer_position().value(), c.position);
    EXPECT_EQ(window("main").outer_size().value(), c.size);
    EXPECT_EQ(window("main").chosen_position().value(), c.position);
  }
}

TEST_F(FrameTest, HeroPickLayoutAndBackToTheSavedFrame) {
  fake_->monitors = {{"m", {0, 0}, {2560, 1440}, 1.25}};
  settings::Settings settings;
  settings.frame = Frame{100, 100, 200, 200};
  start(settings);
  window("main").set_scale(1.25);
  window("main").place({125, 125}, {300, 400});

  auto from = mark();
  begin_hero_pick_layout(app(), handle("main"));
  EXPECT_FALSE(persisting());
  EXPECT_EQ(calls(from), (std::vector<std::string>{"current_monitor main", "set_min_size main", "set_size main",
                                                   "set_position main"}));
  // 1269.76 x 160 at 389.12, 34.56 logical, at scale 1.25: below the configured least height.
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{1587, 200}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{486, 43}));
  EXPECT_EQ(stored().frame, (Frame{100, 100, 200, 200}));
  EXPECT_FALSE(saved());

  from = mark();
  end_hero_pick_layout(app(), handle("main"));
  EXPECT_TRUE(persisting());
  EXPECT_EQ(calls(from), (std::vector<std::string>{"available_monitors main", "set_position main", "set_size main",
                                                   "set_min_size main"}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{125, 125}));
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{300, 400}));  // 240 x 320 logical
  EXPECT_FALSE(saved());
  // The least size is back.
  ASSERT_TRUE(shell::set_window_size(handle("main"), LogicalSize{100, 100}));
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{300, 400}));
}

TEST_F(FrameTest, HeroPickLayoutEndsAtTheDefaultFrameWithoutASavedOne) {
  start();
  begin_hero_pick_layout(app(), handle("main"));
  auto from = mark();
  end_hero_pick_layout(app(), handle("main"));
  EXPECT_EQ(calls(from), (std::vector<std::string>{"available_monitors main", "set_position main", "set_size main",
                                                   "set_min_size main"}));
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{60, 60}));
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{340, 760}));
  EXPECT_TRUE(persisting());
}

TEST_F(FrameTest, HeroPickLayoutWithoutAKnownMonitorOnlyStopsSaving) {
  start();
  fake_->fail("current_monitor main");
  auto from = mark();
  begin_hero_pick_layout(app(), handle("main"));
  EXPECT_FALSE(persisting());
  EXPECT_EQ(calls(from), std::vector<std::string>{"current_monitor main"});

  fake_->unfail("current_monitor main");
  window("main").place({5000, 5000}, {340, 760});  // on no monitor
  from = mark();
  begin_hero_pick_layout(app(), handle("main"));
  EXPECT_EQ(calls(from), std::vector<std::string>{"current_monitor main"});
  EXPECT_FALSE(persisting());
}

// The hero-pick layout begins while the writer reads the frame, between any two of its reads
// (or begins and ends there): the frame read is not stored, and once the pick is over the next
// burst stores the window's frame.
TEST_F(FrameTest, AHeroPickLayoutBegunDuringTheReadIsNotStored) {
  const Monitor monitor{"m", {0, 0}, {2560, 1440}, 1.0};
  for (bool ends_too : {false, true}) {
    for (const char* between : {"is_visible main", "chosen_position main", "outer_size main", "scale_factor main"}) {
      SCOPED_TRACE(std::string(between) + (ends_too ? ", begun and ended" : ", begun"));
      restart_on({monitor}, std::nullopt);
      window("main").place({400, 300}, {340, 760});
      const auto file_before = saved();  // the last case's, or none
      fake_->before_call(between, [&] {
        begin_hero_pick_layout(app(), handle("main"));
        if (ends_too) end_hero_pick_layout(app(), handle("main"));
      });
      ScriptedSignals burst(app(), {{Received::kSignal}, {Received::kTimeout}});
      run_frame_writer(burst, app());
      ASSERT_TRUE(called("set_min_size main"));  // the layout did begin within the read
      EXPECT_EQ(stored().frame, std::nullopt);
      EXPECT_EQ(saved(), file_before);

      if (!ends_too) end_hero_pick_layout(app(), handle("main"));
      window("main").place({410, 320}, {350, 700});
      ScriptedSignals next(app(), {{Received::kSignal}, {Received::kTimeout}});
      run_frame_writer(next, app());
      EXPECT_EQ(stored().frame, (Frame{410, 320, 350, 700}));
    }
  }
}

// Moves of window main tell the page of the monitor it lands on, once per change of monitor, with
// that monitor's logical height; moves of other windows and resizes tell nothing.
TEST_F(FrameTest, AMoveOntoAnotherMonitorTellsThePageItsHeight) {
  std::vector<shell::WindowConfig> windows(2);
  windows[0].label = "main", windows[1].label = "pool";
  fake_->monitors = {{"laptop", {0, 0}, {1366, 768}, 1.0}, {"qhd", {1366, 0}, {2560, 1440}, 1.0, true},
                     {"4k", {3926, 0}, {3840, 2160}, 2.0}};
  start({}, windows);
  struct Step {
    const char* name;
    std::string label;
    PhysicalPosition to;
    bool moved;  // a move, or else a resize
    std::vector<std::string> told;
  } steps[] = {
      {"first move: the monitor it is on", "main", {100, 100}, true, {R"({"height":768.0})"}},
      {"within the same monitor", "main", {300, 200}, true, {}},
      {"onto the taller one", "main", {1500, 100}, true, {R"({"height":1440.0})"}},
      {"a resize there", "main", {1500, 100}, false, {}},
      {"another window onto the laptop", "pool", {10, 10}, true, {}},
      {"onto the 4K one at scale 2", "main", {4000, 100}, true, {R"({"height":1080.0})"}},
      {"onto no monitor", "main", {9000, 9000}, true, {}},
      {"back onto the laptop", "main", {100, 100}, true, {R"({"height":768.0})"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = fake_->emitted().size();
    window(step.label).place(step.to, {340, 600});
    if (step.moved) {
      fake_->window_event(step.label, shell::WindowMoved{step.to});
    } else {
      fake_->window_event(step.label, shell::WindowResized{{340, 600}});
    }
    std::vector<std::string> told;
    auto emitted = fake_->emitted();
    for (auto i = before; i < emitted.size(); ++i) {
      if (emitted[i].first == kMonitorChangedEvent) told.push_back(emitted[i].second);
    }
    EXPECT_EQ(told, step.told);
  }
}

// Reset during the hero pick forgets the frame but leaves the strip as it is; the pick's end puts
// the default frame on the monitor that reset would have chosen.
TEST_F(FrameTest, ResetDuringTheHeroPickWaitsForItsEnd) {
  const std::vector<Monitor> monitors = {{"hd", {0, 360}, {1920, 1080}, 1.0}, {"qhd", {1920, 0}, {2560, 1440}, 1.0, true}};
  restart_on(monitors, Frame{2400, 300, 442, 700});
  shell::get_state<Store>(app()).with([](StoreState& s) { s.settings.font_scale = 1.3; });
  restore_main_frame(app(), handle("main"));
  begin_hero_pick_layout(app(), handle("main"));
  const auto strip_at = window("main").outer_position().value();
  const auto strip_size = window("main").outer_size().value();
  ASSERT_EQ(strip_size.height, 160u);

  auto from = mark();
  reset_frame(app(), handle("main"));
  EXPECT_EQ(window("main").outer_position().value(), strip_at);
  EXPECT_EQ(window("main").outer_size().value(), strip_size);
  EXPECT_FALSE(called("set_size main", from));
  EXPECT_FALSE(persisting());
  EXPECT_EQ(stored().frame, std::nullopt);
  ASSERT_TRUE(saved());
  EXPECT_TRUE((*saved())["frame"].is_null());

  end_hero_pick_layout(app(), handle("main"));
  EXPECT_TRUE(persisting());
  EXPECT_EQ(window("main").outer_position().value(), (PhysicalPosition{1980, 60}));
  EXPECT_EQ(window("main").outer_size().value(), (PhysicalSize{442, 760}));
}

}  // namespace
}  // namespace qlm_overlay::settings
