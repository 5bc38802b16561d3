// Finding the game's Power.log and following it.
#pragma once

#include <dirent.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "parser/game_event.h"

namespace qlm::parser {

// What the search for the game's Logs directory reads, handed in so that the choice can be tried
// on any folders: values of the environment, the user's name and home folder.
struct LogDirSearch {
  std::optional<std::string> local_app_data;  // LOCALAPPDATA; counts only when valid UTF-8
  std::optional<std::string> wine_prefix;     // WINEPREFIX; empty counts as unset
  std::string user;                           // the account's name; may be empty
  std::filesystem::path home;                 // may be empty: then nothing under it is looked at
};

// The inputs of this process: LOCALAPPDATA, WINEPREFIX, $USER (else the password database's
// name for this account) and $HOME (else the password database's home).
LogDirSearch log_dir_search_of_process();

// The Wine prefixes where the game may live, in the order they are tried: $WINEPREFIX alone when
// set; else ~/.wine (listed even when missing), then the existing prefixes of Lutris (~/Games/*),
// Bottles (~/.local/share/bottles/bottles/*) and Bottles' Flatpak
// (~/.var/app/com.usebottles.bottles/data/bottles/bottles/*), each group in name order.
std::vector<std::filesystem::path> wine_prefixes(const LogDirSearch& search);

// The game's Logs directory, chosen once; it cannot fail.
// With LOCALAPPDATA valid: $LOCALAPPDATA/Blizzard/Hearthstone/Logs when it exists, else a
// prefix's "drive_c/Program Files (x86)/Hearthstone/Logs" when one exists.
// Without it, each prefix offers drive_c/users/<user>/AppData/Local/Blizzard/Hearthstone/Logs
// and its Program Files one, each when it exists. Of all the folders offered, in one prefix or
// several, the one written last wins (log_written_at; on a tie, the one offered first).
// When nothing exists, the folder the loop waits in: LOCALAPPDATA's, else the first prefix's user
// one (its Program Files one when the user is unknown; with no prefix at all, Windows' default
// "C:/Users/Default/AppData/Local/Blizzard/Hearthstone/Logs").
// "Exists" is a successful stat: links followed, a file counts too.
std::filesystem::path log_dir(const LogDirSearch& search);
// log_dir(log_dir_search_of_process()).
std::filesystem::path log_dir();

// When the game last wrote to `logs_dir`: the newest modification time of the folder itself and
// of the Power.log find_power_log picks in it. None when `logs_dir` cannot be stat'ed.
std::optional<std::filesystem::file_time_type> log_written_at(const std::filesystem::path& logs_dir);

// The Power.log of the last-sorting subfolder of `logs_dir` that holds one, or none.
std::optional<std::filesystem::path> find_power_log(const std::filesystem::path& logs_dir);

// Appends every subdirectory (links followed) of the open listing `dir` to `out`, as `parent/name`.
void list_subdirectories(DIR* dir, const std::filesystem::path& parent,
                         std::vector<std::filesystem::path>& out);

// Why the follow loop stopped: a system error (reading or opening the log).
struct WatchError {
  std::error_code code;
  std::string message;  // display text
};

// The display text of a system error code: "No such file or directory (os error 2)".
WatchError system_watch_error(int code);

// Reads a file that another process keeps appending to, from its start, in complete lines. A piece
// after the last line feed is held back until later reads complete it, so a line being written is
// never cut in two. Not copyable; owns the descriptor.
class LineReader {
 public:
  // No real line comes near this; a longer one is dropped whole, up to its line feed, so that a
  // file without line feeds cannot make the reader hold all of it.
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens `path` read-only at offset 0. On success the previous file is closed and its held piece
  // dropped; on failure the reader is left as it was and the error is returned.
  std::optional<WatchError> open(const std::filesystem::path& path);
  bool is_open() const { return fd_ >= 0; }

  // Whether reading on would mix two files: the open file is now shorter than what was read of it,
  // or `path` names another file than the open one. A missing `path` is no reason. Requires
  // is_open().
  bool lost_its_file(const std::filesystem::path& path) const;

  // Reads up to the file's current end and passes each complete line to `on_line`, unchanged
  // (line feed and any carriage return included); the view is valid only during the call. A line
  // that is not valid UTF-8 is skipped (the first one of a file is reported on standard error),
  // a line longer than kMaxLineBytes dropped. Returns only read errors. Requires is_open().
  std::optional<WatchError> read_lines(const std::function<void(std::string_view)>& on_line);

  // For a file that is complete: passes the held piece, if any, as its last line.
  void finish(const std::function<void(std::string_view)>& on_line);

  // What the held piece occupies; small again after any long line.
  std::size_t held_capacity() const { return line_.capacity(); }

 private:
  void pass(std::string_view line, const std::function<void(std::string_view)>& on_line);

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t read_bytes_ = 0;  // of the open file
  bool dropping_ = false;         // inside a line longer than the cap, up to its line feed
  bool reported_invalid_ = false;
  std::array<char, 8192> buffer_;
  std::string line_;  // a line spread over several reads; between reads, the held-back piece
};

using EventCallback = std::function<void(const GameEvent&)>;

// Follows the Power.log of `logs_dir` forever, polling every `poll_interval`, and calls `on_event`
// on this thread for every new event, once each and in order. Returns only on an error.
// A log that shrinks below what was read, or is replaced by another file at the same path, is read
// again from its start with a fresh parser, as at a switch to another file.
// `should_stop`, when given, is checked after each poll; returning true ends the loop with an
// empty error (for tests and shutdown).
WatchError watch_power_log(const std::filesystem::path& logs_dir, const EventCallback& on_event,
                           std::chrono::milliseconds poll_interval = std::chrono::milliseconds(250),
                           const std::function<bool()>& should_stop = {});

}  // namespace qlm::parser
