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
#include "desktop/desktop_report.h"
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

// Each test gets a fresh temporary root, with LOCALAPPDATA and the fake's config and cache
// directories under it, and the root is removed again at the end.
class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watcher thread looks for the game's logs here and finds none.
    char pattern[] = "/tmp/qlm-startup-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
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
    // With setup cleared, run_shell only builds the context and creates its windows. setup_app
    // then runs by hand so the test gets its result.
    auto config = shell_config();
    config.setup = nullptr;
    auto code = shell::run_shell(std::move(config), build_app_context(), fake_);
    EXPECT_TRUE(code);
    return setup_app(fake_->app());
  }

  // The platform calls in order, without the events the watcher thread may send meanwhile.
  std::vector<std::string> calls() const {
    auto all = fake_->calls();
    // rfind at position 0 tests for the "emit " prefix. Those calls are dropped so the watcher
    // thread's events cannot make the list vary between runs.
    all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& c) { return c.rfind("emit ", 0) == 0; }),
              all.end());
    return all;
  }

  // The whole call string must match, and emit calls never match.
  bool called(const std::string& call) const {
    auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeBackend> fake_;
};

// With a start link given, set-up reads the links right after the hotkey and before sizing main.
// Main is shown before the tray menu is built, and it is never focused.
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

// Each shared value start-up registers is checked against its start value: default settings, frame
// persisting turned on, an empty game and no active comp.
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

// The tray's four entries come in order: show, reset, a separator and the predefined quit. The
// show entry names the hotkey in its text but has no accelerator of its own, and the hotkey is
// Ctrl+Shift+B without Alt.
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
  // Named as the settings view's key cap names it on this platform.
  EXPECT_EQ(show.text, "Show Overlay  (Ctrl+Shift+B)");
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

