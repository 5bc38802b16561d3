// What the user can be told about the game's log without a terminal: where the program looks for
// it, which Power.log it follows and when that last grew, what it did to the game's log.config,
// and whether reading stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "parser/log_config.h"
#include "parser/watch.h"

namespace qlm_overlay {

// Kept by the log-watcher thread (registered behind a lock), read by get_log_state.
struct LogState {
  std::filesystem::path logs_dir;
  bool logs_dir_exists = false;
  std::optional<std::filesystem::path> power_log;  // the one followed
  std::uint64_t read_to = 0;                       // of power_log
  std::optional<std::int64_t> grew_at_ms;          // Unix time of the last growth seen
  std::optional<qlm::parser::LogConfigResult> log_config;  // none: nothing said about it
  std::optional<std::string> stopped;              // the error that ended reading
};

// "following", "no_log_yet" (a Logs folder without a Power.log: the game has not started since
// its log was switched on), "no_game_folder" (no Logs folder where the program looks) or
// "stopped".
const char* log_state_kind(const LogState& state);

// Folds one poll of the follow loop into `state` at `now_ms`; `logs_dir_exists` is asked only
// while no file is followed. Returns true when the kind or the followed file changed (what the
// pages are told at once); a growth only moves grew_at_ms.
bool observe_poll(LogState& state, const qlm::parser::Following& following, std::int64_t now_ms,
                  const std::function<bool()>& logs_dir_exists);

// The reply of get_log_state and the payload of "qlm://log-state": kind, logs_dir, power_log,
// grew_at (Unix ms or null), log_config ("switched_on", "left_alone" or null), log_config_file,
// log_config_reason and error (each text or null).
nlohmann::ordered_json log_state_json(const LogState& state);

}  // namespace qlm_overlay
