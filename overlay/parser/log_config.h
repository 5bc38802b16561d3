// Switching on the game's Power log. The game writes Power.log only when the log.config in its
// local folder asks for it; a player who never edits that file would see an overlay that never
// wakes up, so the program makes sure the file asks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "parser/watch.h"

namespace qlm::parser {

// `text` (a log.config) with its [Power] section asking for what the reader needs: LogLevel=1,
// FilePrinting=true, ConsolePrinting=false, ScreenPrinting=false, Verbose=true. Every other
// section, key, comment, byte-order mark and line ending stays as it was; a wrong value is
// rewritten in every [Power] section that has the key, a missing key is added to the last [Power]
// section (a new one at the end when there is none), with the file's own line ending. None when
// `text` already asks for all of it.
std::optional<std::string> merge_power_section(std::string_view text);

// The game's local folder ("…/AppData/Local/Blizzard/Hearthstone", which holds log.config) that
// goes with the Logs folder `logs_dir` chosen by log_dir(search): the Logs folder's parent when it
// is such a folder, the user's one in the same prefix when `logs_dir` is a prefix's Program Files
// one. None when it cannot be told (a Program Files folder and no user name).
std::optional<std::filesystem::path> game_local_dir(const LogDirSearch& search,
                                                    const std::filesystem::path& logs_dir);

struct LogConfigResult {
  enum class Outcome {
    kAlreadyOn,     // the file already asked for the log: nothing written
    kSwitchedOn,    // the file was written; the game starts its log at its next start
    kNoGameFolder,  // the game's local folder does not exist (the game never ran here)
    kLeftAlone,     // the file could not be used safely; `reason` says why
  };
  Outcome outcome;
  std::filesystem::path file;  // the log.config concerned
  std::string reason;          // for kLeftAlone
};

// Files larger than this are no log.config the game wrote: left alone.
inline constexpr std::size_t kMaxLogConfigBytes = 256 * 1024;

// Makes `game_dir`/log.config ask for the Power log (merge_power_section), replacing it
// atomically (a new file beside it, then a rename; the old file's permissions kept). Never
// creates `game_dir`, never follows a link at the file's name, and leaves alone a file that is
// not a regular file, cannot be read or is larger than kMaxLogConfigBytes.
LogConfigResult ensure_power_logging(const std::filesystem::path& game_dir);

}  // namespace qlm::parser
