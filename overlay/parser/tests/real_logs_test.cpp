// Replays the real Power.log files through the parser, and runs the power_log_events tool.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/game_event.h"
#include "parser/parser.h"
#include "base/text.h"
#include "parser/tests/files.h"
#include "parser/tests/real_logs.h"

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;

using testing_support::real_logs_dir;
using testing_support::TempDir;

// An unopened or missing file yields an empty string rather than an error, so a command that never
// wrote its output file reads back as "".
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines as the follow loop hands them over: each with its "\n" (and any "\r" before it); the last
// piece too when the file does not end with a line feed.
std::vector<std::string_view> split_lines(std::string_view bytes) {
  // Each piece keeps its terminator, so "a\r\nb" gives "a\r\n" and "b", and "a\n" gives just
  // "a\n"; empty input gives no lines. The views point into the caller's bytes and live only as
  // long as those bytes.
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const size_t n = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return lines;
}

// One log's parse result: the events in the order the parser emitted them, plus the line facts the
// file checks read.
struct Replay {
  std::vector<GameEvent> events;
  size_t lines = 0;
  size_t invalid_utf8_lines = 0;
  // An owned copy of the first line, with any byte order mark and its "\r\n" kept, because the
  // bytes it came from are freed after the replay.
  std::string first_line;
};

Replay replay_bytes(const std::string& bytes) {
  Replay replay;
  Parser parser;
  for (std::string_view line : split_lines(bytes)) {
    // The post-increment counts every line but copies only the first one, when the count was still
    // zero.
    if (replay.lines++ == 0) replay.first_line = std::string(line);
    if (!base::is_valid_utf8(line)) ++replay.invalid_utf8_lines;
    parser.process_line(line);
  }
  // Events are read once, after the last line, so a game left unfinished at the end of the file
  // still shows whatever the parser has collected so far.
  replay.events = parser.events();
  return replay;
}

