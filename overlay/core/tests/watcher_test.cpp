// The event bridge: each game event is applied to the snapshot before it reaches the pages, the
// watcher reports its end once, and the snapshot reply takes the active comp from ActiveComp.
#include "events/watcher.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/core_app.h"

namespace qlm_overlay {
namespace {

namespace p = qlm::parser;
namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

// locked_game is the GameState held by the app under its lock; game() copies it out; set_comp
// writes the ActiveComp slug that the snapshot reply reads.
class BridgeTest : public testing::CoreAppTest {
 protected:
  base::Locked<GameState>& locked_game() { return shell::get_state<base::Locked<GameState>>(app()); }
  GameState game() { return locked_game().with([](const GameState& g) { return g; }); }
  void set_comp(std::optional<std::string> slug) {
    shell::get_state<base::Locked<ActiveComp>>(app()).with([&](ActiveComp& comp) { comp.slug = std::move(slug); });
  }
};

TEST_F(BridgeTest, AnEventIsAppliedAndTheLocksReleasedBeforeItIsSent) {
  start();
  // Listeners run on the emitting thread, at the moment the event goes out.
  std::vector<std::string> seen;
  // Listeners run during the emit. A failed try_with would mean forward_game_event still held that
  // lock while sending.
  shell::listen_event(app(), "qlm://event", [&](const std::string& payload) {
    // Phase and hero read here show that the event was already applied. The game start already
    // reads "pick" when its listener runs.
    auto now = locked_game().try_with([](const GameState& g) { return g.phase + "/" + g.hero.value_or("-"); });
    ASSERT_TRUE(now) << "the snapshot's lock is held during the emit";
    auto free = shell::get_state<base::Locked<GameHistory>>(app()).try_with([](const GameHistory&) {});
    ASSERT_TRUE(free) << "the history's lock is held during the emit";
    seen.push_back(json::parse(payload)["type"].get<std::string>() + " -> " + *now);
  });
  // The third argument sets "live". seq counts the forwarded events from 1, one per event.
  const p::GameEvent events[] = {p::GameStart{42}, p::HeroPicked{"BG20_HERO_102"}, p::GameOver{3}};
  forward_game_event(app(), events[0], false);
  forward_game_event(app(), events[1], true);
  forward_game_event(app(), events[2], true);
  const std::vector<std::string> payloads = {
      R"({"type":"game_start","seed":42,"live":false,"seq":1})",
      R"({"type":"hero_picked","card_id":"BG20_HERO_102","live":true,"seq":2})",
      R"({"type":"game_over","place":3,"live":true,"seq":3})",
  };
  // The phase goes from pick to lobby to end, and the hero, once picked, stays through game over.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "game_start -> pick/-",
                      "hero_picked -> lobby/BG20_HERO_102",
                      "game_over -> end/BG20_HERO_102",
                  }));
  // The pages get the parser's JSON text with "live" and then "seq" after the event's own fields.
  EXPECT_EQ(emitted("qlm://event"), payloads);
}

// With setup cleared, no snapshot state is managed, yet the event still goes out. The two-argument
// call marks it live, and the payload has no seq.
TEST_F(BridgeTest, WithoutASnapshotEventsAreStillSent) {
  auto config = shell_config();
  config.setup = nullptr;
  ASSERT_TRUE(shell::run_shell(std::move(config), build_app_context(), fake_));
  forward_game_event(app(), p::Anomaly{123});
  EXPECT_EQ(emitted("qlm://event"),
            std::vector<std::string>{R"({"type":"anomaly","dbf_id":123,"live":true})"});
}

// The middle line holds an invalid UTF-8 sequence and is skipped with a notice. The two
// CREATE_GAME lines around it become events. Replacing the log with a folder then makes the next
// read fail, which stops the loop.
TEST_F(BridgeTest, TheWatcherSkipsTextThatIsNotUtf8AndReportsAReadErrorOnce) {
  start();
  // The session folder lies under LOCALAPPDATA, where the watcher looks once the variable is set
  // below.
  const auto logs = root_ / "Blizzard" / "Hearthstone" / "Logs" / "Hearthstone_2024_01_01";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "Power.log", std::ios::binary)
      << "D 12:43:01.5108602 GameState.DebugPrintPower() - CREATE_GAME\n"
      << "D 12:43:01.6000000 GameState.DebugPrintPower() - \xC3\x28 broken\n"
      << "D 12:43:02.0000000 GameState.DebugPrintPower() - CREATE_GAME\n";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The thread owns a shared reference, so the app outlives the watcher.
  std::thread watcher([app = app().shared_from_this()] { run_log_watcher(app); });
  while (fake_->emitted().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A Power.log that cannot be read any more ends the loop with a real error.
  std::filesystem::remove(logs / "Power.log");
  // A folder at the log's path turns the next read into an error rather than a missing file.
  std::filesystem::create_directory(logs / "Power.log");
  watcher.join();  // returns once the loop has stopped
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The start-up notice names the Logs folder, the parent of the session folder.
  EXPECT_NE(said.find(log_dir_notice(logs.parent_path())), std::string::npos) << said;
  EXPECT_NE(said.find("skipping lines that are not valid UTF-8"), std::string::npos);
  // The game's folder exists, so its log.config was made to ask for the log, and the user told.
  const auto config = root_ / "Blizzard" / "Hearthstone" / "log.config";
  EXPECT_NE(said.find("switched on the game's Power log in " + config.string() +
                      "; restart the game to start its log\n"),
            std::string::npos)
      << said;
  std::ifstream written(config);
  // Only the start of the written log.config is checked: a [Power] section header.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}).substr(0, 8), "[Power]\n");
  // Both lines were in the file when the watcher started, so they are not live. They carry no
  // seed, so it is null. The error goes out as a JSON string.
  std::vector<std::pair<std::string, std::string>> expected = {
      // What the log held when the watcher started is caught up with, not live.
      {"qlm://event", R"({"type":"game_start","seed":null,"live":false,"seq":1})"},
      {"qlm://event", R"({"type":"game_start","seed":null,"live":false,"seq":2})"},
      {"qlm://watcher-error", R"x("Is a directory (os error 21)")x"},
  };
  EXPECT_EQ(fake_->emitted(), expected);
  // The snapshot saw the game starts, so the phase is pick.
  EXPECT_EQ(game().phase, "pick");
}

