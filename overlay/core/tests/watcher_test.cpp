// The event bridge: each game event is applied to the snapshot before it reaches the pages, the
// watcher reports its end once, and the snapshot reply takes the active comp from ActiveComp.
#include "events/watcher.h"

#include <chrono>
#include <functional>
#include <thread>

#include "tests/core_app.h"

namespace qlm_overlay {
namespace {

namespace p = qlm::parser;
namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

class BridgeTest : public testing::CoreAppTest {
 protected:
  base::Locked<GameState>& game() { return shell::get_state<base::Locked<GameState>>(app()); }
  void set_comp(std::optional<std::string> slug) {
    auto& comp = shell::get_state<base::Locked<ActiveComp>>(app());
    std::lock_guard lock(comp.mutex);
    comp.value.slug = std::move(slug);
  }
};

TEST_F(BridgeTest, AnEventIsAppliedAndTheLocksReleasedBeforeItIsSent) {
  start();
  // Listeners run on the emitting thread, at the moment the event goes out.
  std::vector<std::string> seen;
  shell::listen_event(app(), "qlm://event", [&](const std::string& payload) {
    std::unique_lock lock(game().mutex, std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock()) << "the snapshot's lock is held during the emit";
    auto& history = shell::get_state<base::Locked<GameHistory>>(app());
    std::unique_lock history_lock(history.mutex, std::try_to_lock);
    ASSERT_TRUE(history_lock.owns_lock()) << "the history's lock is held during the emit";
    seen.push_back(json::parse(payload)["type"].get<std::string>() + " -> " + game().value.phase + "/" +
                   game().value.hero.value_or("-"));
  });
  const p::GameEvent events[] = {p::GameStart{42}, p::HeroPicked{"BG20_HERO_102"}, p::GameOver{3}};
  for (const auto& e : events) forward_game_event(app(), e);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "game_start -> pick/-",
                      "hero_picked -> lobby/BG20_HERO_102",
                      "game_over -> end/BG20_HERO_102",
                  }));
  // The pages get the parser's JSON text as it stands, numbered.
  EXPECT_EQ(emitted("qlm://event"), (std::vector<std::string>{R"({"type":"game_start","seed":42,"seq":1})",
                                                              R"({"type":"hero_picked","card_id":"BG20_HERO_102","seq":2})",
                                                              R"({"type":"game_over","place":3,"seq":3})"}));
}

TEST_F(BridgeTest, WithoutASnapshotEventsAreStillSent) {
  auto config = shell_config();
  config.setup = nullptr;
  ASSERT_TRUE(shell::run_shell(std::move(config), build_app_context(), fake_));
  forward_game_event(app(), p::Anomaly{123});
  EXPECT_EQ(emitted("qlm://event"), std::vector<std::string>{R"({"type":"anomaly","dbf_id":123})"});
}

TEST_F(BridgeTest, TheWatcherSkipsTextThatIsNotUtf8AndReportsAReadErrorOnce) {
  start();
  const auto logs = root_ / "Blizzard" / "Hearthstone" / "Logs" / "Hearthstone_2024_01_01";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "Power.log", std::ios::binary)
      << "D 12:43:01.5108602 GameState.DebugPrintPower() - CREATE_GAME\n"
      << "D 12:43:01.6000000 GameState.DebugPrintPower() - \xC3\x28 broken\n"
      << "D 12:43:02.0000000 GameState.DebugPrintPower() - CREATE_GAME\n";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  std::thread watcher([app = app().shared_from_this()] { run_log_watcher(app); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fake_->emitted().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A Power.log that cannot be read any more ends the loop with a real error.
  std::filesystem::remove(logs / "Power.log");
  std::filesystem::create_directory(logs / "Power.log");
  watcher.join();  // returns once the loop has stopped
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(log_dir_notice(logs.parent_path())), std::string::npos) << said;
  EXPECT_NE(said.find("skipping lines that are not valid UTF-8"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"qlm://event", R"({"type":"game_start","seed":null,"seq":1})"},
      {"qlm://event", R"({"type":"game_start","seed":null,"seq":2})"},
      {"qlm://watcher-error", R"x("Is a directory (os error 21)")x"},
  };
  EXPECT_EQ(fake_->emitted(), expected);
  EXPECT_EQ(game().value.phase, "pick");
}

TEST_F(BridgeTest, TheStartUpNoticeNamesTheFolderAndSaysWhenItIsMissing) {
  const auto logs = root_ / "Logs";
  const std::string following = "quillmoor: following the game's log folder " + logs.string() + "\n";
  const std::string missing =
      "quillmoor: " + logs.string() +
      " does not exist; the program waits for it. If the game keeps its logs elsewhere, start the "
      "program with LOCALAPPDATA set to the game's AppData/Local folder, or WINEPREFIX set to the "
      "game's Wine prefix\n";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing there", [] {}, following + missing},
      {"a folder", [&] { std::filesystem::create_directories(logs); }, following},
      {"a link to a folder", [&] {
         std::filesystem::create_directories(root_ / "elsewhere");
         std::filesystem::create_directory_symlink(root_ / "elsewhere", logs);
       }, following},
      {"a dangling link", [&] { std::filesystem::create_directory_symlink(root_ / "gone", logs); },
       following + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(logs);
    std::filesystem::remove_all(root_ / "elsewhere");
    c.make();
    EXPECT_EQ(log_dir_notice(logs), c.expected);
  }
}

TEST_F(BridgeTest, TheSnapshotReplyTakesTheActiveCompFromActiveComp) {
  start();
  const std::string empty = R"({"phase":"","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":)";
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(), empty + "null}");
  set_comp("beast-buddies");
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(), empty + R"("beast-buddies"})");

  // A game start empties the snapshot's own field; the reply still shows the slug.
  for (const p::GameEvent& e : {p::GameEvent{p::GameStart{}}, p::GameEvent{p::Anomaly{9}},
                                p::GameEvent{p::ShopChanged{{"BG_a", "BG_b"}}}, p::GameEvent{p::ShopChanged{{"BG_b", "BG_c"}}}}) {
    forward_game_event(app(), e);
  }
  EXPECT_EQ(game().value.active_comp, std::nullopt);
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(),
            R"({"phase":"pick","shop_seen":["BG_a","BG_b","BG_c"],"hero":null,"anomaly_dbf":9,"shop":["BG_b","BG_c"],)"
            R"("active_comp":"beast-buddies"})");
  set_comp(std::nullopt);
  EXPECT_EQ(get_game_snapshot(app()).active_comp, std::nullopt);

  // Through the router, the same.
  EXPECT_EQ(fake_->invoke("pool", "get_game_snapshot").value(), game_state_json(get_game_snapshot(app())));
}

}  // namespace
}  // namespace qlm_overlay
