// Finding the game's Power.log and following it.
#pragma once

#include <dirent.h>
#include <sys/types.h>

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

// find_power_log for a loop that asks on every poll: the Logs folder is listed again only when it
// changed (another folder behind the name, or its own modification time), so a folder of many
// session folders costs a stat and a probe or two per poll at rest. A listing made while the
// folder's time is still close to the clock is not trusted (a change within the same tick of a
// coarse clock leaves the time as it was) and is made again on the next ask. Between listings only
// the folders sorting after the last one found are probed for a new Power.log, the greatest
// kMaxProbes of them; older folders are probed again when the folder changes or the one found
// loses its Power.log. Not copyable; belongs to one thread.
class PowerLogSearch {
 public:
  static constexpr std::size_t kMaxProbes = 16;
  // A folder time at least this far behind the clock cannot be followed by an unseen change of
  // the same time.
  static constexpr std::chrono::seconds kSettled{2};

  explicit PowerLogSearch(std::filesystem::path logs_dir);
  PowerLogSearch(const PowerLogSearch&) = delete;
  PowerLogSearch& operator=(const PowerLogSearch&) = delete;

  // What find_power_log(logs_dir) answers now, but for a Power.log that appears in a folder older
  // than the greatest kMaxProbes folders after the last one found while the Logs folder is unchanged.
  std::optional<std::filesystem::path> find();

  // How many times the Logs folder has been listed (for tests and measurements).
  std::uint64_t listings() const { return listings_; }

 private:
  struct FolderStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const FolderStamp&) const = default;
  };

  // Probes subdirs_[i] for a Power.log.
  bool holds_power_log(std::size_t i) const;
  // Probes from `from` down to the first folder, returning the first that holds one.
  std::optional<std::size_t> sweep(std::size_t from) const;

  const std::filesystem::path logs_dir_;
  std::optional<FolderStamp> listed_;        // of the trusted listing; none: list on the next ask
  std::vector<std::filesystem::path> subdirs_;  // sorted; the listing's result
  std::optional<std::size_t> found_;         // index into subdirs_ of the last answer
  std::uint64_t listings_ = 0;
};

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
  // its last bytes read (up to kKeptTailBytes) are no longer what the file holds there (written
  // over in place, as by a truncation and a longer rewrite between two reads), or `path` names
  // another file than the open one. A missing `path` is no reason. Requires is_open().
  bool lost_its_file(const std::filesystem::path& path) const;

  // The open file's size now, by its descriptor (0 when it has none). Requires is_open().
  std::uint64_t file_size() const;

  // During an on_line call of read_lines: the file offset just past the line being passed.
  std::uint64_t line_end() const { return line_end_; }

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
  // Keeps the last kKeptTailBytes of what was read, `read` being the newest bytes.
  void keep_tail(std::string_view read);

  // Enough to hold a line's time stamp in nearly every case, so a rewrite shows in them.
  static constexpr std::size_t kKeptTailBytes = 512;

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t read_bytes_ = 0;  // of the open file
  std::uint64_t line_end_ = 0;    // see line_end()
  std::string tail_;              // the last bytes read, ending at read_bytes_; at most kKeptTailBytes
  bool dropping_ = false;         // inside a line longer than the cap, up to its line feed
  bool reported_invalid_ = false;
  std::array<char, 8192> buffer_;
  std::string line_;  // a line spread over several reads; between reads, the held-back piece
};

// `live` is false for an event read while catching up with what a log already held: the bytes a
// file had when it was opened at the loop's first poll, or when the loop fell back to a folder
// that sorts before the one it found last. Every other event is live: those the game writes while
// the loop follows, and every event of a file that is new since the last poll (a Power.log in a
// folder sorting after the last one found, the first one found after polls that found none, or a
// log truncated or replaced under the same name).
using EventCallback = std::function<void(const GameEvent&, bool live)>;

// What the loop follows after a poll: the Power.log it has open (none while it waits for one) and
// how far into that file its complete lines go.
struct Following {
  std::optional<std::filesystem::path> power_log;
  std::uint64_t read_to = 0;
};
using PollObserver = std::function<void(const Following&)>;

// Follows the Power.log of `logs_dir` forever, polling every `poll_interval`, and calls `on_event`
// on this thread for every new event, once each and in order. Returns only on an error.
// A log that shrinks below what was read, is written over in place, or is replaced by another file
// at the same path, is read again from its start with a fresh parser, as at a switch to another file.
// `should_stop`, when given, is checked after each poll; returning true ends the loop with an
// empty error (for tests and shutdown). `on_poll`, when given, is told after each poll (before
// `should_stop`) what the loop follows.
WatchError watch_power_log(const std::filesystem::path& logs_dir, const EventCallback& on_event,
                           std::chrono::milliseconds poll_interval = std::chrono::milliseconds(250),
                           const std::function<bool()>& should_stop = {},
                           const PollObserver& on_poll = {});

}  // namespace qlm::parser
