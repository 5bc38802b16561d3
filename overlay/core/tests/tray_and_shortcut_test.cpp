// The tray menu's handler and the show/hide shortcut, on the fake shell.
#include "desktop/tray_and_shortcut.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
using Calls = std::vector<std::string>;

class TrayTest : public testing::FakeAppTest {
 protected:
  void press(shell::ShortcutState state) { on_toggle_shortcut(app(), shell::Shortcut{}, shell::ShortcutEvent{state}); }
};

TEST_F(TrayTest, ShowRequestsShowAndFocusEvenWhenVisible) {
  start();
  for (bool visible_before : {false, true}) {
    SCOPED_TRACE(visible_before);
    if (visible_before) {
      ASSERT_TRUE(shell::show_window(handle("main")));
    }
    auto from = mark();
    on_tray_menu_event(app(), shell::MenuEvent{"show"});
    EXPECT_EQ(calls(from), (Calls{"show main", "focus main"}));
    EXPECT_TRUE(window("main").is_visible().value());
  }
  // The focus is asked for even when showing failed.
  fake_->fail("show main");
  auto from = mark();
  on_tray_menu_event(app(), shell::MenuEvent{"show"});
  EXPECT_EQ(calls(from), (Calls{"show main", "focus main"}));
}

TEST_F(TrayTest, ResetForgetsTheFramePutsMainAtItsDefaultFrameAndShowsIt) {
  settings::Settings settings;
  settings.frame = settings::Frame{900, 400, 300, 500};
  start(settings);
  window("main").place({900, 400}, {300, 500});
  auto from = mark();
  on_tray_menu_event(app(), shell::MenuEvent{"reset"});
  EXPECT_EQ(calls(from), (Calls{"available_monitors main", "set_position main", "set_size main", "emit qlm://frame-reset", "show main",
                  "focus main"}));
  EXPECT_EQ(stored().frame, std::nullopt);
  ASSERT_TRUE(saved());
  EXPECT_TRUE((*saved())["frame"].is_null());
  EXPECT_EQ(window("main").outer_position().value(), (shell::PhysicalPosition{60, 60}));
  EXPECT_EQ(window("main").outer_size().value(), (shell::PhysicalSize{340, 760}));
}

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

TEST_F(TrayTest, OtherIdsDoNothing) {
  start();
  auto from = mark();
  for (const char* id : {"Show", "reset ", "quit", "", "main"}) on_tray_menu_event(app(), shell::MenuEvent{id});
  EXPECT_EQ(calls(from), Calls{});
}

TEST_F(TrayTest, ShortcutPressTogglesWindowMainAndReleaseDoesNothing) {
  start();
  auto from = mark();
  press(shell::ShortcutState::kReleased);
  EXPECT_EQ(calls(from), Calls{});

  press(shell::ShortcutState::kPressed);  // hidden: shown without the focus
  EXPECT_EQ(calls(from), (Calls{"is_visible main", "show main"}));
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

TEST_F(TrayTest, ShortcutHidesWhenVisibilityCannotBeRead) {
  start();
  fake_->fail("is_visible main");
  auto from = mark();
  press(shell::ShortcutState::kPressed);
  EXPECT_EQ(calls(from), (Calls{"is_visible main", "hide main"}));
}

TEST_F(TrayTest, ShortcutWithoutWindowMainDoesNothing) {
  start({}, std::vector<shell::WindowConfig>{});
  auto from = mark();
  press(shell::ShortcutState::kPressed);
  EXPECT_EQ(calls(from), Calls{});
}

}  // namespace
}  // namespace qlm_overlay
