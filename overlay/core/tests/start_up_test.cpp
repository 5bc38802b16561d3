// Start-up on the fake shell: the order of set-up's steps, the registered values, and how each
// failure ends (or does not end) start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "card_art/card_art.h"
#include "startup/context.h"
#include "base/locked.h"
#include "windows/active_comp.h"
#include "startup/start_up.h"
#include "windows/frame.h"
#include "settings/settings_store.h"
#include "shell/fake/fake_backend.h"
#include "events/snapshot.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;
using shell::fake::FakeBackend;

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watcher thread looks for the game's logs here and finds none.
    char pattern[] = "/tmp/qlm-startup-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("LOCALAPPDATA", root_.c_str(), 1);
    fake_ = std::make_shared<FakeBackend>();
    fake_->config_dir = root_ / "config";
    fake_->cache_dir = root_ / "cache";
  }
  void TearDown() override {
    // A start link's token may still be on its way to the credential store.
    if (fake_->has_app() && shell::try_get_state<settings::Store>(fake_->app())) {
      settings::wait_for_token_written(fake_->app());
    }
    std::filesystem::remove_all(root_);
  }

  // Creates the context's windows on the fake shell without running set-up; then runs set-up.
  base::Result<void> run_setup() {
    auto config = shell_config();
    config.setup = nullptr;
    auto code = shell::run_shell(std::move(config), build_app_context(), fake_);
    EXPECT_TRUE(code);
    return setup_app(fake_->app());
  }

  // The platform calls in order, without the events the watcher thread may send meanwhile.
  std::vector<std::string> calls() const {
    auto all = fake_->calls();
    all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& c) { return c.rfind("emit ", 0) == 0; }),
              all.end());
    return all;
  }

  bool called(const std::string& call) const {
    auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeBackend> fake_;
};

TEST_F(StartUpTest, SetUpRunsItsStepsInOrder) {
  fake_->start_links = std::vector<std::string>{"qlm://connect?token=abc"};
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "create_window main",
                         "register_shortcut CmdOrCtrl+Shift+B",
                         "current_deep_links",
                         "set_size main",  // no frame stored: the default frame's size
                         "show main",
                         "create_menu_item show",
                         "create_menu_item reset",
                         "create_menu_item quit",
                         "create_menu_item separator",
                         "create_menu",
                         "create_tray_icon main",
                     }));
  auto main = shell::get_window(fake_->app(), "main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(shell::window_is_visible(*main).value());
  EXPECT_FALSE(called("focus main"));
}

TEST_F(StartUpTest, RegistersTheSharedValuesWithTheirStartValues) {
  ASSERT_TRUE(run_setup());
  auto& app = fake_->app();
  EXPECT_EQ(shell::get_state<settings::Store>(app).with([](const settings::StoreState& s) { return s.settings; }),
            settings::Settings{});
  EXPECT_TRUE(shell::get_state<settings::FramePersist>(app).value.load());
  EXPECT_EQ(shell::get_state<base::Locked<GameState>>(app).with([](const GameState& g) { return g; }), GameState{});
  EXPECT_EQ(shell::get_state<base::Locked<ActiveComp>>(app).with([](const ActiveComp& c) { return c.slug; }), std::nullopt);
  ASSERT_NE(shell::try_get_state<settings::FrameWriterSender>(app), nullptr);
  // The frame writer's thread holds the receiving end: signals can be sent.
  EXPECT_TRUE(shell::get_state<settings::FrameWriterSender>(app).sender.send());
}

