/*
 * Checks how LogState follows the polling loop and how it is reported. observe_poll takes one
 * poll's Following report, the clock and a folder check, updates the state and returns whether
 * pages must be told. log_state_kind names the resulting state. log_state_json turns the state
 * into the object the settings view reads, with null for unset fields and for log.config outcomes
 * that need no mention.
 */
#include "events/log_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlm_overlay {
namespace {

using qlm::parser::Following;
using Outcome = qlm::parser::LogConfigResult::Outcome;

TEST(LogStateTest, FollowsThePollsOfTheLoop) {
  // Each step: one poll's report, the clock, whether the Logs folder exists; then what the state
  // says and whether the pages are told.
  struct Step {
    const char* name;
    Following following;
    std::int64_t now;
    bool dir_exists;
    std::string kind;
    bool told;
    std::optional<std::int64_t> grew_at;
  };
  // Pages are told when the kind changes or a different file starts being followed (s2), not when
  // the same file grows. grew_at keeps 5000 through "nothing new" because the size stays 50.
  const Step steps[] = {
      {"nothing where it looks", {}, 1000, false, "no_game_folder", false, std::nullopt},
      {"the game made its Logs folder", {}, 2000, true, "no_log_yet", true, std::nullopt},
      {"still no Power.log: nothing to tell", {}, 3000, true, "no_log_yet", false, std::nullopt},
      {"a Power.log opened", {"/l/s1/Power.log", 10}, 4000, true, "following", true, 4000},
      {"it grew: kept, not told", {"/l/s1/Power.log", 50}, 5000, true, "following", false, 5000},
      {"nothing new", {"/l/s1/Power.log", 50}, 6000, false, "following", false, 5000},
      {"a newer session's log", {"/l/s2/Power.log", 0}, 7000, true, "following", true, 7000},
  };
  LogState state;
  int dir_asked = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The lambda counts folder checks; only the first three steps, with no file followed, call it.
    const bool told = observe_poll(state, step.following, step.now, [&] {
      ++dir_asked;
      return step.dir_exists;
    });
    EXPECT_EQ(log_state_kind(state), step.kind);
    EXPECT_EQ(told, step.told);
    EXPECT_EQ(state.grew_at_ms, step.grew_at);
  }
  EXPECT_EQ(dir_asked, 3) << "the folder is looked at only while no file is followed";
}

TEST(LogStateTest, ItsJsonSaysWhatTheSettingsViewShows) {
  LogState state;
  // With neither a Power.log nor a stop set, the kind is "no_game_folder".
  state.logs_dir = "/p/Logs";
  EXPECT_EQ(log_state_json(state).dump(),
            R"({"kind":"no_game_folder","logs_dir":"/p/Logs","power_log":null,"grew_at":null,)"
            R"("log_config":null,"log_config_file":null,"log_config_reason":null,"error":null})");
  state.power_log = "/p/Logs/s/Power.log";
  state.grew_at_ms = 1700000000123;
  state.log_config = qlm::parser::LogConfigResult{Outcome::kSwitchedOn, "/p/log.config", ""};
  EXPECT_EQ(log_state_json(state).dump(),
            R"({"kind":"following","logs_dir":"/p/Logs","power_log":"/p/Logs/s/Power.log",)"
            R"("grew_at":1700000000123,"log_config":"switched_on","log_config_file":"/p/log.config",)"
            R"("log_config_reason":null,"error":null})");
  state.log_config = qlm::parser::LogConfigResult{Outcome::kLeftAlone, "/p/log.config", "a symbolic link"};
  // A stop message makes the kind "stopped" even though a Power.log is set.
  state.stopped = "Is a directory (os error 21)";
  const auto json = log_state_json(state);
  EXPECT_EQ(json["kind"], "stopped");
  EXPECT_EQ(json["log_config"], "left_alone");
  EXPECT_EQ(json["log_config_reason"], "a symbolic link");
  EXPECT_EQ(json["error"], "Is a directory (os error 21)");
  // Nothing to say about a file that was already right or a game folder that is not there.
  for (Outcome quiet : {Outcome::kAlreadyOn, Outcome::kNoGameFolder}) {
    // kAlreadyOn and kNoGameFolder both give null for the outcome and for the file path.
    state.log_config = qlm::parser::LogConfigResult{quiet, "/p/log.config", ""};
    EXPECT_EQ(log_state_json(state)["log_config"], nullptr);
    EXPECT_EQ(log_state_json(state)["log_config_file"], nullptr);
  }
}

}  // namespace
}  // namespace qlm_overlay