// Set-up reports success in every case. A failure only skips what follows it: a failed menu entry
// skips the menu and tray, and a failed menu skips the tray. A refused hotkey, unreadable start
// links and a failed show are passed over.
TEST_F(StartUpTest, EachFailureEndsSetUpWhereItShould) {
  struct Case {
    std::string name;
    std::string failing;
    std::vector<std::string> made;      // calls that did happen
    std::vector<std::string> not_made;  // calls that did not
  } cases[] = {
      {"hotkey refused: start-up goes on", "register_shortcut",
       {"register_shortcut CmdOrCtrl+Shift+B", "current_deep_links", "show main", "create_tray_icon main"}, {}},
      {"menu entry fails after the window is shown", "create_menu_item", {"show main"},
       {"create_menu", "create_tray_icon main"}},
      {"menu fails", "create_menu", {"show main", "create_menu"}, {"create_tray_icon main"}},
      {"tray icon fails after the window is shown", "create_tray_icon", {"show main", "create_tray_icon main"}, {}},
      {"start-up links cannot be read: ignored", "current_deep_links",
       {"current_deep_links", "show main", "create_tray_icon main"}, {}},
      {"showing the window fails: ignored", "show main", {"show main", "create_tray_icon main"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend per case, so one case's failure and calls do not reach the next.
    fake_ = std::make_shared<FakeBackend>();
    fake_->fail(c.failing);
    EXPECT_TRUE(run_setup());
    for (const auto& call : c.made) EXPECT_TRUE(called(call)) << call;
    for (const auto& call : c.not_made) EXPECT_FALSE(called(call)) << call;
  }
}

// What the desktop lacks decides what start-up reports, never whether it goes on.
TEST_F(StartUpTest, WhatTheDesktopLacksIsReportedAndCostsOnlyItself) {
  using json = nlohmann::ordered_json;
  // Each case sets whether windows are X11, whether a tray host runs, and one failing call. It
  // also gives the report's expected missing list and the stderr lines that must appear.
  struct Case {
    std::string name;
    bool x11;
    std::string failing;  // a platform call that fails, or none
    bool tray_host;
    json missing;  // the report's list
    std::vector<std::string> stderr_has;
  } cases[] = {
      {"everything there", true, "", true, json::array(), {}},
      {"no X11: no hotkey, frames not stored", false, "", true,
       json::array({{{"piece", "hotkey"}, {"reason", "no-x11"}}}), {"no hotkey: this session has no X11 display"}},
      {"hotkey held by another program", true, "register_shortcut", true,
       json::array({{{"piece", "hotkey"}, {"reason", "refused"}}}), {"no hotkey: Ctrl+Shift+B is held"}},
      {"no tray host", true, "", false, json::array({{{"piece", "tray"}, {"reason", "no-host"}}}),
       {"no tray icon: no tray host is running"}},
      {"tray icon cannot be made", true, "create_tray_icon", true,
       json::array({{{"piece", "tray"}, {"reason", "failed"}}}), {"no tray icon: it could not be made"}},
      {"no Secret Service", true, "store_credential", true,
       json::array({{{"piece", "keyring"}, {"reason", "no-service"}}}), {"no keyring: no Secret Service is running"}},
      {"a bare Wayland session without tray host or keyring", false, "store_credential", false,
       json::array({{{"piece", "hotkey"}, {"reason", "no-x11"}},
                    {{"piece", "tray"}, {"reason", "no-host"}},
                    {{"piece", "keyring"}, {"reason", "no-service"}}}),
       {"no hotkey", "no tray icon", "no keyring"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeBackend>();
    fake_->config_dir = root_ / "config";
    fake_->x11 = c.x11;
    fake_->set_tray_host(c.tray_host);
    // An empty name arms no failure.
    if (!c.failing.empty()) fake_->fail(c.failing);
    ::testing::internal::CaptureStderr();
    auto result = run_setup();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    // Whatever is missing, main is shown and a tray icon is still tried, even without a tray host.
    EXPECT_TRUE(called("show main"));
    EXPECT_TRUE(called("create_tray_icon main"));
    // The report's x11 flag follows the fake's X11 setting.
    auto& report = shell::get_state<SharedDesktopReport>(fake_->app());
    EXPECT_EQ(report.with([](const DesktopReport& r) { return r.x11; }), c.x11);
    // The page-side command returns the report as {"missing": [...]}, with one entry per missing
    // piece and its reason.
    auto reply = fake_->invoke("main", "get_desktop_report");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value(), json({{"missing", c.missing}}));
    for (const auto& line : c.stderr_has) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    // Each of the three warnings appears exactly when the case expects a line starting with it, so
    // no piece is reported that is not missing.
    for (const char* piece : {"no hotkey", "no tray icon", "no keyring"}) {
      bool expected = std::any_of(c.stderr_has.begin(), c.stderr_has.end(),
                                  [&](const std::string& line) { return line.rfind(piece, 0) == 0; });
      EXPECT_EQ(err.find(piece) != std::string::npos, expected) << piece << "\n" << err;
    }
  }
}

// Where the windows are not X11 windows the compositor places them: what the program reads of
// their frame is not where they are, so their moves and resizes are not stored.
TEST_F(StartUpTest, WindowEventsReachTheFrameWriterOnlyWhereTheFrameIsKnown) {
  // Setup is skipped and the state the window-event handler reads is registered by hand, so only
  // the desktop report's x11 flag differs between the two passes.
  for (bool x11 : {true, false}) {
    SCOPED_TRACE(x11 ? "X11 windows" : "windows the compositor places");
    fake_ = std::make_shared<FakeBackend>();
    auto config = shell_config();
    config.setup = nullptr;
    ASSERT_TRUE(shell::run_shell(std::move(config), build_app_context(), fake_));
    auto& app = fake_->app();
    // The test keeps the receiving end to count what the handler sends.
    auto [sender, receiver] = base::unit_channel();
    shell::manage_state<settings::FrameWriterSender>(app, std::move(sender));
    shell::manage_state<settings::FramePersist>(app, true);
    DesktopReport report;
    report.x11 = x11;
    shell::manage_state<SharedDesktopReport>(app, report);

    fake_->window_event("main", shell::WindowMoved{});
    fake_->window_event("main", shell::WindowResized{});
    int signals = 0;
    while (receiver.recv_until(std::chrono::steady_clock::now()) == base::Received::kSignal) ++signals;
    EXPECT_EQ(signals, x11 ? 2 : 0);
  }
}

// The report is worked out again on each call. Each of the two later tray-host changes yields one
// desktop event, and only events after set-up are counted: first none, then the tray missing
// again.
TEST_F(StartUpTest, ATrayHostThatComesLaterIsReportedToThePages) {
  using json = nlohmann::ordered_json;
  fake_->set_tray_host(false);
  ASSERT_TRUE(run_setup());
  const json none = {{"missing", json::array()}};
  const json no_tray = {{"missing", json::array({{{"piece", "tray"}, {"reason", "no-host"}}})}};
  EXPECT_EQ(fake_->invoke("main", "get_desktop_report").value(), no_tray);
  auto events_before = fake_->emitted().size();
  fake_->set_tray_host(true);
  EXPECT_EQ(fake_->invoke("main", "get_desktop_report").value(), none);
  fake_->set_tray_host(false);
  EXPECT_EQ(fake_->invoke("main", "get_desktop_report").value(), no_tray);
  std::vector<json> sent;
  auto emitted = fake_->emitted();
  for (std::size_t i = events_before; i < emitted.size(); ++i) {
    if (emitted[i].first == kDesktopEvent) sent.push_back(json::parse(emitted[i].second));
  }
  EXPECT_EQ(sent, (std::vector<json>{none, no_tray}));
}

TEST_F(StartUpTest, ASecondStartBringsTheRunningOverlayToTheFront) {
  struct Case {
    std::string name;
    std::vector<std::string> links;
  } cases[] = {{"without a link", {}}, {"with a connect link", {"qlm://connect?token=second"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeBackend>();
    // Each case gets its own config directory, so the first case's stored settings are not read by
    // the second.
    fake_->config_dir = root_ / c.name;
    ASSERT_TRUE(run_setup());
    auto main = *shell::get_window(fake_->app(), "main");
    // A press of the hotkey toggles main, so here it hides main.
    fake_->press_shortcut(shell::ShortcutState::kPressed);  // hidden by the hotkey
    ASSERT_FALSE(shell::window_is_visible(main).value());
    // Only calls made from the second start on are checked.
    auto mark = calls().size();
    fake_->second_start(c.links);
    EXPECT_TRUE(shell::window_is_visible(main).value());
    auto after = calls();
    std::vector<std::string> tail(after.begin() + mark, after.end());
    EXPECT_NE(std::find(tail.begin(), tail.end(), "focus main"), tail.end());
    if (!c.links.empty()) {
      // The link's token reaches the settings only after its write finishes, hence the wait.
      settings::wait_for_token_written(fake_->app());
      EXPECT_EQ(shell::get_state<settings::Store>(fake_->app()).with(
                    [](const settings::StoreState& s) { return s.settings.overlay_token; }),
                "second");
    }
  }
}

TEST_F(StartUpTest, AShellThatCannotRunIsFatal) {
  fake_->fail("run");
  // EXPECT_EXIT runs run in a child process and expects exit code 101 with the message on stderr.
  EXPECT_EXIT(run(fake_), ::testing::ExitedWithCode(101), "error while running application: ");
}

TEST_F(StartUpTest, HandlersActOnWindowMainOnceSetUpIsDone) {
  ASSERT_TRUE(run_setup());
  auto main = *shell::get_window(fake_->app(), "main");
  // Released presses are ignored. Each press toggles main, which set-up left shown.
  fake_->press_shortcut(shell::ShortcutState::kReleased);
  EXPECT_TRUE(shell::window_is_visible(main).value());
  fake_->press_shortcut(shell::ShortcutState::kPressed);
  EXPECT_FALSE(shell::window_is_visible(main).value());
  fake_->press_shortcut(shell::ShortcutState::kReleased);
  fake_->press_shortcut(shell::ShortcutState::kPressed);
  EXPECT_TRUE(shell::window_is_visible(main).value());

  // Command names are matched exactly: "Quit_app" is not found and leaves the app running, while
  // "quit_app" exits with 0.
  EXPECT_EQ(fake_->invoke("main", "Quit_app").error().message, "Command Quit_app not found");
  EXPECT_EQ(fake_->exit_code(), std::nullopt);
  EXPECT_TRUE(fake_->invoke("main", "quit_app"));
  EXPECT_EQ(fake_->exit_code(), 0);
}

// The pages' remote pictures go through the shell with the card-art downloads' rules.
TEST(ShellConfig, HandsThePagesRemotePicturesToTheCardArtDownloads) {
  const auto config = shell_config();
  // The shell's allowed remote image sources are the ones derived from the deployment's card-art
  // config, with fetching turned on.
  EXPECT_EQ(config.remote_images.allowed, page_picture_sources(deployment_card_art_config()).allowed);
  EXPECT_TRUE(config.remote_images.fetch);
}

}  // namespace
}  // namespace qlm_overlay
