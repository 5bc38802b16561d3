/*
 * Tests the loop that follows the game's Power.log and the pieces it is built from. These are
 * log_dir's choice among LOCALAPPDATA and Wine prefixes, find_power_log's pick of a session
 * folder, PowerLogSearch's cached listings, LineReader's splitting of appended bytes into whole
 * UTF-8 lines, and watch_power_log itself. Most loop tests go through run_polls, whose stop
 * callback also changes files between polls, so every poll's events compare as a list of strings
 * made by describe. Each case builds its folders in a fresh TempDir with append and explicit
 * modification times, so it starts from a known state.
 */
#include "parser/watch.h"
#include "parser/tests/files.h"
#include "parser/tests/real_logs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parser/parser.h"

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;
using Polls = std::vector<std::vector<std::string>>;
using testing_support::append;
using testing_support::read_all;
using testing_support::TempDir;

// --- Power.log lines ---------------------------------------------------------------------------

const std::string kCreateGame = "D 12:43:01.5108602 GameState.DebugPrintPower() - CREATE_GAME\n";
// A Power.log line that gives no event: appending it grows the file and makes a poll read
// something, while the expected events stay the same.
const std::string kNoEvent =
    "D 13:55:03.4547055 GameState.DebugPrintPower() -     GameEntity EntityID=1\n";
// In a game's opening block, this tag line gives an anomaly event carrying the number.
std::string anomaly_line(const std::string& dbf_id, const char* eol = "\n") {
  // The value is spliced in as given, so tests can pass a number cut short and complete it with a
  // later write.
  return "D 12:43:01.5108602 GameState.DebugPrintPower() -         tag=BACON_GLOBAL_ANOMALY_DBID "
         "value=" +
         dbf_id + eol;
}
// A STEP change to FINAL_GAMEOVER, which describe shows as game_over; the entity name is spliced
// in so a test can put a multi-byte character where a read may cut it.
std::string game_over_line(const std::string& entity_name, const char* eol = "\n") {
  return "D 12:50:08.4176845 GameState.DebugPrintPower() - TAG_CHANGE Entity=[entityName=" +
         entity_name +
         " id=103 zone=PLAY zonePos=0 cardId=TB_BaconShop_HERO_40 player=10] tag=STEP "
         "value=FINAL_GAMEOVER " +
         eol;
}
// Two events: game_start, then "anomaly <n>".
std::string game(int n) { return kCreateGame + anomaly_line(std::to_string(n)); }

// Reduces an event to a short string so whole polls compare with EXPECT_EQ; any kind other than
// the three named shows its variant index, so an unexpected event still makes a mismatch instead
// of disappearing.
std::string describe(const GameEvent& event) {
  if (const auto* anomaly = std::get_if<Anomaly>(&event)) {
    return "anomaly " + std::to_string(anomaly->dbf_id);
  }
  if (std::holds_alternative<GameStart>(event)) return "game_start";
  if (std::holds_alternative<GameOver>(event)) return "game_over";
  return "other #" + std::to_string(event.index());
}

// --- Files and folders -------------------------------------------------------------------------

