/*
 * Tests switching the game's Power log on through log.config. merge_power_section is pure text in,
 * text out: it returns the rewritten file, or nullopt when nothing needs writing. game_local_dir
 * maps a chosen Logs folder to the folder that holds log.config. ensure_power_logging works on a
 * real folder inside a TempDir and reports an Outcome. The file tests check side effects with
 * read_all, stat and sorted directory listings: permissions kept, no stray files, the same inode
 * when nothing changes, and nothing touched when log.config is a link, FIFO, folder or oversized
 * file.
 */
#include "parser/log_config.h"
#include "parser/tests/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;
using testing_support::read_all;
using testing_support::TempDir;

// The exact section the merge is expected to write: five keys in this order, with LF endings. It
// serves both as expected output and as already-correct input.
const std::string kPower =
    "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n";

TEST(MergePowerSection, AsksForThePowerLogAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // none: already right, nothing to write
  };
  // Rules the rows pin down. Section names, keys and true/false values match without regard to
  // case, and blanks around keys and '=' are ignored. A missing section is appended after a blank
  // line. Missing keys go at the end of the last [Power] section, before the blank line that
  // closes it. Wrong values are rewritten in place, and comments and other sections stay. Added
  // lines use the file's CRLF endings. An unterminated last line is ended first. A leading
  // byte-order mark stays, and the header behind it is still found.
  const Case cases[] = {
      {"empty file", "", kPower},
      {"already right", kPower, std::nullopt},
      {"already right, other spelling and spaces",
       "[power]\n loglevel = 1\nFilePrinting= True\nConsolePrinting =FALSE\nScreenPrinting=false\nVerbose=TRUE\n",
       std::nullopt},
      {"other sections only: a new section at the end, after a blank line",
       "[Zone]\nLogLevel=1\nFilePrinting=true\n",
       "[Zone]\nLogLevel=1\nFilePrinting=true\n\n" + kPower},
      {"other values rewritten in place, comments and others kept",
       "; mine\n[Power]\nLogLevel=0\n# keep\nFilePrinting=false\nConsolePrinting=true\nScreenPrinting=false\n"
       "Verbose=false\n[Zone]\nLogLevel=0\n",
       "; mine\n[Power]\nLogLevel=1\n# keep\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\n"
       "Verbose=true\n[Zone]\nLogLevel=0\n"},
      {"missing keys join the section, before the blank line that ends it",
       "[Power]\nLogLevel=1\n\n[Zone]\nVerbose=false\n",
       "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n\n"
       "[Zone]\nVerbose=false\n"},
      {"duplicate sections: every wrong value mended, missing keys in the last",
       "[Power]\nLogLevel=0\n[Zone]\nA=1\n[Power]\nVerbose=false\n",
       "[Power]\nLogLevel=1\n[Zone]\nA=1\n[Power]\nVerbose=true\nFilePrinting=true\nConsolePrinting=false\n"
       "ScreenPrinting=false\n"},
      {"CRLF kept, new lines in CRLF", "[Zone]\r\nLogLevel=1\r\n",
       "[Zone]\r\nLogLevel=1\r\n\r\n[Power]\r\nLogLevel=1\r\nFilePrinting=true\r\nConsolePrinting=false\r\n"
       "ScreenPrinting=false\r\nVerbose=true\r\n"},
      {"no final newline in the section: the last line is ended first",
       "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false",
       "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n"},
      {"no final newline, other section", "[Zone]\nLogLevel=1", "[Zone]\nLogLevel=1\n\n" + kPower},
      {"byte-order mark kept, header behind it recognised", "\xEF\xBB\xBF[Power]\nLogLevel=0\n",
       "\xEF\xBB\xBF[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\n"
       "Verbose=true\n"},
      {"a wrong value with a CRLF keeps its CRLF", "[Power]\r\nLogLevel=0\r\n",
       "[Power]\r\nLogLevel=1\r\nFilePrinting=true\r\nConsolePrinting=false\r\nScreenPrinting=false\r\n"
       "Verbose=true\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_power_section(c.in);
    EXPECT_EQ(merged, c.out);
    if (merged) {
      // Merging the merged text again must find nothing to change; otherwise every run would
      // rewrite the file.
      EXPECT_EQ(merge_power_section(*merged), std::nullopt) << "a merge is final";
    }
  }
}