TEST_F(StartUpTest, TrayMenuAndShortcutAreBuiltAsTheUserSeesThem) {
  ASSERT_TRUE(run_setup());
  auto tray = fake_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Quillmoor");
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->width, 256u);
  ASSERT_EQ(tray->menu.entries.size(), 4u);
  const auto& show = std::get<shell::MenuItem>(tray->menu.entries[0]);
  EXPECT_EQ(show.id, "show");
  EXPECT_EQ(show.text, "Show Overlay  (\u2318\u21e7B)");
  EXPECT_TRUE(show.enabled);
  EXPECT_FALSE(show.accelerator);
  EXPECT_EQ(std::get<shell::MenuItem>(tray->menu.entries[1]).text, "Reset Window Position");
  EXPECT_TRUE(std::holds_alternative<shell::Separator>(tray->menu.entries[2]));
  EXPECT_EQ(std::get<shell::PredefinedQuit>(tray->menu.entries[3]).text, "Quit Quillmoor");

  auto shortcut = fake_->shortcut();
  ASSERT_TRUE(shortcut);
  EXPECT_TRUE(shortcut->ctrl && shortcut->shift && !shortcut->alt);
  EXPECT_EQ(shortcut->key, "B");
}

TEST_F(StartUpTest, EachFailureEndsSetUpWhereItShould) {
  struct Case {
    std::string name;
    std::string failing;
    bool setup_fails;
    std::vector<std::string> made;      // calls that did happen
    std::vector<std::string> not_made;  // calls that did not
  } cases[] = {
      {"hotkey refused: no link handled, nothing shown, no tray", "register_shortcut", true,
       {"register_shortcut CmdOrCtrl+Shift+B"},
       {"current_deep_links", "show main", "create_tray_icon main"}},
      {"menu entry fails after the window is shown", "create_menu_item", true, {"show main"},
       {"create_menu", "create_tray_icon main"}},
      {"menu fails", "create_menu", true, {"show main", "create_menu"}, {"create_tray_icon main"}},
      {"tray icon fails after the window is shown", "create_tray_icon", true,
       {"show main", "create_tray_icon main"}, {}},
      {"start-up links cannot be read: ignored", "current_deep_links", false,
       {"current_deep_links", "show main", "create_tray_icon main"}, {}},
      {"showing the window fails: ignored", "show main", false, {"show main", "create_tray_icon main"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeBackend>();
    fake_->fail(c.failing);
    auto result = run_setup();
    EXPECT_EQ(!result.ok(), c.setup_fails);
    for (const auto& call : c.made) EXPECT_TRUE(called(call)) << call;
    for (const auto& call : c.not_made) EXPECT_FALSE(called(call)) << call;
  }
}

TEST_F(StartUpTest, ARefusedHotkeyIsFatalWithTheShellsText) {
  fake_->fail("register_shortcut");
  EXPECT_EXIT(run(fake_), ::testing::ExitedWithCode(101),
              "^Failed to setup app: failed to register the global shortcut CmdOrCtrl\\+Shift\\+B");
}

TEST_F(StartUpTest, AShellThatCannotRunIsFatal) {
  fake_->fail("run");
  EXPECT_EXIT(run(fake_), ::testing::ExitedWithCode(101), "error while running application: ");
}

TEST_F(StartUpTest, HandlersActOnWindowMainOnceSetUpIsDone) {
  ASSERT_TRUE(run_setup());
  auto main = *shell::get_window(fake_->app(), "main");
  fake_->press_shortcut(shell::ShortcutState::kReleased);
  EXPECT_TRUE(shell::window_is_visible(main).value());
  fake_->press_shortcut(shell::ShortcutState::kPressed);
  EXPECT_FALSE(shell::window_is_visible(main).value());
  fake_->press_shortcut(shell::ShortcutState::kReleased);
  fake_->press_shortcut(shell::ShortcutState::kPressed);
  EXPECT_TRUE(shell::window_is_visible(main).value());

  EXPECT_EQ(fake_->invoke("main", "Quit_app").error().message, "Command Quit_app not found");
  EXPECT_EQ(fake_->exit_code(), std::nullopt);
  EXPECT_TRUE(fake_->invoke("main", "quit_app"));
  EXPECT_EQ(fake_->exit_code(), 0);
}

// The pages' remote pictures go through the shell with the card-art downloads' rules.
TEST(ShellConfig, HandsThePagesRemotePicturesToTheCardArtDownloads) {
  const auto config = shell_config();
  EXPECT_EQ(config.remote_images.allowed, page_picture_sources(deployment_card_art_config()).allowed);
  EXPECT_TRUE(config.remote_images.fetch);
}

}  // namespace
}  // namespace qlm_overlay
