// The tray menu's handler and the show/hide shortcut, on the fake shell.
#include "desktop/tray_and_shortcut.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
using Calls = std::vector<std::string>;

// Fixture over the fake shell backend. Each test calls start() before app(), then compares the
// calls recorded after a mark() against an expected list.
class TrayTest : public testing::FakeAppTest {
 protected:
  // Hands one event straight to the handler with a default Shortcut, bypassing the shell's
  // registration, so back-to-back presses here each toggle; the test further down goes through the
  // fake's press_shortcut instead.
  void press(shell::ShortcutState state) { on_toggle_shortcut(app(), shell::Shortcut{}, shell::ShortcutEvent{state}); }
};

// "show" always asks for show and then focus, whether main was hidden or already visible, and
// still asks for focus when the show request fails.
TEST_F(TrayTest, ShowRequestsShowAndFocusEvenWhenVisible) {
  start();
  // The second pass shows main first, so the handler meets an already visible window.
  for (bool visible_before : {false, true}) {
    SCOPED_TRACE(visible_before);
    if (visible_before) {
      ASSERT_TRUE(shell::show_window(handle("main")));
    }
    // Only calls made after this mark are compared, so start-up and the setup show are left out.
    auto from = mark();
    on_tray_menu_event(app(), shell::MenuEvent{"show"});
    EXPECT_EQ(requests(from), (Calls{"show main", "focus main"}));
    EXPECT_TRUE(window("main").is_visible().value());
  }
  // The focus is asked for even when showing failed.
  fake_->fail("show main");
  auto from = mark();
  on_tray_menu_event(app(), shell::MenuEvent{"show"});
  EXPECT_EQ(requests(from), (Calls{"show main", "focus main"}));
}

// Main starts at the saved frame of 900, 400, 300, 500. The expected order is: move, then resize
// to the default frame, then tell the pages, then show and focus. The stored frame is cleared and
// written out as null.
TEST_F(TrayTest, ResetForgetsTheFramePutsMainAtItsDefaultFrameAndShowsIt) {
  settings::Settings settings;
  settings.frame = settings::Frame{900, 400, 300, 500};
  start(settings);
  window("main").place({900, 400}, {300, 500});
  auto from = mark();
  on_tray_menu_event(app(), shell::MenuEvent{"reset"});
  EXPECT_EQ(requests(from), (Calls{"set_position main", "set_size main", "emit qlm://frame-reset", "show main", "focus main"}));
  EXPECT_EQ(stored().frame, std::nullopt);
  ASSERT_TRUE(saved());
  EXPECT_TRUE((*saved())["frame"].is_null());
  EXPECT_EQ(window("main").outer_position().value(), (shell::PhysicalPosition{60, 60}));
  EXPECT_EQ(window("main").outer_size().value(), (shell::PhysicalSize{340, 760}));
}

// With no windows at all, neither id reaches the shell, and reset leaves the stored and saved
// frame as they were. So the handler must find main before it touches the settings.
TEST_F(TrayTest, ResetWithoutWindowMainDoesNothing) {
  settings::Settings settings;
  settings.frame = settings::Frame{900, 400, 300, 500};
  start(settings, std::vector<shell::WindowConfig>{});
  auto from = mark();
  on_tray_menu_event(app(), shell::MenuEvent{"reset"});
  on_tray_menu_event(app(), shell::MenuEvent{"show"});
  EXPECT_EQ(calls(from), Calls{});
  EXPECT_EQ(stored().frame, (settings::Frame{900, 400, 300, 500}));
  EXPECT_FALSE(saved());
}

// Ids match exactly. A different case, a trailing space, an empty id or another word makes no call
// at all.
TEST_F(TrayTest, OtherIdsDoNothing) {
  start();
  auto from = mark();
  for (const char* id : {"Show", "reset ", "quit", "", "main"}) on_tray_menu_event(app(), shell::MenuEvent{id});
  EXPECT_EQ(calls(from), Calls{});
}

// A release alone does nothing. A press reads the visibility first, then shows a hidden main (with
// no focus request) or hides a visible one.
TEST_F(TrayTest, ShortcutPressTogglesWindowMainAndReleaseDoesNothing) {
  start();
  auto from = mark();
  press(shell::ShortcutState::kReleased);
  EXPECT_EQ(calls(from), Calls{});

  press(shell::ShortcutState::kPressed);  // hidden: shown without the focus
  EXPECT_EQ(requests(from), (Calls{"is_visible main", "show main"}));
  EXPECT_TRUE(window("main").is_visible().value());

  from = mark();
  press(shell::ShortcutState::kPressed);  // visible: hidden
  EXPECT_EQ(calls(from), (Calls{"is_visible main", "hide main"}));
  EXPECT_FALSE(window("main").is_visible().value());

  from = mark();
  press(shell::ShortcutState::kReleased);
  EXPECT_EQ(calls(from), Calls{});
}