// Binds a Unix socket at `path`: stat succeeds on it, but open(2) fails with ENXIO, even for root.
int bind_socket(const fs::path& path) {
  // bind(2) cannot create the socket file in a missing folder, so the session folder is made
  // first.
  fs::create_directories(path.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most size-1 bytes are copied, and addr{} left the last byte zero, so sun_path always ends
  // in a terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // Any failure of socket or bind aborts the whole test binary, so callers never get a negative
  // descriptor.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  // The caller owns the descriptor and must close it once the loop has run.
  return fd;
}

// --- Driving the loop --------------------------------------------------------------------------

struct PollRun {
  // polls[i] holds every event of poll i, live or not, so an empty entry is a poll that handed
  // over nothing.
  Polls polls;  // the events handed over in each poll, by poll
  std::vector<std::string> caught_up;  // the events handed over as not live, in order
  // Whatever watch_power_log returned; the tests take an empty message as a clean end through the
  // stop callback.
  WatchError error;
};

// Runs the follow loop on this thread. After poll i it runs steps[i] (writing files, moving
// folders); the poll after the last step is the last one, unless the loop ends earlier.
PollRun run_polls(const fs::path& logs, std::vector<std::function<void()>> steps) {
  PollRun run;
  // The first poll's bucket exists before the loop starts, so events of the opening poll land in
  // polls[0].
  run.polls.emplace_back();
  // Counts the steps already run; it is the index of the next step.
  std::size_t done = 0;
  // The last argument is asked after each poll whether to stop; here it also runs the next step
  // and opens a new bucket. With n steps there are n+1 polls, and an empty steps list gives
  // exactly one: steps {nothing(), nothing()} yields three buckets.
  run.error = watch_power_log(
      logs,
      [&](const GameEvent& event, bool live) {
        run.polls.back().push_back(describe(event));
        // live is false for events read while catching up on what the file held before the loop
        // followed it; only those are copied here, in order.
        if (!live) run.caught_up.push_back(describe(event));
      },
      std::chrono::milliseconds(1), [&] {
        // Once every step has run, returning true ends the loop after the poll just made, so the
        // last bucket belongs to the poll that followed the last step.
        if (done == steps.size()) return true;
        steps[done++]();
        run.polls.emplace_back();
        return false;
      });
  return run;
}

// A step that changes nothing: it buys one more poll, which should then hand over nothing new.
std::function<void()> nothing() {
  return [] {};
}

// --- log_dir -------------------------------------------------------------------------------------

// Every case builds its folders in a fresh temporary folder: a home with the user "player", an
// AppData/Local folder for LOCALAPPDATA, a prefix elsewhere for WINEPREFIX. Each Logs folder gets
// a modification time `age` seconds ago, and a session's Power.log one `log_age` seconds ago.
const std::string kUserLogs = "drive_c/users/player/AppData/Local/Blizzard/Hearthstone/Logs";
// Wine's install-folder Logs, a path that holds no user name, unlike kUserLogs.
const std::string kProgramLogs = "drive_c/Program Files (x86)/Hearthstone/Logs";
// Where the cases that set LOCALAPPDATA to <root>/local expect the game's Logs.
const std::string kLocal = "local/Blizzard/Hearthstone/Logs";
// ~/.wine's two places; home is <root>/home in every case, so these are relative to the case's
// folder.
const std::string kWineA = "home/.wine/" + kUserLogs;
const std::string kWineB = "home/.wine/" + kProgramLogs;
// A Lutris prefix under ~/Games, in its AppData and Program Files forms.
const std::string kLutris = "home/Games/hearthstone/" + kUserLogs;
const std::string kLutrisB = "home/Games/hearthstone/" + kProgramLogs;
// A prefix in Bottles' folder, and in the same folder under the Bottles Flatpak's data.
const std::string kBottles = "home/.local/share/bottles/bottles/Hearthstone/" + kUserLogs;
const std::string kFlatpak =
    "home/.var/app/com.usebottles.bottles/data/bottles/bottles/Hearthstone/" + kUserLogs;
// Inside the prefix that the WINEPREFIX cases set to <root>/custom.
const std::string kCustom = "custom/" + kUserLogs;

// One folder a case creates; every field but dir has a default, so {kWineA} makes an ordinary
// folder 1000 seconds old with no session log.
struct Logs {
  std::string dir;                 // relative to the case's folder
  int age = 1000;                  // seconds since the folder was last written
  // With a value, the session log's time can be newer than the folder's own, which some cases use
  // to decide the winner.
  std::optional<int> log_age = {};  // a session's Power.log in it, written this long ago
  bool as_file = false;            // a file by the folder's name instead
};

// Every folder of a case gets the same `now`, so equal ages give exactly equal times, which the
// tie cases rely on.
void make_logs(const fs::path& root, const Logs& logs, fs::file_time_type now) {
  auto set_age = [now](const fs::path& path, int seconds) {
    // Ages count back from `now`, so a larger age means an older folder.
    fs::last_write_time(path, now - std::chrono::seconds(seconds));
  };
  const fs::path dir = root / logs.dir;
  // The path then exists but is not a folder, and it gets no age.
  if (logs.as_file) {
    append(dir, "");
    return;
  }
  fs::create_directories(dir);
  if (logs.log_age) {
    // The session log is made before the folder's age is set, since making its subfolder updates
    // the Logs folder's own time and would undo the age.
    append(dir / "Hearthstone_2024_01_02" / "Power.log", "D 00:00:00.0 GameState.DebugPrintPower()\n");
    set_age(dir / "Hearthstone_2024_01_02" / "Power.log", *logs.log_age);
  }
  set_age(dir, logs.age);
}

// Each case pins one rule of log_dir's choice; its name states the rule and `expected` is the
// winner, relative to the case's root.
TEST(LogDirTest, PicksWhereTheGameWritesItsLogs) {
  struct Case {
    const char* name;
    std::optional<std::string> local_app_data;  // relative to the case's folder, or raw bytes
    std::optional<std::string> wine_prefix;     // relative to the case's folder
    std::vector<Logs> logs;
    std::string expected;  // relative to the case's folder
    // An empty user stands for an unknown account name, which rules out every AppData path, as the
    // last two cases show.
    std::string user = "player";
  };
  // A case value starting with it skips the join to the root, so the bytes after it reach the
  // search unchanged, as in the not-UTF-8 cases.
  const std::string kRaw = "\x01";  // marks a LOCALAPPDATA taken as it is
  // The cases show these rules. An existing LOCALAPPDATA Logs, even a file, wins outright. With
  // that Logs missing, a prefix's Program Files may win but a prefix's AppData may not, and with
  // nothing found the LOCALAPPDATA folder is still returned to wait in. Otherwise the newest
  // folder or session log across prefixes wins; on equal times AppData beats Program Files and an
  // earlier prefix beats a later one. With nothing anywhere, ~/.wine's AppData is returned, or its
  // Program Files when the user is unknown.
  const Case cases[] = {
      {"LOCALAPPDATA's folder exists: it wins over a newer Wine one", "local", {},
       {{kLocal, 500}, {kWineA, 1}}, kLocal},
      {"LOCALAPPDATA set, nothing exists: its folder, to wait in", "local", {}, {}, kLocal},
      {"LOCALAPPDATA with a trailing slash", "local/", {}, {{kLocal}}, kLocal},
      {"LOCALAPPDATA's folder is a file: still it", "local", {}, {{kLocal, 1000, {}, true}, {kWineB}},
       kLocal},
      {"LOCALAPPDATA's folder missing: a prefix's Program Files", "local", {}, {{kWineB}}, kWineB},
      {"LOCALAPPDATA's folder missing: a prefix's AppData is not its own", "local", {}, {{kWineA}},
       kLocal},
      {"LOCALAPPDATA not UTF-8: the Wine search", kRaw + "/tmp/\xff\xfe", {}, {{kWineA}}, kWineA},
      {"LOCALAPPDATA not UTF-8, nothing at all: ~/.wine's AppData", kRaw + "/tmp/\xff\xfe", {}, {},
       kWineA},
      {"nothing at all: ~/.wine's AppData, to wait in", {}, {}, {}, kWineA},
      {"nothing but an empty Lutris prefix: still ~/.wine's", {}, {}, {{"home/Games/hearthstone"}},
       kWineA},
      {"~/.wine only", {}, {}, {{kWineA}}, kWineA},
      {"~/.wine's Program Files only", {}, {}, {{kWineB}}, kWineB},
      {"one prefix: Program Files written last wins over a stale AppData", {}, {},
       {{kWineA, 30 * 24 * 3600}, {kWineB, 1}}, kWineB},
      {"one prefix: AppData written last wins over Program Files", {}, {}, {{kWineA, 5}, {kWineB, 900}},
       kWineA},
      {"one prefix: a session's Power.log in Program Files written last", {}, {},
       {{kWineA, 100}, {kWineB, 900, 2}}, kWineB},
      {"one prefix written at once in both places: AppData", {}, {}, {{kWineA, 60}, {kWineB, 60}},
       kWineA},
      {"a stale AppData loses to another prefix's newer Program Files", {}, {},
       {{kWineA, 900}, {kLutrisB, 10}}, kLutrisB},
      {"Lutris", {}, {}, {{kLutris}}, kLutris},
      {"Lutris, Program Files", {}, {}, {{kLutrisB}}, kLutrisB},
      {"Bottles", {}, {}, {{kBottles}}, kBottles},
      {"Bottles' Flatpak", {}, {}, {{kFlatpak}}, kFlatpak},
      {"several prefixes: the folder written last", {}, {},
       {{kWineA, 300}, {kLutris, 10}, {kBottles, 100}, {kFlatpak, 200}}, kLutris},
      {"several prefixes: a session's Power.log written last", {}, {},
       {{kWineA, 50}, {kBottles, 400, 5}}, kBottles},
      {"several prefixes written at once: the first in order", {}, {}, {{kWineA, 60}, {kLutris, 60}},
       kWineA},
      {"WINEPREFIX set: that prefix only, over a newer ~/.wine", {}, "custom",
       {{kCustom, 900}, {kWineA, 1}}, kCustom},
      {"WINEPREFIX set, nothing there: its AppData, to wait in", {}, "custom", {{kWineA}}, kCustom},
      {"WINEPREFIX empty: as unset", {}, "", {{kLutris}}, kLutris},
      {"user unknown: Program Files only", {}, {}, {{kWineA, 1}, {kLutrisB, 500}}, kLutrisB, ""},
      {"user unknown, nothing at all: ~/.wine's Program Files", {}, {}, {}, kWineB, ""},
  };
  for (const Case& c : cases) {
    // One TEST runs every case, so the trace tags each failure with the case's name.
    SCOPED_TRACE(c.name);
    // A fresh root per case keeps one case's folders out of the next.
    TempDir tmp;
    const fs::path root = tmp.path();
    LogDirSearch search;
    if (c.local_app_data) {
      // Normally the case's relative folder joined to the root; after the marker, the raw bytes,
      // which need not name anything that exists.
      search.local_app_data = c.local_app_data->starts_with(kRaw)
                                  ? c.local_app_data->substr(kRaw.size())
                                  : (root / *c.local_app_data).string();
    }
    // An empty value is passed as an empty string rather than joined to the root, so the search
    // sees WINEPREFIX set but empty, which the case expects to behave as unset.
    if (c.wine_prefix) search.wine_prefix = c.wine_prefix->empty() ? "" : (root / *c.wine_prefix).string();
    search.user = c.user;
    // Every ~ path lands inside the case's folder.
    search.home = root / "home";
    // The home exists even when a case makes nothing under it, so the empty cases search a real,
    // empty home.
    fs::create_directories(search.home);
    // One reading of the clock per case, shared by all its folders, so equal ages mean equal
    // times.
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (const Logs& logs : c.logs) make_logs(root, logs, now);
    // log_dir returns a full path, so the relative expectation is joined to the root; even when
    // nothing exists, a path is expected, to wait in.
    EXPECT_EQ(log_dir(search), root / c.expected);
  }
}

// Shows the order of the prefix list: ~/.wine first, then the folders under ~/Games, then those in
// Bottles' folder, then the Flatpak ones.
TEST(LogDirTest, ListsThePrefixesInSearchOrder) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path bottles = home / ".local/share/bottles/bottles";
  const fs::path flatpak = home / ".var/app/com.usebottles.bottles/data/bottles/bottles";
  for (const fs::path& dir : {home / "Games/b", home / "Games/a", bottles / "Zed", bottles / "alpha",
                              flatpak / "HS"}) {
    fs::create_directories(dir);
  }
  // A file under ~/Games: only folders count as prefixes, so it must not appear.
  append(home / "Games/not-a-prefix", "");
  LogDirSearch search;
  // A default LogDirSearch has no home, and without one not even ~/.wine is listed.
  EXPECT_EQ(wine_prefixes(search), (std::vector<fs::path>{})) << "no home, no prefix";
  search.home = home;
  // ~/.wine comes first though it was never made; the others are only folders that exist, each
  // group sorted with upper case before lower case ("Zed" before "alpha").
  EXPECT_EQ(wine_prefixes(search),
            (std::vector<fs::path>{home / ".wine", home / "Games/a", home / "Games/b", bottles / "Zed",
                                   bottles / "alpha", flatpak / "HS"}));
  // A set WINEPREFIX replaces the whole list, and its folder need not exist.
  search.wine_prefix = "/opt/hs-prefix";
  EXPECT_EQ(wine_prefixes(search), (std::vector<fs::path>{"/opt/hs-prefix"}));
}

