// Finding the game's Power.log and following it.
#pragma once

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "parser/src/lib/game_event.h"

namespace qlm::parser {

// The game's Logs directory, chosen once: $LOCALAPPDATA/Blizzard/Hearthstone/Logs (or the fixed
// default when unset or not UTF-8) if it exists, else the fixed Program Files path if that exists,
// else the first. Never fails.
std::filesystem::path log_dir();

// The Power.log of the last-sorting subfolder of `logs_dir` that holds one, or none.
std::optional<std::filesystem::path> find_power_log(const std::filesystem::path& logs_dir);

// Appends every subdirectory (links followed) of the open listing `dir` to `out`, as `parent/name`.
void list_subdirectories(DIR* dir, const std::filesystem::path& parent,
                         std::vector<std::filesystem::path>& out);

// Why the follow loop stopped: a system error, or "stream did not contain valid UTF-8".
struct WatchError {
  std::error_code code;  // empty for the UTF-8 error
  std::string message;   // display text
};

using EventCallback = std::function<void(const GameEvent&)>;

// Follows the Power.log of `logs_dir` forever, polling every `poll_interval`, and calls `on_event`
// on this thread for every new event, once each and in order. Returns only on an error.
// `should_stop`, when given, is checked after each poll; returning true ends the loop with an
// empty error (for tests and shutdown).
WatchError watch_power_log(const std::filesystem::path& logs_dir, const EventCallback& on_event,
                           std::chrono::milliseconds poll_interval = std::chrono::milliseconds(250),
                           const std::function<bool()>& should_stop = {});

}  // namespace qlm::parser