// Through the shell, as the keyboard delivers them: a held key repeats its press.
TEST_F(TrayTest, HoldingTheShortcutTogglesOncePerPhysicalPress) {
  start();
  ASSERT_TRUE(shell::register_shortcut(app(), "CmdOrCtrl+Shift+B"));
  using enum shell::ShortcutState;
  // Key states are fed step by step and state carries across steps. Four presses show main once;
  // lone releases change nothing; after a release, the next press toggles again.
  struct Step {
    std::vector<shell::ShortcutState> keys;
    bool visible_after;
  };
  const Step steps[] = {
      {{kPressed, kPressed, kPressed, kPressed}, true},  // held: shown once
      {{kReleased}, true},
      {{kReleased, kReleased}, true},  // releases without a press do nothing
      {{kPressed, kPressed}, false},   // the next press hides
      {{kReleased, kPressed, kReleased}, true},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(n++);
    for (auto key : step.keys) fake_->press_shortcut(key);
    EXPECT_EQ(window("main").is_visible().value(), step.visible_after);
  }
}

// When the visibility cannot be read, the handler takes main as visible and hides it.
TEST_F(TrayTest, ShortcutHidesWhenVisibilityCannotBeRead) {
  start();
  fake_->fail("is_visible main");
  auto from = mark();
  press(shell::ShortcutState::kPressed);
  EXPECT_EQ(calls(from), (Calls{"is_visible main", "hide main"}));
}

// Without main even the visibility read is skipped.
TEST_F(TrayTest, ShortcutWithoutWindowMainDoesNothing) {
  start({}, std::vector<shell::WindowConfig>{});
  auto from = mark();
  press(shell::ShortcutState::kPressed);
  EXPECT_EQ(calls(from), Calls{});
}

// A monitor turned off, or a window left far off: every way of showing window main brings it back
// onto the nearest monitor, clamped into it; a window that shows enough of itself stays put.
TEST_F(TrayTest, ShowingBringsWindowMainBackOntoTheNearestMonitor) {
  // Two 1920x1080 monitors side by side at scale 1: a at the origin and b to its right.
  const shell::Monitor a{"a", {0, 0}, {1920, 1080}, 1.0}, b{"b", {1920, 0}, {1920, 1080}, 1.0};
  // Example: "its monitor turned off" has x 2500 and width 340, wholly off a, so x is clamped to
  // 1920 − 340 = 1580. y 200 plus 760 fits in 1080 and stays. At scale 2, x 5000 is logical 2500,
  // clamped to 1580, which is 3160 physical.
  struct Case {
    const char* name;
    std::vector<shell::Monitor> monitors;
    double scale;
    shell::PhysicalPosition at;
    shell::PhysicalSize size;
    shell::PhysicalPosition shown_at;
  } cases[] = {
      {"its monitor turned off", {a}, 1.0, {2500, 200}, {340, 760}, {1580, 200}},
      {"far below and right: the nearer monitor", {a, b}, 1.0, {5000, 2000}, {340, 760}, {3500, 320}},
      {"far left", {a, b}, 1.0, {-4000, 100}, {340, 760}, {0, 100}},
      {"enough of it shows: kept", {a, b}, 1.0, {1800, 100}, {340, 760}, {1800, 100}},
      {"no monitors: kept", {}, 1.0, {5000, 5000}, {340, 760}, {5000, 5000}},
      {"at scale 2", {{"a", {0, 0}, {3840, 2160}, 2.0}}, 2.0, {5000, 100}, {680, 1520}, {3160, 100}},
  };
  enum class Way { kTray, kHotkey };
  for (Way way : {Way::kTray, Way::kHotkey}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (way == Way::kTray ? " (tray)" : " (hotkey)"));
      // A fresh backend before start() gives each case its own monitors and call log.
      fake_ = std::make_shared<shell::fake::FakeBackend>();
      fake_->monitors = c.monitors;
      start();
      window("main").set_scale(c.scale);
      window("main").place(c.at, c.size);
      auto from = mark();
      if (way == Way::kTray) {
        on_tray_menu_event(app(), shell::MenuEvent{"show"});
      } else {
        press(shell::ShortcutState::kPressed);
      }
      EXPECT_TRUE(window("main").is_visible().value());
      EXPECT_EQ(window("main").outer_position().value(), c.shown_at);
      EXPECT_EQ(window("main").outer_size().value(), c.size);
      // A move is requested only when the place changes; a window already showing enough of itself
      // gets none.
      EXPECT_EQ(called("set_position main", from), c.shown_at != c.at);
    }
  }
}

}  // namespace
}  // namespace qlm_overlay