// A path ending in Logs, with or without a trailing slash, maps to its parent. A Logs folder
// inside a Program Files install under a prefix maps to that prefix's per-user AppData Local
// folder for search.user. With the user cleared, that case gives nullopt, and so does a path that
// is no Logs folder.
TEST(GameLocalDir, FollowsTheLogsFolderChosen) {
  LogDirSearch search;
  search.user = "player";
  const fs::path prefix = "/home/p/.wine";
  EXPECT_EQ(game_local_dir(search, "/apps/local/Blizzard/Hearthstone/Logs"),
            fs::path("/apps/local/Blizzard/Hearthstone"));
  EXPECT_EQ(game_local_dir(search, prefix / "drive_c/users/player/AppData/Local/Blizzard/Hearthstone/Logs/"),
            prefix / "drive_c/users/player/AppData/Local/Blizzard/Hearthstone");
  EXPECT_EQ(game_local_dir(search, prefix / "drive_c/Program Files (x86)/Hearthstone/Logs"),
            prefix / "drive_c/users/player/AppData/Local/Blizzard/Hearthstone");
  search.user.clear();
  EXPECT_EQ(game_local_dir(search, prefix / "drive_c/Program Files (x86)/Hearthstone/Logs"), std::nullopt);
  EXPECT_EQ(game_local_dir(search, "/somewhere/else"), std::nullopt);
}

// Truncates and writes raw bytes at a full path, unlike TempDir::write, which takes a name inside
// its folder.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted, so that comparing two listings does not depend on the order directory iteration returns.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

using Outcome = LogConfigResult::Outcome;

// The steps share one folder and run in order; each relies on the file state the step before left
// behind.
TEST(EnsurePowerLogging, WritesOnlyWhatIsNeededAndOnlyWhereItMay) {
  TempDir tmp;
  const fs::path game = tmp.path() / "Hearthstone";

  // The game never ran here: its folder is not created.
  EXPECT_EQ(ensure_power_logging(game).outcome, Outcome::kNoGameFolder);
  // kNoGameFolder must leave the folder uncreated, so that a game that never ran does not get one.
  EXPECT_FALSE(fs::exists(game));

  fs::create_directory(game);
  // No file yet: one is created with the section alone.
  auto result = ensure_power_logging(game);
  EXPECT_EQ(result.outcome, Outcome::kSwitchedOn);
  EXPECT_EQ(result.file, game / "log.config");
  EXPECT_EQ(read_all(game / "log.config"), kPower);

  // The user's other sections and permissions are kept; no temporary file stays behind.
  write(game / "log.config", "[Zone]\r\nLogLevel=1\r\n");
  ::chmod((game / "log.config").c_str(), 0600);
  EXPECT_EQ(ensure_power_logging(game).outcome, Outcome::kSwitchedOn);
  // The expected text comes from merge_power_section itself, so this step checks the file handling
  // rather than the merge rules.
  EXPECT_EQ(read_all(game / "log.config"), *merge_power_section("[Zone]\r\nLogLevel=1\r\n"));
  struct stat st;
  ASSERT_EQ(::stat((game / "log.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only log.config may remain, so any temporary file used while writing must be gone.
  EXPECT_EQ(names_in(game), std::vector<std::string>{"log.config"});

  // Already right: the very same file stays (not even rewritten).
  const ino_t before = st.st_ino;
  EXPECT_EQ(ensure_power_logging(game).outcome, Outcome::kAlreadyOn);
  ASSERT_EQ(::stat((game / "log.config").c_str(), &st), 0);
  // An unchanged inode shows the file was not replaced by a new one when kAlreadyOn was reported.
  EXPECT_EQ(st.st_ino, before);
}

// Each case prepares an unusable log.config in a fresh TempDir and expects kLeftAlone with a
// non-empty reason and an unchanged listing. For the symlink, the file outside the folder must
// keep its content.
TEST(EnsurePowerLogging, LeavesAloneWhatItCannotUseSafely) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& outside)> make;
  };
  const Case cases[] = {
      {"a link to a file outside the folder",
       [](const fs::path& game, const fs::path& outside) {
         write(outside, "[Zone]\n");
         // The link's target lies outside the game folder, so any write through it would reach a
         // file the function must not touch.
         fs::create_symlink(outside, game / "log.config");
       }},
      {"a FIFO", [](const fs::path& game, const fs::path&) {
         // An ASSERT inside the lambda returns only from the lambda, so a failed mkfifo is
         // reported but the loop goes on.
         ASSERT_EQ(::mkfifo((game / "log.config").c_str(), 0600), 0);
       }},
      {"a folder", [](const fs::path& game, const fs::path&) { fs::create_directory(game / "log.config"); }},
      {"an oversized file", [](const fs::path& game, const fs::path&) {
         // One byte over kMaxLogConfigBytes must be refused.
         write(game / "log.config", std::string(kMaxLogConfigBytes + 1, ';'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path game = tmp.path() / "Hearthstone";
    fs::create_directory(game);
    const fs::path outside = tmp.path() / "outside.txt";
    c.make(game, outside);
    const auto before = names_in(game);
    const LogConfigResult result = ensure_power_logging(game);
    EXPECT_EQ(result.outcome, Outcome::kLeftAlone);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(names_in(game), before);
    // Only the symlink case creates the outside file; the other cases skip this check.
    if (fs::exists(outside)) {
      EXPECT_EQ(read_all(outside), "[Zone]\n");
    }
  }
}

}  // namespace
}  // namespace qlm::parser