// The process's inputs: the environment as it is, the password database for what it lacks.
class ProcessSearchTest : public testing::Test {
 protected:
  // The only variables the test changes; SetUp saves those that were set and TearDown puts back
  // exactly those, so the process environment ends as it began.
  static constexpr const char* kNames[] = {"LOCALAPPDATA", "WINEPREFIX", "USER", "HOME"};
  void SetUp() override {
    for (const char* name : kNames) {
      // The value is copied, since the string getenv points to may change after a later setenv or
      // unsetenv.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
  }
  void TearDown() override {
    // Everything is unset first so a name that was unset at start ends unset, then the saved
    // values go back.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

// LOCALAPPDATA and WINEPREFIX are read as given and stay empty optionals when unset, while USER
// and HOME fall back to the password entry of the real user id.
TEST_F(ProcessSearchTest, ReadsTheEnvironmentAndTheAccount) {
  // Without a password entry for this user id the fallback cannot be checked, so the test stops
  // here.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ::setenv("LOCALAPPDATA", "/la", 1);
  ::setenv("WINEPREFIX", "/wp", 1);
  ::setenv("USER", "someone", 1);
  ::setenv("HOME", "/home/someone", 1);
  LogDirSearch set = log_dir_search_of_process();
  EXPECT_EQ(set.local_app_data, "/la");
  EXPECT_EQ(set.wine_prefix, "/wp");
  EXPECT_EQ(set.user, "someone");
  EXPECT_EQ(set.home, "/home/someone");

  // With all four unset, only the password database is left for user and home.
  for (const char* name : kNames) ::unsetenv(name);
  LogDirSearch unset = log_dir_search_of_process();
  EXPECT_EQ(unset.local_app_data, std::nullopt);
  EXPECT_EQ(unset.wine_prefix, std::nullopt);
  EXPECT_EQ(unset.user, account->pw_name);
  EXPECT_EQ(unset.home, account->pw_dir);
}

// --- find_power_log ----------------------------------------------------------------------------

TEST(FindPowerLogTest, PicksThePowerLogOfTheGreatestFolderHoldingOne) {
  // Each case builds folders, empty files and folder links under a fresh root and names the
  // Power.log find_power_log should return, or none.
  struct Case {
    const char* name;
    std::vector<std::string> dirs;   // relative to the test root; the Logs dir is "Logs"
    std::vector<std::string> files;  // likewise
    // A link's target is relative to the link's own folder, so Logs/b uses ../elsewhere to reach
    // root/elsewhere.
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::optional<std::string> expected;
  };
  // The cases show the rule: among the entries of Logs that resolve to folders, the greatest name
  // holding any entry named Power.log wins. Names compare as code points, upper case before lower.
  // A Power.log directly in Logs or beside it never counts, and dangling links and files named
  // like folders are skipped.
  const Case cases[] = {
      {"Logs missing", {}, {}, {}, std::nullopt},
      {"Logs is a file", {}, {"Logs"}, {}, std::nullopt},
      {"Logs empty", {"Logs"}, {}, {}, std::nullopt},
      {"Power.log directly in Logs or beside it",
       {"Logs/a"},
       {"Logs/Power.log", "Power.log", "Logs/a/Other.log"},
       {},
       std::nullopt},
      {"upper case sorts before lower case",
       {"Logs/B", "Logs/a"},
       {"Logs/B/Power.log", "Logs/a/Power.log"},
       {},
       "Logs/a/Power.log"},
      {"only the smallest of three holds one",
       {"Logs/Hearthstone_2024_01_01", "Logs/Hearthstone_2024_01_02", "Logs/Hearthstone_2024_01_03"},
       {"Logs/Hearthstone_2024_01_01/Power.log"},
       {},
       "Logs/Hearthstone_2024_01_01/Power.log"},
      {"greatest without one, middle with one",
       {"Logs/1", "Logs/2", "Logs/3"},
       {"Logs/1/Power.log", "Logs/2/Power.log"},
       {},
       "Logs/2/Power.log"},
      {"names compare by code point, not as signed bytes",
       {"Logs/z", "Logs/\xc3\xa9t\xc3\xa9"},
       {"Logs/z/Power.log", "Logs/\xc3\xa9t\xc3\xa9/Power.log"},
       {},
       "Logs/\xc3\xa9t\xc3\xa9/Power.log"},
      {"a link to a folder counts as a folder",
       {"Logs/a", "elsewhere"},
       {"Logs/a/Power.log", "elsewhere/Power.log"},
       {{"Logs/b", "../elsewhere"}},
       "Logs/b/Power.log"},
      {"a dangling link is skipped",
       {"Logs/a"},
       {"Logs/a/Power.log"},
       {{"Logs/b", "../missing"}},
       "Logs/a/Power.log"},
      {"a file named like a folder is skipped", {"Logs/a"}, {"Logs/a/Power.log", "Logs/b"}, {},
       "Logs/a/Power.log"},
      {"any kind of file named Power.log counts",
       {"Logs/a", "Logs/b/Power.log"},
       {"Logs/a/Power.log"},
       {},
       "Logs/b/Power.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& dir : c.dirs) fs::create_directories(root.path() / dir);
    for (const auto& file : c.files) append(root.path() / file, "");
    for (const auto& [link, target] : c.links) {
      // create_directory_symlink does not need its target to exist, which lets the dangling-link
      // case point at a missing folder.
      fs::create_directory_symlink(target, root.path() / link);
    }
    // The argument is the Logs folder itself; Logs may be missing or a file, and then nothing is
    // found.
    std::optional<fs::path> found = find_power_log(root.path() / "Logs");
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, root.path() / *c.expected);
    } else {
      // gtest evaluates the streamed message only when the check fails, that is when found holds a
      // value, so the dereference shows which path came back.
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
}

// list_subdirectories appends to what `out` already holds, keeps folders and links to folders,
// leaves out files and does not descend into nested folders.
TEST(FindPowerLogTest, ListsSubdirectoriesOnly) {
  TempDir root;
  fs::create_directories(root.path() / "one");
  fs::create_directories(root.path() / "two/nested");
  append(root.path() / "file.log", "");
  // A relative target resolves against the link's folder, so "link" points at root/two.
  fs::create_directory_symlink("two", root.path() / "link");
  // The test opens the DIR and closes it after the call itself.
  DIR* dir = ::opendir(root.path().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<fs::path> out{"kept"};
  list_subdirectories(dir, root.path(), out);
  ::closedir(dir);
  // readdir gives no fixed order, so only the appended part is sorted; "kept" staying first shows
  // the earlier entry was left in place.
  std::sort(out.begin() + 1, out.end());
  EXPECT_EQ(out, (std::vector<fs::path>{"kept", root.path() / "link", root.path() / "one",
                                        root.path() / "two"}));
}

// --- PowerLogSearch -------------------------------------------------------------------------

// Sets the folder's modification time `age` seconds back from now.
void set_folder_age(const fs::path& folder, int age) {
  // Index 0 is the access time and index 1 the modification time; both get the same value.
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // Only whole seconds are taken off; the nanoseconds stay as the clock gave them.
  times[0].tv_sec -= age;
  times[1] = times[0];
  // An ASSERT in a void helper ends only this helper on failure, and the calling test carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << folder;
}

// Logs starts with s0..s3, logs only in s1 and s2, and the folder made 60 seconds old so its time
// counts as settled; after one listing each case changes something and checks the next find.
// Changes inside session folders leave the Logs folder's time alone and are seen without listing
// again. Adding or removing a session folder, or swapping the folder behind the name, makes a new
// listing; a missing Logs makes none and finds nothing.
TEST(PowerLogSearchTest, ListsTheLogsFolderAgainOnlyWhenItChanged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& logs)> change;
    bool listed_again;
    const char* found;  // the session folder of the Power.log found; "" for none
  };
  const Case cases[] = {
      {"nothing changed", [](const fs::path&) {}, false, "s2"},
      {"a Power.log appears in the newest folder",
       [](const fs::path& logs) { append(logs / "s3/Power.log", kNoEvent); }, false, "s3"},
      {"a Power.log appears in a folder older than the one found",
       [](const fs::path& logs) { append(logs / "s0/Power.log", kNoEvent); }, false, "s2"},
      {"the game writes to a log", [](const fs::path& logs) { append(logs / "s2/Power.log", kNoEvent); },
       false, "s2"},
      {"a new session folder with its log",
       [](const fs::path& logs) { append(logs / "s4/Power.log", kNoEvent); }, true, "s4"},
      {"the folder found is removed", [](const fs::path& logs) { fs::remove_all(logs / "s2"); }, true,
       "s1"},
      {"the log found is removed, its folder kept",
       [](const fs::path& logs) { fs::remove(logs / "s2/Power.log"); }, false, "s1"},
      {"another folder behind the name, with the same time",
       [](const fs::path& logs) {
         // The old folder's time is taken before the move and given to the new one, so only the
         // folder's identity tells them apart.
         const auto time = fs::last_write_time(logs);
         fs::rename(logs, logs.parent_path() / "Old");
         append(logs / "t1/Power.log", kNoEvent);
         fs::last_write_time(logs, time);
       },
       true, "t1"},
      {"the folder is gone", [](const fs::path& logs) { fs::rename(logs, logs.parent_path() / "Old"); },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path logs = tmp.path() / "Logs";
    // s0 and s3 start empty, so cases can add a log to one folder older and one newer than s2.
    for (const char* folder : {"s0", "s3"}) fs::create_directories(logs / folder);
    for (const char* folder : {"s1", "s2"}) append(logs / folder / "Power.log", kNoEvent);
    // Set last, since making the session folders updated the Logs folder's time.
    set_folder_age(logs, 60);
    PowerLogSearch search(logs);
    // s2 is the greatest folder holding a log; s3 is greater but empty.
    EXPECT_EQ(search.find(), logs / "s2/Power.log");
    EXPECT_EQ(search.find(), logs / "s2/Power.log");
    // A second find with nothing changed must not list again, so every case starts from exactly
    // one listing.
    ASSERT_EQ(search.listings(), 1u) << "listed again at rest";
    c.change(logs);
    const std::optional<fs::path> found = search.find();
    // An empty `found` stands for no log at all.
    EXPECT_EQ(found, *c.found == '\0' ? std::nullopt : std::optional(logs / c.found / "Power.log"));
    EXPECT_EQ(search.listings(), c.listed_again ? 2u : 1u);
  }
}

// A folder time younger than kSettled may still change within the same tick, so each find lists
// again; once the time is older than kSettled (passed here as seconds), one more listing is made
// and after that none.
TEST(PowerLogSearchTest, AListingWhileTheFolderTimeIsRecentIsMadeAgain) {
  TempDir tmp;
  const fs::path logs = tmp.path() / "Logs";
  append(logs / "s1/Power.log", kNoEvent);
  set_folder_age(logs, 0);
  PowerLogSearch search(logs);
  EXPECT_EQ(search.find(), logs / "s1/Power.log");
  EXPECT_EQ(search.find(), logs / "s1/Power.log");
  EXPECT_EQ(search.listings(), 2u) << "a folder changed within the same clock tick looks unchanged";
  set_folder_age(logs, PowerLogSearch::kSettled.count() + 1);
  EXPECT_EQ(search.find(), logs / "s1/Power.log");
  EXPECT_EQ(search.find(), logs / "s1/Power.log");
  EXPECT_EQ(search.listings(), 3u);
}

TEST(PowerLogSearchTest, ProbesOnlyTheNewestFoldersBetweenListings) {
  // Many session folders, none with a log yet: the log the game starts in the newest is found
  // without listing again; the search gives up on the oldest folders until the folder changes.
  TempDir tmp;
  const fs::path logs = tmp.path() / "Logs";
  // Four times kMaxProbes empty folders with zero-padded names, so name order is creation order.
  const std::size_t count = PowerLogSearch::kMaxProbes * 4;
  auto folder = [&](std::size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03zu", i);
    return logs / name;
  };
  for (std::size_t i = 0; i < count; ++i) fs::create_directories(folder(i));
  set_folder_age(logs, 60);
  PowerLogSearch search(logs);
  // The first find lists the folder and finds no log anywhere.
  EXPECT_EQ(search.find(), std::nullopt);
  append(folder(0) / "Power.log", kNoEvent);
  EXPECT_EQ(search.find(), std::nullopt) << "an old folder is not probed between listings";
  // The lowest folder still probed is kMaxProbes from the end; for a kMaxProbes of 8 the count
  // would be 32 and this folder s024, the lowest of s024..s031.
  append(folder(count - PowerLogSearch::kMaxProbes) / "Power.log", kNoEvent);
  EXPECT_EQ(search.find(), folder(count - PowerLogSearch::kMaxProbes) / "Power.log");
  EXPECT_EQ(search.listings(), 1u);
  // Removing a session folder changes the Logs folder's time, so the next find lists again and,
  // seeing every folder, reaches the old log in s000.
  fs::remove_all(folder(count - PowerLogSearch::kMaxProbes));
  EXPECT_EQ(search.find(), folder(0) / "Power.log");
  EXPECT_EQ(search.listings(), 2u);
}

// --- LineReader --------------------------------------------------------------------------------

TEST(WatchLineReaderTest, PassesCompleteLinesHoldsBackTheRestAndDropsOverlongLines) {
  // The cap counts the line feed: a line of kCap-1 bytes plus its feed passes, and one more byte
  // drops the line.
  constexpr std::size_t kCap = LineReader::kMaxLineBytes;
  // What a reader keeps between reads once a long line is gone; the cap is far above it.
  constexpr std::size_t kSmall = 64 * 1024;
  struct Step {
    std::string write;               // appended before the read
    std::vector<std::string> lines;  // the lines that read passes on
    // SIZE_MAX leaves the capacity unchecked for that step.
    std::size_t max_capacity = SIZE_MAX;  // of what the reader holds after the read
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // 20,000 bytes, which the case's name takes as longer than the reader's buffer, yet far below
  // the cap.
  const std::string long_line = std::string(20000, 'x') + "\n";
  // 8,192 bytes with the feed last, which the case's name places at the buffer's end.
  const std::string fills_buffer = std::string(8191, 'y') + "\n";
  // 10,000,000 bytes with no line feed, far above the cap, so the line these bytes start is
  // dropped whole.
  const std::string ten_mb(10 * 1000 * 1000, 'x');
  // In the 10 MB cases the held capacity stays at most kCap while the long line grows, then falls
  // to at most kSmall once its feed arrives; the dropped line's tail is not passed, only "next\n".
  const Case cases[] = {
      {"lines pass unchanged, CRLF included",
       {{"a\r\nb\n\n", {"a\r\n", "b\n", "\n"}}}},
      {"a piece without line feed waits for the rest",
       {{"ab", {}}, {"c", {}}, {"d\ne", {"abcd\n"}}, {"\r\n", {"e\r\n"}}}},
      {"a multi-byte character cut between reads",
       {{"caf\xc3", {}}, {"\xa9\n", {"caf\xc3\xa9\n"}}}},
      {"a piece ending in a lone lead byte is not checked yet", {{"ab\xc3", {}}, {"", {}}}},
      {"a line longer than the buffer", {{long_line, {long_line}}}},
      {"a line feed at the buffer's end", {{fills_buffer + "z\n", {fills_buffer, "z\n"}}}},
      {"nothing new", {{"", {}}, {"", {}}}},
      {"10 MB without a line feed, then its line feed and a line",
       {{ten_mb.substr(0, 3000000), {}, kCap},
        {ten_mb.substr(3000000), {}, kCap},
        {"tail of the long line\nnext\n", {"next\n"}, kSmall}}},
      {"10 MB and the line after it in one write", {{ten_mb + "\nnext\n", {"next\n"}, kSmall}}},
      {"a line of exactly the cap passes",
       {{std::string(kCap - 1, 'y') + "\nnext\n", {std::string(kCap - 1, 'y') + "\n", "next\n"}, kSmall}}},
      {"one byte more is dropped", {{std::string(kCap, 'y') + "\nnext\n", {"next\n"}, kSmall}}},
      {"a long line within the cap, written in pieces",
       {{std::string(600000, 'z'), {}, kCap},
        {std::string(300000, 'z') + "\n", {std::string(900000, 'z') + "\n"}, kSmall}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "Power.log";
    // The file exists, empty, before open, since opening a missing file is an error.
    append(file, "");
    LineReader reader;
    // open returns an error only on failure, so an empty optional means the file is open.
    ASSERT_FALSE(reader.open(file).has_value());
    for (const Step& step : c.steps) {
      append(file, step.write);
      std::vector<std::string> lines;
      // Each call reads what was appended since the last one and passes every complete line, line
      // feed included; a piece without a feed is held for the next call.
      const auto error = reader.read_lines([&](std::string_view line) { lines.emplace_back(line); });
      EXPECT_FALSE(error.has_value()) << error->message;
      EXPECT_EQ(lines, step.lines);
      EXPECT_LE(reader.held_capacity(), step.max_capacity);
    }
  }
}

TEST(WatchLineReaderTest, SkipsCompleteLinesThatAreNotUtf8AndReportsOncePerFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Power.log";
  // Three complete lines, the middle one not UTF-8: it is skipped, the others pass, and a single
  // report names the file on stderr.
  append(file, "ok\n" + std::string("bad \xff") + "\nlater\n");
  LineReader reader;
  ASSERT_FALSE(reader.open(file).has_value());
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  testing::internal::CaptureStderr();
  auto error = reader.read_lines(collect);
  const std::string first_report = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(error.has_value()) << error->message;
  EXPECT_EQ(lines, (std::vector<std::string>{"ok\n", "later\n"}));
  EXPECT_EQ(first_report, file.string() + ": skipping lines that are not valid UTF-8\n");

  // A cut character is no bad line until its line is complete; a second bad line says nothing.
  append(file, "caf\xc3");
  // The cut character is held until its line completes and then passes; the following line is bad,
  // but this file has already reported, so stderr stays empty.
  testing::internal::CaptureStderr();
  error = reader.read_lines(collect);
  append(file, "\xa9\n\xc3\x28\nend\n");
  error = reader.read_lines(collect);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"ok\n", "later\n", "caf\xc3\xa9\n", "end\n"}));

  // Each file reports its own first bad line.
  testing::internal::CaptureStderr();
  // Opening again counts as a new file and reads from its start, so the first bad line is met and
  // reported again.
  ASSERT_FALSE(reader.open(file).has_value());
  error = reader.read_lines([](std::string_view) {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), first_report);
}

// lost_its_file is true when the file at the path is shorter than what was read, is a different
// file, or was truncated and refilled; growing, an equal length, nothing read yet, or a missing
// file give false.
TEST(WatchLineReaderTest, NoticesATruncatedOrReplacedFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Power.log";
  const fs::path other = tmp.path() / "other.log";
  append(file, "one\ntwo\n");
  LineReader reader;
  ASSERT_FALSE(reader.open(file).has_value());
  EXPECT_FALSE(reader.lost_its_file(file)) << "nothing read yet";
  ASSERT_FALSE(reader.read_lines([](std::string_view) {}).has_value());
  EXPECT_FALSE(reader.lost_its_file(file)) << "read to its end";
  append(file, "three\n");
  EXPECT_FALSE(reader.lost_its_file(file)) << "grown";
  ASSERT_FALSE(reader.read_lines([](std::string_view) {}).has_value());
  // "one\ntwo\nthree\n" is 4+4+6 = 14 bytes, all read; 14 keeps the length, and 13 makes the file
  // shorter than what was read.
  fs::resize_file(file, 14);
  EXPECT_FALSE(reader.lost_its_file(file)) << "as long as what was read";
  fs::resize_file(file, 13);
  EXPECT_TRUE(reader.lost_its_file(file)) << "shorter than what was read";
  ASSERT_FALSE(reader.open(file).has_value());
  EXPECT_FALSE(reader.lost_its_file(file)) << "opened again";
  ASSERT_FALSE(reader.read_lines([](std::string_view) {}).has_value());
  fs::resize_file(file, 0);
  // After reading 13 bytes, the same file holds 14 different ones: longer than what was read, so
  // only its bytes show it was rewritten.
  append(file, "ONE\nTWO\nTHREE\n");
  EXPECT_TRUE(reader.lost_its_file(file)) << "truncated and written again, longer";
  ASSERT_FALSE(reader.open(file).has_value());
  append(other, "one\ntwo\n");
  // The rename puts a different file behind the path; it counts as lost though nothing of the
  // opened file was read.
  fs::rename(other, file);
  EXPECT_TRUE(reader.lost_its_file(file)) << "replaced";
  ASSERT_FALSE(reader.open(file).has_value());
  fs::remove(file);
  EXPECT_FALSE(reader.lost_its_file(file)) << "gone";
}

// A piece held without line feed from old.log must not prefix new.log's first line.
TEST(WatchLineReaderTest, ReopeningDropsTheHeldPiece) {
  TempDir tmp;
  append(tmp.path() / "old.log", "held without line feed");
  append(tmp.path() / "new.log", "new\n");
  LineReader reader;
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  ASSERT_FALSE(reader.open(tmp.path() / "old.log").has_value());
  ASSERT_FALSE(reader.read_lines(collect).has_value());
  ASSERT_FALSE(reader.open(tmp.path() / "new.log").has_value());
  ASSERT_FALSE(reader.read_lines(collect).has_value());
  EXPECT_EQ(lines, std::vector<std::string>{"new\n"});
}

// The message is the system's text for the code followed by " (os error N)".
TEST(WatchLineReaderTest, SystemErrorsCarryTheCodeAndItsText) {
  TempDir tmp;
  LineReader reader;
  auto error = reader.open(tmp.path() / "missing.log");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error->message, "No such file or directory (os error 2)");
  // A failed open leaves the reader closed.
  EXPECT_FALSE(reader.is_open());

  ASSERT_FALSE(reader.open(tmp.path()).has_value());  // a directory opens, but cannot be read
  error = reader.read_lines([](std::string_view) {});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "Is a directory (os error 21)");
}

// --- watch_power_log ---------------------------------------------------------------------------

TEST(WatchTest, ForwardsEachEventOnceInOrderAndQuietPollsCallNothing) {
  TempDir tmp;
  const fs::path logs = tmp.path() / "Logs";
  const fs::path power_log = logs / "Hearthstone_2024_05_01" / "Power.log";
  // Five games with no-event lines between them, all there before the loop starts, so the first
  // poll hands over all ten events.
  append(power_log, game(1) + kNoEvent + game(2) + game(3) + kNoEvent + game(4) + game(5));
  // Four steps make five polls: the existing events, a quiet poll, a poll after a line with no
  // event, the two new games, and a last quiet poll.
  const PollRun run = run_polls(logs, {
                                      nothing(),
                                      [&] { append(power_log, kNoEvent); },
                                      [&] { append(power_log, game(6) + game(7)); },
                                      nothing(),
                                  });
  EXPECT_EQ(run.error.message, "");
  EXPECT_EQ(run.polls, (Polls{
                           {"game_start", "anomaly 1", "game_start", "anomaly 2", "game_start",
                            "anomaly 3", "game_start", "anomaly 4", "game_start", "anomaly 5"},
                           {},
                           {},
                           {"game_start", "anomaly 6", "game_start", "anomaly 7"},
                           {},
                       }));
}

TEST(WatchTest, SwitchesToTheGreatestFolderAndReplaysEachFileWithAFreshParser) {
  TempDir tmp;
  const fs::path logs = tmp.path() / "Logs";
  fs::create_directories(logs / "Hearthstone_2024_05_02");
  fs::create_directories(logs / "Hearthstone_2024_05_03");
  const fs::path oldest = logs / "Hearthstone_2024_05_01" / "Power.log";
  const fs::path newest = logs / "Hearthstone_2024_05_03" / "Power.log";
  // Ends inside a game's opening block, where an anomaly line would count; a stale parser would
  // take the newest file's leading anomaly line (before its first game) as one.
  append(oldest, game(1));
  const std::string newest_text = anomaly_line("99") + game(3);
  // The loop first follows 01, the only folder with a log, then moves to 03 once its log appears.
  // It falls back to 01 when 03's log is removed, returns to 03 when it reappears, and keeps its
  // open file after Logs is moved away.
  const PollRun run = run_polls(
      logs, {
                [&] { append(newest, newest_text); },
                nothing(),
                [&] { fs::remove(newest); },
                [&] { append(oldest, anomaly_line("2")); },
                [&] { append(newest, newest_text); },
                // The search now finds nothing; the open file is still followed.
                [&] { fs::rename(logs, tmp.path() / "Moved"); },
                [&] { append(tmp.path() / "Moved/Hearthstone_2024_05_03/Power.log", game(4)); },
            });
  EXPECT_EQ(run.error.message, "");
  // Each switch reads the file from its start with a fresh parser: 03's leading anomaly 99 is
  // never counted, and the fallback replays 01 whole. The replay ends inside game 1's opening
  // block, so the next "anomaly 2" counts.
  EXPECT_EQ(run.polls, (Polls{
                           {"game_start", "anomaly 1"},
                           {"game_start", "anomaly 3"},
                           {},
                           {"game_start", "anomaly 1"},
                           {"anomaly 2"},
                           {"game_start", "anomaly 3"},
                           {},
                           {"game_start", "anomaly 4"},
                       }));
}

TEST(WatchTest, ATruncatedOrReplacedLogIsReadAgainFromItsStart) {
  // The old content ends inside a game's opening block with a line not yet complete: neither the
  // old parser nor the held piece may touch the new content, whose first line completes it.
  const std::string old_text = game(1) + "D 12:43:01.5108602 GameState.DebugPrintPower() -         "
                                         "tag=BACON_GLOBAL_ANOMALY_DBID value=12";
  // The new text starts with "34\n", which would turn the held "value=12" into 1234 if the piece
  // were kept; alone, "34" is no event.
  const std::string new_text = "34\n" + game(3);
  // The first two cases depend on the new content being shorter than what was read, so the size
  // alone shows it.
  ASSERT_LT(new_text.size(), old_text.size());
  struct Case {
    const char* name;
    std::function<void(const fs::path& power_log)> change;
  };
  const Case cases[] = {
      {"truncated and written again",
       [&](const fs::path& power_log) {
         fs::resize_file(power_log, 0);
         append(power_log, new_text);
       }},
      {"replaced by a shorter file",
       [&](const fs::path& power_log) {
         append(power_log.parent_path() / "next.log", new_text);
         fs::rename(power_log.parent_path() / "next.log", power_log);
       }},
      {"replaced by a longer file",
       [&](const fs::path& power_log) {
         append(power_log.parent_path() / "next.log", new_text + kNoEvent + kNoEvent + kNoEvent);
         fs::rename(power_log.parent_path() / "next.log", power_log);
       }},
      {"deleted and created again",
       [&](const fs::path& power_log) {
         fs::remove(power_log);
         append(power_log, new_text + kNoEvent + kNoEvent + kNoEvent);
       }},
      // The same file, longer than what was read: only its bytes tell.
      {"truncated and written again, longer",
       [&](const fs::path& power_log) {
         fs::resize_file(power_log, 0);
         append(power_log, new_text + kNoEvent + kNoEvent + kNoEvent);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path power_log = tmp.path() / "Logs" / "a" / "Power.log";
    append(power_log, old_text);
    // Two steps, three polls: the old game, the new content read from its start, then an appended
    // game.
    const PollRun run = run_polls(tmp.path() / "Logs", {[&] { c.change(power_log); },
                                                        [&] { append(power_log, game(4)); }});
    EXPECT_EQ(run.error.message, "");
    // anomaly 3 appears with no anomaly 12, 34 or 1234, so both the held piece and the old parser
    // were dropped.
    EXPECT_EQ(run.polls, (Polls{{"game_start", "anomaly 1"},
                                {"game_start", "anomaly 3"},
                                {"game_start", "anomaly 4"}}));
    // The new content was written while the loop followed: it is the game being played.
    EXPECT_EQ(run.caught_up, (std::vector<std::string>{"game_start", "anomaly 1"}));
  }
}

TEST(WatchTest, TellsWhichEventsWereReadWhileCatchingUp) {
  using Events = std::vector<std::string>;
  // The value's number lacks its last digit and line feed; a later "2\n" completes it as 12.
  const std::string partial_anomaly =
      "D 12:43:01.5108602 GameState.DebugPrintPower() -         tag=BACON_GLOBAL_ANOMALY_DBID value=1";
  struct Case {
    const char* name;
    std::map<std::string, std::string> at_start;  // session folder -> its Power.log
    std::vector<std::function<void(const fs::path& logs)>> steps;
    Polls polls;
    Events caught_up;
  };
  // What a log held when the loop first read it, or what a fallback replays, comes as not live;
  // what is appended afterwards, a log found later, and a line completed later are live.
  const Case cases[] = {
      {"what the log held at start is old, what is appended live",
       {{"s1", game(1) + game(2)}},
       {[](const fs::path& logs) { append(logs / "s1/Power.log", game(3)); }},
       {{"game_start", "anomaly 1", "game_start", "anomaly 2"}, {"game_start", "anomaly 3"}},
       {"game_start", "anomaly 1", "game_start", "anomaly 2"}},
      {"a line cut at start and completed later is live",
       {{"s1", game(1) + kCreateGame + partial_anomaly}},
       {[](const fs::path& logs) { append(logs / "s1/Power.log", "2\n"); }},
       {{"game_start", "anomaly 1", "game_start"}, {"anomaly 12"}},
       {"game_start", "anomaly 1", "game_start"}},
      {"a log that appears after polls that found none is live",
       {},
       {[](const fs::path& logs) { append(logs / "s1/Power.log", game(1)); }},
       {{}, {"game_start", "anomaly 1"}},
       {}},
      {"a newer session folder is live from its first line",
       {{"s1", game(1)}},
       {[](const fs::path& logs) { append(logs / "s2/Power.log", game(2)); }},
       {{"game_start", "anomaly 1"}, {"game_start", "anomaly 2"}},
       {"game_start", "anomaly 1"}},
      {"falling back to an older folder replays it as old",
       {{"s1", game(1)}, {"s2", game(2)}},
       {[](const fs::path& logs) { fs::remove_all(logs / "s2"); },
        [](const fs::path& logs) { append(logs / "s1/Power.log", game(3)); }},
       {{"game_start", "anomaly 2"}, {"game_start", "anomaly 1"}, {"game_start", "anomaly 3"}},
       {"game_start", "anomaly 2", "game_start", "anomaly 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path logs = tmp.path() / "Logs";
    fs::create_directories(logs);
    for (const auto& [folder, text] : c.at_start) append(logs / folder / "Power.log", text);
    std::vector<std::function<void()>> steps;
    // Each step is wrapped to receive this case's logs path; the captured step refers to an
    // element of c.steps, which outlives the run.
    for (const auto& step : c.steps) steps.push_back([&] { step(logs); });
    const PollRun run = run_polls(logs, steps);
    EXPECT_EQ(run.error.message, "");
    EXPECT_EQ(run.polls, c.polls);
    EXPECT_EQ(run.caught_up, c.caught_up);
  }
}

TEST(WatchTest, AnOverlongLineIsDroppedAndTheNextGameRead) {
  TempDir tmp;
  const fs::path power_log = tmp.path() / "Logs" / "a" / "Power.log";
  append(power_log, game(1));
  // Two appends of 4,000,000 NUL bytes before the line feed make one 8,000,000-byte line, which
  // the test's name takes as overlong.
  const std::string junk(4 * 1000 * 1000, '\0');
  const PollRun run = run_polls(tmp.path() / "Logs", {[&] { append(power_log, junk); },
                                                      [&] { append(power_log, junk + "\n" + game(2)); }});
  EXPECT_EQ(run.error.message, "");
  // The poll after the first junk hands over nothing; after the second, the dropped line gives
  // nothing and game 2 follows.
  EXPECT_EQ(run.polls, (Polls{{"game_start", "anomaly 1"}, {}, {"game_start", "anomaly 2"}}));
}

TEST(WatchTest, LinesAreNeverCutInTwo) {
  struct Case {
    const char* name;
    std::string first;   // in the file before the first poll
    std::string second;  // appended after two polls
    Polls expected;
  };
  const std::string game_over = game_over_line("\xc3\x89lise Starseeker");
  // One byte past where the multi-byte character starts, so the first part ends inside it.
  const std::size_t cut_in_e = game_over.find("\xc3\x89") + 1;
  // Just before GAMEOVER, so the first part ends in a value that is not yet the game's end.
  const std::size_t cut_in_value = game_over.find("GAMEOVER");
  const Case cases[] = {
      {"a number cut in the middle",
       kCreateGame + "D 12:43:01.5108602 GameState.DebugPrintPower() -         "
                     "tag=BACON_GLOBAL_ANOMALY_DBID value=12",
       "34\n",
       {{"game_start"}, {}, {"anomaly 1234"}}},
      {"a value cut in the middle",
       game(1) + game_over.substr(0, cut_in_value),
       game_over.substr(cut_in_value),
       {{"game_start", "anomaly 1"}, {}, {"game_over"}}},
      {"a multi-byte character cut in the middle",
       game(1) + game_over.substr(0, cut_in_e),
       game_over.substr(cut_in_e) + game(2),
       {{"game_start", "anomaly 1"}, {}, {"game_over", "game_start", "anomaly 2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path power_log = tmp.path() / "Logs" / "a" / "Power.log";
    append(power_log, c.first);
    // The first part is read, a quiet poll follows, then the rest arrives: events of the cut line
    // appear only in the third poll, e.g. "value=12" plus "34\n" gives anomaly 1234.
    const PollRun run = run_polls(tmp.path() / "Logs", {nothing(), [&] { append(power_log, c.second); }});
    EXPECT_EQ(run.error.message, "");
    EXPECT_EQ(run.polls, c.expected);
  }
}

// Every line ends in CR LF; each must reach the parser whole, CR included, and still give 42 and
// the game over.
TEST(WatchTest, CrlfLinesReachTheParserWhole) {
  TempDir tmp;
  const fs::path power_log = tmp.path() / "Logs" / "a" / "Power.log";
  std::string create_game = kCreateGame;
  // The CR goes right before kCreateGame's final line feed.
  create_game.insert(create_game.size() - 1, "\r");
  append(power_log, create_game + anomaly_line("42", "\r\n") + game_over_line("Galakrond", "\r\n"));
  const PollRun run = run_polls(tmp.path() / "Logs", {});
  EXPECT_EQ(run.error.message, "");
  EXPECT_EQ(run.polls, (Polls{{"game_start", "anomaly 42", "game_over"}}));
}

TEST(WatchTest, SkipsALineThatIsNotUtf8AndKeepsFollowing) {
  TempDir tmp;
  const fs::path power_log = tmp.path() / "Logs" / "a" / "Power.log";
  append(power_log, game(1));
  testing::internal::CaptureStderr();
  // Two bad lines in different polls: each is skipped, the games around them still arrive, and the
  // file reports once in all.
  const PollRun run = run_polls(tmp.path() / "Logs",
                                {[&] { append(power_log, game(2) + "D 12:43:02.0 \xff\n" + game(3)); },
                                 [&] { append(power_log, "D 12:43:02.0 GameState.DebugPrintPower() - \xc0\xaf\n" + game(4)); }});
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.error.message, "");
  EXPECT_EQ(run.polls, (Polls{{"game_start", "anomaly 1"},
                              {"game_start", "anomaly 2", "game_start", "anomaly 3"},
                              {"game_start", "anomaly 4"}}));
  EXPECT_EQ(report, power_log.string() + ": skipping lines that are not valid UTF-8\n");
}

TEST(WatchTest, EndsWithTheSystemErrorWhenTheChosenLogCannotBeOpenedOrRead) {
  {
    SCOPED_TRACE("open fails");
    TempDir tmp;
    // stat finds an entry named Power.log in a session folder, so the search picks the socket and
    // open then fails with ENXIO.
    const int socket_fd = bind_socket(tmp.path() / "Logs" / "a" / "Power.log");
    const PollRun run = run_polls(tmp.path() / "Logs", {nothing()});
    ::close(socket_fd);
    EXPECT_EQ(run.error.code, std::error_code(ENXIO, std::system_category()));
    EXPECT_EQ(run.error.message, "No such device or address (os error 6)");
    // A single empty bucket: the loop ended with the error before asking the stop callback, so the
    // step never ran.
    EXPECT_EQ(run.polls, Polls{{}});
  }
  {
    SCOPED_TRACE("read fails");
    TempDir tmp;
    // A folder named Power.log counts as the session log, opens, and then fails to read with
    // EISDIR.
    fs::create_directories(tmp.path() / "Logs" / "a" / "Power.log");
    const PollRun run = run_polls(tmp.path() / "Logs", {nothing()});
    EXPECT_EQ(run.error.code, std::error_code(EISDIR, std::system_category()));
    EXPECT_EQ(run.error.message, "Is a directory (os error 21)");
  }
}

// None of the three setups offers a session log; the loop keeps polling without error until one
// appears.
TEST(WatchTest, WaitsWithoutErrorUntilAPowerLogAppears) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& logs)> prepare;
  };
  const Case cases[] = {
      {"Logs missing", [](const fs::path&) {}},
      {"Logs is a file", [](const fs::path& logs) { append(logs, ""); }},
      {"Power.log only directly in Logs", [](const fs::path& logs) { append(logs / "Power.log", game(9)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path logs = tmp.path() / "Logs";
    c.prepare(logs);
    // Two steps, three polls: two empty polls, then the log made in a session folder is read from
    // its start.
    const PollRun run = run_polls(logs, {nothing(), [&] {
                                       std::error_code not_a_file;
                                       // In the third case Logs is a non-empty folder, which
                                       // remove leaves in place, reporting through not_a_file
                                       // instead of throwing; its game 9 never appears.
                                       fs::remove(logs, not_a_file);  // only a file or nothing
                                       append(logs / "a" / "Power.log", game(1));
                                     }});
    EXPECT_EQ(run.error.message, "");
    EXPECT_EQ(run.polls, (Polls{{}, {}, {"game_start", "anomaly 1"}}));
  }
}

// The loop on its own thread, as the application runs it: a writer appends while it polls, and
// the stop request ends it cleanly.
TEST(WatchTest, FollowsAConcurrentWriterAndStopsOnRequest) {
  TempDir tmp;
  const fs::path logs = tmp.path() / "Logs";
  const fs::path power_log = logs / "a" / "Power.log";
  // Guards seen, which the watcher thread fills and this thread reads.
  std::mutex mutex;
  std::vector<std::string> seen;
  // Read by the stop callback on the watcher thread after each poll.
  std::atomic<bool> stop{false};
  // Lets wait_for_count give up when the loop ends early instead of waiting forever.
  std::atomic<bool> finished{false};
  // Starts non-empty so the final check fails unless watch_power_log's result was written; join
  // orders that write before the check.
  WatchError error{{}, "not returned"};
  std::thread watcher([&] {
    error = watch_power_log(
        logs,
        [&](const GameEvent& event, bool) {
          std::lock_guard lock(mutex);
          seen.push_back(describe(event));
        },
        std::chrono::milliseconds(5), [&] { return stop.load(); });
    finished = true;
  });
  const auto wait_for_count = [&](std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= count || finished) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::vector<std::string> expected;
  for (int n = 1; n <= 20; ++n) {
    // Every game's lines are written in small pieces, so polls land between them.
    const std::string text = game(n) + kNoEvent;
    // Pieces of 37 bytes, so a poll can land inside a line and must hold the piece.
    for (std::size_t pos = 0; pos < text.size(); pos += 37) append(power_log, text.substr(pos, 37));
    expected.insert(expected.end(), {"game_start", "anomaly " + std::to_string(n)});
    // Every fifth game the writer waits until the watcher has seen every event so far before
    // writing on.
    if (n % 5 == 0) wait_for_count(expected.size());
  }
  wait_for_count(expected.size());
  // Set only after every expected event was seen, so stopping cannot lose one.
  stop = true;
  watcher.join();
  EXPECT_EQ(error.message, "");
  EXPECT_EQ(seen, expected);
}

// The real logs, followed in one poll, give exactly the events of their lines fed one by one.
TEST(WatchTest, RealLogsGiveTheEventsOfTheirLines) {
  const fs::path logs = testing_support::real_logs_dir();
  // Fails the test when no folder of real logs exists.
  ASSERT_TRUE(fs::is_directory(logs)) << "no folder of real logs at " << logs;
  std::vector<fs::path> samples;
  for (const auto& entry : fs::directory_iterator(logs)) {
    // Only files ending in .log are samples.
    if (entry.path().extension() == ".log") samples.push_back(entry.path());
  }
  ASSERT_FALSE(samples.empty());
  for (const fs::path& sample : samples) {
    SCOPED_TRACE(sample.filename().string());
    const std::string text = read_all(sample);
    Parser direct;
    // Every complete line, line feed included, goes to a fresh Parser; a last piece without a line
    // feed is not fed.
    for (std::size_t pos = 0, feed; (feed = text.find('\n', pos)) != std::string::npos;
         pos = feed + 1) {
      direct.process_line(std::string_view(text).substr(pos, feed + 1 - pos));
    }
    TempDir tmp;
    fs::create_directories(tmp.path() / "Logs" / "a");
    // A link named Power.log in a session folder lets the loop follow the sample without a copy.
    fs::create_symlink(sample, tmp.path() / "Logs" / "a" / "Power.log");
    std::vector<GameEvent> followed;
    // The stop callback returns true at once, so a single poll reads the whole sample.
    const WatchError error = watch_power_log(
        tmp.path() / "Logs", [&](const GameEvent& event, bool) { followed.push_back(event); },
        std::chrono::milliseconds(1), [] { return true; });
    EXPECT_EQ(error.message, "");
    // Compares the two event lists whole; on failure only their sizes are printed.
    EXPECT_TRUE(followed == direct.events()) << followed.size() << " vs " << direct.events().size();
  }
}

}  // namespace
}  // namespace qlm::parser