TEST_F(BridgeTest, ThePagesAreToldTheLogsStateAsItChanges) {
  start();
  // LogState is added before the watcher starts.
  shell::manage_state<base::Locked<LogState>>(app(), LogState{});
  const auto game_dir = root_ / "Blizzard" / "Hearthstone";
  const auto session = game_dir / "Logs" / "Hearthstone_2024_01_01";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  auto kinds = [&] {
    std::vector<std::string> out;
    for (const auto& payload : emitted("qlm://log-state")) out.push_back(json::parse(payload)["kind"]);
    return out;
  };
  // Polls for up to 30 seconds and returns either way; the final comparison then shows any report
  // that never came.
  auto wait_for_kinds = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kinds().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  ::testing::internal::CaptureStderr();
  std::thread watcher([app = app().shared_from_this()] { run_log_watcher(app); });
  // The first report comes before any game folder exists.
  wait_for_kinds(1);
  // The game made its folder and the Logs folder, then a session's log; then the log turned into
  // a folder, which ends reading.
  std::filesystem::create_directories(session);
  // Creating the session folder also makes the Logs folder, so the second kind is no_log_yet.
  wait_for_kinds(2);
  std::ofstream(session / "Power.log") << "D 12:43:01.5108602 GameState.DebugPrintPower() - CREATE_GAME\n";
  wait_for_kinds(3);
  // Through the fake's router, get_log_state reports the log being followed.
  EXPECT_EQ(json::parse(fake_->invoke("main", "get_log_state").value().dump())["power_log"],
            (session / "Power.log").string());
  std::filesystem::remove(session / "Power.log");
  std::filesystem::create_directory(session / "Power.log");
  watcher.join();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"no_game_folder", "no_log_yet", "following", "stopped"}));
  // The last report names the Logs folder and carries the read error's text.
  const auto last = json::parse(emitted("qlm://log-state").back());
  EXPECT_EQ(last["logs_dir"], (game_dir / "Logs").string());
  EXPECT_EQ(last["error"], "Is a directory (os error 21)");
}

// The notice always names the folder. The "does not exist" part is added when the path does not
// lead to an existing folder: a link to a folder counts as existing, and a dangling link does not.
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
    // Clears the previous case's folder or link, and its target, so each case starts from nothing.
    std::filesystem::remove_all(logs);
    std::filesystem::remove_all(root_ / "elsewhere");
    c.make();
    EXPECT_EQ(log_dir_notice(logs), c.expected);
  }
}

TEST_F(BridgeTest, TheSnapshotReplyTakesTheActiveCompFromActiveComp) {
  start();
  // The reply's text up to active_comp, with keys in the order ordered_json keeps.
  const std::string empty = R"({"phase":"","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":)";
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(), empty + "null}");
  set_comp("beast-buddies");
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(), empty + R"("beast-buddies"})");

  // A game start empties the snapshot's own field; the reply still shows the slug.
  for (const p::GameEvent& e : {p::GameEvent{p::GameStart{}}, p::GameEvent{p::Anomaly{9}},
                                p::GameEvent{p::ShopChanged{{"BG_a", "BG_b"}}}, p::GameEvent{p::ShopChanged{{"BG_b", "BG_c"}}}}) {
    // shop_seen gathers BG_a, BG_b and BG_c once each across both shop changes, while shop holds
    // only the latest.
    forward_game_event(app(), e);
  }
  // The game start emptied the snapshot's own field, yet the reply below still carries the slug
  // from ActiveComp.
  EXPECT_EQ(game().active_comp, std::nullopt);
  EXPECT_EQ(game_state_json(get_game_snapshot(app())).dump(),
            R"({"phase":"pick","shop_seen":["BG_a","BG_b","BG_c"],"hero":null,"anomaly_dbf":9,"shop":["BG_b","BG_c"],)"
            R"("active_comp":"beast-buddies"})");
  set_comp(std::nullopt);
  // Clearing ActiveComp makes the reply's active_comp null again.
  EXPECT_EQ(get_game_snapshot(app()).active_comp, std::nullopt);

  // Through the router, the same.
  EXPECT_EQ(fake_->invoke("pool", "get_game_snapshot").value(), game_state_json(get_game_snapshot(app())));
}

}  // namespace
}  // namespace qlm_overlay