class RealLogs : public testing::Test {
 protected:
  // Runs once for the suite. A missing folder is only recorded here so that each test fails with
  // the message, instead of every file lookup failing on its own.
  static void SetUpTestSuite() {
    dir_ = real_logs_dir();
    if (!fs::is_directory(dir_)) missing_ = "no folder of real Power.log files at " + dir_.string();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body.
    if (!missing_.empty()) FAIL() << missing_;
  }
  // Each file is parsed at most once per test process and then shared by all RealLogs tests.
  // std::map keeps its nodes in place on insert, so returned references stay valid. A missing file
  // is flagged but still cached, as a replay of zero lines.
  static const Replay& replay(const std::string& file) {
    auto it = cache_.find(file);
    if (it == cache_.end()) {
      const fs::path path = dir_ / file;
      EXPECT_TRUE(fs::exists(path)) << path;
      it = cache_.emplace(file, replay_bytes(read_bytes(path))).first;
    }
    return it->second;
  }
  template <class T>
  static std::vector<T> all_of_type(const Replay& r) {
    std::vector<T> out;
    for (const auto& e : r.events) {
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

  static inline fs::path dir_;
  static inline std::string missing_;
  static inline std::map<std::string, Replay> cache_;
};

const std::vector<std::string> kAllFiles = {
    "bg-2019-11-full-game.log", "bg-2020-partial.log",   "bg-2022-partial.log",
    "bg-2022b-partial.log",     "bg-2023-03-partial.log", "bg-2024-01-start-crlf.log",
    "constructed-2023.log",     "mercenaries-2021-crlf.log", "brawl-2016-old-format.log",
};

// Checks that the line splitting matches what the game wrote, using the file name as the rule.
TEST_F(RealLogs, EveryFileReplaysWithValidLines) {
  for (const auto& file : kAllFiles) {
    SCOPED_TRACE(file);
    const Replay& r = replay(file);
    EXPECT_GT(r.lines, 3000u);
    // The follow loop stops at a line that is not UTF-8; no real log may hold one.
    EXPECT_EQ(r.invalid_utf8_lines, 0u);
    // A byte order mark is expected only on the "bg-…partial" files, such as bg-2022-partial.log,
    // and not on bg-2019-11-full-game.log or constructed-2023.log.
    const bool bom = file.find("partial") != std::string::npos && file.rfind("bg-", 0) == 0;
    EXPECT_EQ(r.first_line.rfind("\xef\xbb\xbf", 0) == 0, bom) << r.first_line;
    const bool crlf = file.find("crlf") != std::string::npos;
    EXPECT_EQ(r.first_line.size() >= 2 && r.first_line.substr(r.first_line.size() - 2) == "\r\n", crlf);
  }
}

// One expected Battlegrounds game. seed is empty when the log has no GAME_SEED, places is empty
// when no game over appears, and buys_minions says whether any OwnedChanged event must be emitted.
struct BgExpectation {
  std::string file;
  std::optional<std::uint64_t> seed;
  std::vector<std::string> offered;
  std::optional<std::string> picked;
  std::vector<int> tiers;
  std::vector<std::optional<int>> places;  // one per game over
  bool buys_minions;
};

// What a careful reader finds in each file: the opening block's GAME_SEED, the MULLIGAN offer, the
// picked hero, the picked hero's PLAYER_TECH_LEVEL rises and its last leaderboard place.
const std::vector<BgExpectation> kBattlegrounds = {
    // No SendChoices lines in this log: the pick shows only in the server's answer (EntitiesChosen).
    {"bg-2019-11-full-game.log", std::nullopt,
     {"TB_BaconShop_HERO_35", "TB_BaconShop_HERO_30", "TB_BaconShop_HERO_34"}, "TB_BaconShop_HERO_35", {1}, {8}, false},
    {"bg-2020-partial.log", std::nullopt,
     {"TB_BaconShop_HERO_36", "TB_BaconShop_HERO_14", "TB_BaconShop_HERO_57", "TB_BaconShop_HERO_25"},
     "TB_BaconShop_HERO_14", {1, 2}, {8}, true},
    {"bg-2022-partial.log", 496858439,
     {"BG20_HERO_280", "BG20_HERO_102", "TB_BaconShop_HERO_62", "TB_BaconShop_HERO_08"}, "BG20_HERO_102", {1}, {8}, true},
    {"bg-2022b-partial.log", 765340293,
     {"TB_BaconShop_HERO_16", "TB_BaconShop_HERO_28", "TB_BaconShop_HERO_52", "BG22_HERO_002"}, "TB_BaconShop_HERO_28",
     {1, 2}, {}, true},
    {"bg-2023-03-partial.log", 1708205691,
     {"TB_BaconShop_HERO_43", "BG22_HERO_001", "TB_BaconShop_HERO_71", "TB_BaconShop_HERO_12"}, "TB_BaconShop_HERO_12",
     {1, 2}, {}, true},
    {"bg-2024-01-start-crlf.log", 95265341,
     {"BG26_HERO_102", "TB_BaconShop_HERO_27", "TB_BaconShop_HERO_36_SKIN_F", "TB_BaconShop_HERO_95_SKIN_D"},
     "TB_BaconShop_HERO_36_SKIN_F", {1}, {}, false},
};

// ASSERT_* returns from the whole test, so a failed assertion on one file also skips every file
// after it in kBattlegrounds.
TEST_F(RealLogs, BattlegroundsFilesGiveTheGameAReaderSees) {
  for (const auto& want : kBattlegrounds) {
    SCOPED_TRACE(want.file);
    const Replay& r = replay(want.file);
    ASSERT_FALSE(r.events.empty());
    // The game start must be the very first event; nothing may be reported before it.
    ASSERT_TRUE(std::holds_alternative<GameStart>(r.events.front()));
    EXPECT_EQ(std::get<GameStart>(r.events.front()).seed, want.seed);
    EXPECT_EQ(all_of_type<GameStart>(r).size(), 1u);

    const auto offers = all_of_type<HeroesOffered>(r);
    // Exactly one offer per file, even where the pick is seen only in the server's answer.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].card_ids, want.offered);

    const auto picks = all_of_type<HeroPicked>(r);
    if (want.picked) {
      ASSERT_EQ(picks.size(), 1u);
      EXPECT_EQ(picks[0].card_id, *want.picked);
    } else {
      EXPECT_TRUE(picks.empty());
    }

    std::vector<int> tiers;
    for (const auto& t : all_of_type<TechLevel>(r)) tiers.push_back(t.level);
    EXPECT_EQ(tiers, want.tiers);

    std::vector<std::optional<int>> places;
    for (const auto& over : all_of_type<GameOver>(r)) {
      // The place is rebuilt as optional<int> so that it compares against the expectation vector,
      // with a missing place kept as nullopt.
      places.push_back(over.place ? std::optional<int>(*over.place) : std::nullopt);
    }
    EXPECT_EQ(places, want.places);

    const auto shops = all_of_type<ShopChanged>(r);
    EXPECT_FALSE(shops.empty());
    for (const auto& s : shops) {
      EXPECT_FALSE(s.card_ids.empty());
      // Sorting a copy and then finding no equal neighbours proves the shop lists no card twice,
      // whatever order the event uses.
      auto sorted = s.card_ids;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << game_event_json(s);
      for (const auto& card : s.card_ids) {
        // rfind(…, 0) == 0 is a prefix test: every shop card id must begin with "BG".
        EXPECT_EQ(card.rfind("BG", 0), 0u) << card;
        // The buy option targets the user's hero too; it is not for sale.
        EXPECT_EQ(card.find("HERO"), std::string::npos) << card;
      }
    }

    const auto owned = all_of_type<OwnedChanged>(r);
    EXPECT_EQ(!owned.empty(), want.buys_minions);
    for (const auto& o : owned) {
      // Unlike shops, owned lists must already arrive sorted, so duplicates are checked on the
      // list itself.
      EXPECT_TRUE(std::is_sorted(o.card_ids.begin(), o.card_ids.end()));
      EXPECT_EQ(std::adjacent_find(o.card_ids.begin(), o.card_ids.end()), o.card_ids.end()) << game_event_json(o);
      for (const auto& card : o.card_ids) {
        EXPECT_EQ(card.rfind("BG", 0), 0u) << card;
        EXPECT_EQ(card.find("HERO"), std::string::npos) << card;
      }
    }

    // No anomalies, trinkets or counter cards existed when these games were played.
    EXPECT_TRUE(all_of_type<Anomaly>(r).empty());
    // Choices and counters belong to the same later features, so these old games must produce none
    // of them.
    EXPECT_TRUE(all_of_type<ChoicesOffered>(r).empty());
    EXPECT_TRUE(all_of_type<ChoicesClosed>(r).empty());
    EXPECT_TRUE(all_of_type<CounterChanged>(r).empty());
  }
}

TEST_F(RealLogs, OtherModesGiveGameStartsAndEndsOnly) {
  // Comparing JSON strings makes a failure print the whole event sequence in readable form.
  const auto json_of = [](const Replay& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(game_event_json(e));
    return out;
  };
  // Game over with a null place: outside Battlegrounds there is no leaderboard place to report.
  const std::string over = R"({"type":"game_over","place":null})";
  // The seed is spliced in as raw JSON text, so passing "null" yields a null seed.
  const auto start = [](const std::string& seed) { return R"({"type":"game_start","seed":)" + seed + "}"; };
  // A constructed mulligan is answered with SendChoices MULLIGAN too; it is no hero pick.
  EXPECT_EQ(json_of(replay("constructed-2023.log")), (std::vector<std::string>{start("2003537033"), over}));
  // Four games in one file give four start/over pairs, each start with its own seed.
  EXPECT_EQ(json_of(replay("mercenaries-2021-crlf.log")),
            (std::vector<std::string>{start("770932363"), over, start("1470883879"), over, start("1082705351"), over,
                                      start("1744802499"), over}));
  // The old format has no GAME_SEED; its STEP line has no trailing blank.
  EXPECT_EQ(json_of(replay("brawl-2016-old-format.log")),
            (std::vector<std::string>{start("null"), over, start("null"), over, start("null"), over}));
}

// --- The power_log_events tool ---------------------------------------------------------------------

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

ToolRun run_tool(const std::string& args, const TempDir& dir) {
  const fs::path out = dir.path() / "stdout", err = dir.path() / "stderr";
  const std::string command = std::string("'") + QLM_POWER_LOG_EVENTS + "' " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  // std::system returns -1 when no shell could be run.
  const int status = std::system(command.c_str());
  ToolRun run;
  // exit_code stays -1 when the tool was killed by a signal or the shell did not start.
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_bytes(out);
  run.err = read_bytes(err);
  return run;
}

// Lines end in "\r\n" and the last line has neither a line end nor anything after its trailing
// blank, so both the CRLF path and the unterminated last piece are exercised.
const std::string kSmallLog =
    "D 13:54:29.9441205 GameState.DebugPrintPowerList() - Count=29\r\n"
    "D 13:54:29.9441205 GameState.DebugPrintPower() - CREATE_GAME\r\n"
    "D 13:54:29.9441205 GameState.DebugPrintPower() -         tag=GAME_SEED value=95265341\r\n"
    "D 13:54:29.9441205 GameState.DebugPrintPower() -         tag=BACON_GLOBAL_ANOMALY_DBID value=97000\r\n"
    "D 13:54:47.9395294 GameState.DebugPrintEntityChoices() - id=1 Player=Ngvasq#9709 TaskList=6 ChoiceType=MULLIGAN CountMin=1 CountMax=1\r\n"
    "D 13:54:47.9395294 GameState.DebugPrintEntityChoices() -   Entities[0]=[entityName=Bru'kan id=81 zone=HAND zonePos=1 cardId=BG22_HERO_001 player=3]\r\n"
    "D 13:54:47.9395294 GameState.DebugPrintEntityChoices() -   Entities[1]=[entityName=The Rat King id=83 zone=HAND zonePos=2 cardId=TB_BaconShop_HERO_12 player=3]\r\n"
    "D 13:54:59.9207174 GameState.SendChoices() - id=1 ChoiceType=MULLIGAN\r\n"
    "D 13:54:59.9207174 GameState.SendChoices() -   m_chosenEntities[0]=[entityName=The Rat King id=83 zone=HAND zonePos=2 cardId=TB_BaconShop_HERO_12 player=3]\r\n"
    "D 13:55:26.3702192 GameState.DebugPrintPower() -     TAG_CHANGE Entity=[entityName=The Rat King id=83 zone=PLAY zonePos=0 cardId=TB_BaconShop_HERO_12 player=3] tag=PLAYER_LEADERBOARD_PLACE value=4 \r\n"
    "D 13:56:08.4176845 GameState.DebugPrintPower() - TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER ";

// One JSON object per line, each followed by "\n", in event order: start, anomaly, offer, pick,
// then the game over with the leaderboard place from the pick's tag change.
const std::string kSmallLogEvents =
    "{\"type\":\"game_start\",\"seed\":95265341}\n"
    "{\"type\":\"anomaly\",\"dbf_id\":97000}\n"
    "{\"type\":\"heroes_offered\",\"card_ids\":[\"BG22_HERO_001\",\"TB_BaconShop_HERO_12\"]}\n"
    "{\"type\":\"hero_picked\",\"card_id\":\"TB_BaconShop_HERO_12\"}\n"
    "{\"type\":\"game_over\",\"place\":4}\n";

TEST(PowerLogEventsTool, PrintsOneJsonObjectPerEvent) {
  TempDir dir;
  const fs::path log = dir.write("Power.log", kSmallLog);
  {
    SCOPED_TRACE("from a file");
    const ToolRun run = run_tool("'" + log.string() + "'", dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSmallLogEvents);
    EXPECT_EQ(run.err, "");
  }
  {
    SCOPED_TRACE("from stdin");
    // "-" makes the tool read the same log from stdin; the output must not depend on the input
    // source.
    const ToolRun run = run_tool("- <'" + log.string() + "'", dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSmallLogEvents);
  }
}

TEST(PowerLogEventsTool, SkipsLinesThatAreNotUtf8AsTheFollowLoopDoes) {
  TempDir dir;
  // The second line holds bytes that are not UTF-8, and the last ends partway through a three-byte
  // character. The seed stays null because no GAME_SEED tag is present.
  const std::string log = "D 13:54:29.9441205 GameState.DebugPrintPower() - CREATE_GAME\n"
                          "D 13:54:29.9441205 GameState.DebugPrintPower() -     GameEntity \xff\xfe EntityID=4\n"
                          "D 13:54:29.9441205 GameState.DebugPrintPower() -         tag=BACON_GLOBAL_ANOMALY_DBID value=1\n"
                          "D 13:54:29.9441205 GameState.DebugPrintPower() -         tag=BACON_GLOBAL_ANOMALY_DBID value=\xe2\x82";
  for (const char* how : {"file", "stdin"}) {
    SCOPED_TRACE(how);
    // Rewritten on each pass with the same content, so both passes read identical bytes.
    const fs::path path = dir.write("bad.log", log);
    const ToolRun run = run_tool(std::string(how) == "file" ? "'" + path.string() + "'" : "- <'" + path.string() + "'", dir);
    EXPECT_EQ(run.exit_code, 0);
    // One report, though the last line (a character cut by the end of the file) is bad too.
    const std::string report = ": skipping lines that are not valid UTF-8\n";
    // The only '\n' must be the last character, so stderr holds one report line even though two
    // lines were skipped.
    EXPECT_TRUE(run.err.ends_with(report) && run.err.find('\n') == run.err.size() - 1) << run.err;
    // The anomaly comes from the third line alone; the broken fourth line must not override it.
    EXPECT_EQ(run.out, "{\"type\":\"game_start\",\"seed\":null}\n{\"type\":\"anomaly\",\"dbf_id\":1}\n");
  }
}

TEST(PowerLogEventsTool, ReportsAFileItCannotRead) {
  TempDir dir;
  // A missing file and a directory are both unreadable as a log.
  for (const std::string& path : {(dir.path() / "missing.log").string(), dir.path().string()}) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool("'" + path + "'", dir);
    // Exit code 2, and a message prefixed with the tool name and path that carries an OS error
    // number.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("power_log_events: " + path + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("(os error "), std::string::npos) << run.err;
  }
}

// The tool must print exactly what the in-process parser yields for the same file, one JSON line
// per event, including CRLF files and a file with several games.
TEST_F(RealLogs, ToolPrintsTheEventsOfAReplay) {
  TempDir dir;
  for (const std::string file : {"bg-2024-01-start-crlf.log", "bg-2022-partial.log", "mercenaries-2021-crlf.log"}) {
    SCOPED_TRACE(file);
    std::string expected;
    for (const auto& e : replay(file).events) expected += game_event_json(e) + "\n";
    const ToolRun run = run_tool("'" + (dir_ / file).string() + "'", dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

}  // namespace
}  // namespace qlm::parser
