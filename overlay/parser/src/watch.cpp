#include "parser/watch.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

#include "parser/parser.h"
#include "base/text.h"

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;

// A path exists when stat succeeds; links are followed and any kind of file counts.
bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory_followed(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The next entry of `dir` that is a directory (links followed), or none at the end of the listing.
std::optional<fs::path> next_subdirectory(DIR* dir, const fs::path& parent) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return std::nullopt;  // end, or a listing error we cannot step past
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = parent / name;
    if (is_directory_followed(path)) return path;
  }
}

}  // namespace

WatchError system_watch_error(int code) {
  std::error_code ec(code, std::system_category());
  std::string message = ec.message();
  message += " (os error ";
  message += std::to_string(code);
  message += ')';
  return {ec, std::move(message)};
}

LogDirSearch log_dir_search_of_process() {
  LogDirSearch search;
  if (const char* value = std::getenv("LOCALAPPDATA")) search.local_app_data = value;
  if (const char* value = std::getenv("WINEPREFIX")) search.wine_prefix = value;
  const char* user = std::getenv("USER");
  const char* home = std::getenv("HOME");
  if (user != nullptr && *user != '\0') search.user = user;
  if (home != nullptr && *home != '\0') search.home = home;
  if (search.user.empty() || search.home.empty()) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      if (search.user.empty() && found->pw_name) search.user = found->pw_name;
      if (search.home.empty() && found->pw_dir) search.home = found->pw_dir;
    }
  }
  return search;
}

std::vector<fs::path> wine_prefixes(const LogDirSearch& search) {
  if (search.wine_prefix && !search.wine_prefix->empty()) return {fs::path(*search.wine_prefix)};
  if (search.home.empty()) return {};
  std::vector<fs::path> prefixes = {search.home / ".wine"};
  // Game managers keep one prefix per game or bottle, each a folder of these.
  for (const char* managed : {"Games", ".local/share/bottles/bottles",
                              ".var/app/com.usebottles.bottles/data/bottles/bottles"}) {
    const fs::path parent = search.home / managed;
    std::vector<fs::path> group;
    if (DIR* dir = ::opendir(parent.c_str())) {
      list_subdirectories(dir, parent, group);
      ::closedir(dir);
    }
    std::sort(group.begin(), group.end());
    prefixes.insert(prefixes.end(), group.begin(), group.end());
  }
  return prefixes;
}

std::optional<fs::file_time_type> log_written_at(const fs::path& logs_dir) {
  std::error_code ec;
  fs::file_time_type newest = fs::last_write_time(logs_dir, ec);
  if (ec) return std::nullopt;
  if (std::optional<fs::path> power_log = find_power_log(logs_dir)) {
    fs::file_time_type written = fs::last_write_time(*power_log, ec);
    if (!ec) newest = std::max(newest, written);
  }
  return newest;
}

fs::path log_dir(const LogDirSearch& search) {
  const bool local_set = search.local_app_data && base::is_valid_utf8(*search.local_app_data);
  const fs::path local =
      local_set ? fs::path(*search.local_app_data) / "Blizzard/Hearthstone/Logs" : fs::path();
  if (local_set && path_exists(local)) return local;

  // Inside a prefix, the Windows places of the game: the user's local application data (not when
  // LOCALAPPDATA already names it, or when the user is unknown), then Program Files.
  auto user_logs = [&](const fs::path& prefix) {
    return prefix / "drive_c/users" / search.user / "AppData/Local/Blizzard/Hearthstone/Logs";
  };
  auto program_logs = [](const fs::path& prefix) {
    return prefix / "drive_c/Program Files (x86)/Hearthstone/Logs";
  };
  const bool by_user = !local_set && !search.user.empty();

  const std::vector<fs::path> prefixes = wine_prefixes(search);
  std::optional<fs::path> best;
  fs::file_time_type best_written;
  // A prefix can hold both places, one of them long abandoned by the game: every place that
  // exists competes by when it was written, in and across prefixes alike.
  auto consider = [&](fs::path found) {
    if (!path_exists(found)) return;
    const fs::file_time_type written = log_written_at(found).value_or(fs::file_time_type::min());
    if (!best || written > best_written) {
      best = std::move(found);
      best_written = written;
    }
  };
  for (const fs::path& prefix : prefixes) {
    if (by_user) consider(user_logs(prefix));
    consider(program_logs(prefix));
  }
  if (best) return *best;
  if (local_set) return local;
  if (prefixes.empty()) return "C:/Users/Default/AppData/Local/Blizzard/Hearthstone/Logs";
  return by_user ? user_logs(prefixes.front()) : program_logs(prefixes.front());
}

fs::path log_dir() { return log_dir(log_dir_search_of_process()); }

void list_subdirectories(DIR* dir, const fs::path& parent, std::vector<fs::path>& out) {
  while (std::optional<fs::path> sub = next_subdirectory(dir, parent)) out.push_back(std::move(*sub));
}

std::optional<fs::path> find_power_log(const fs::path& logs_dir) {
  return PowerLogSearch(logs_dir).find();
}

PowerLogSearch::PowerLogSearch(fs::path logs_dir) : logs_dir_(std::move(logs_dir)) {}

bool PowerLogSearch::holds_power_log(std::size_t i) const {
  return path_exists(subdirs_[i] / "Power.log");
}

std::optional<std::size_t> PowerLogSearch::sweep(std::size_t from) const {
  for (std::size_t i = from + 1; i > 0; --i) {
    if (holds_power_log(i - 1)) return i - 1;
  }
  return std::nullopt;
}

std::optional<fs::path> PowerLogSearch::find() {
  auto forget = [this] {
    listed_.reset();
    subdirs_.clear();
    found_.reset();
    return std::optional<fs::path>();
  };
  auto answer = [this] {
    return found_ ? std::optional<fs::path>(subdirs_[*found_] / "Power.log") : std::nullopt;
  };
  // Stamped before listing: a change during the listing moves the time past this stamp.
  struct stat st;
  if (::stat(logs_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return forget();
  const FolderStamp stamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};

  if (!listed_ || !(*listed_ == stamp)) {
    DIR* dir = ::opendir(logs_dir_.c_str());
    if (dir == nullptr) return forget();
    std::vector<fs::path> subdirs;
    list_subdirectories(dir, logs_dir_, subdirs);
    ::closedir(dir);
    ++listings_;
    // Same parent for all, so this orders by folder name, byte by byte: "B" before "a".
    std::sort(subdirs.begin(), subdirs.end());
    subdirs_ = std::move(subdirs);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = now.tv_sec - st.st_mtim.tv_sec > kSettled.count() ||
                         (now.tv_sec - st.st_mtim.tv_sec == kSettled.count() &&
                          now.tv_nsec >= st.st_mtim.tv_nsec);
    if (settled) {
      listed_ = stamp;
    } else {
      listed_.reset();
    }
    found_ = subdirs_.empty() ? std::nullopt : sweep(subdirs_.size() - 1);
    return answer();
  }

  // Unchanged folder: a Power.log can only have appeared inside a folder, most likely the newest.
  const std::size_t newer_from = found_ ? *found_ + 1 : 0;
  std::size_t probes = 0;
  for (std::size_t i = subdirs_.size(); i > newer_from && probes < kMaxProbes; --i, ++probes) {
    if (holds_power_log(i - 1)) {
      found_ = i - 1;
      return answer();
    }
  }
  if (found_ && !holds_power_log(*found_)) {
    found_ = *found_ == 0 ? std::nullopt : sweep(*found_ - 1);
  }
  return answer();
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<WatchError> LineReader::open(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_watch_error(errno);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  read_bytes_ = 0;
  line_end_ = 0;
  tail_.clear();
  dropping_ = false;
  reported_invalid_ = false;
  std::string().swap(line_);
  return std::nullopt;
}

bool LineReader::lost_its_file(const fs::path& path) const {
  struct stat open_file;
  if (::fstat(fd_, &open_file) != 0) return false;
  // Only a regular file has a size and bytes to compare; a pipe or device has none.
  if (S_ISREG(open_file.st_mode)) {
    if (static_cast<std::uint64_t>(open_file.st_size) < read_bytes_) return true;
    if (!tail_.empty()) {
      std::array<char, kKeptTailBytes> now;
      ssize_t got;
      do {
        got = ::pread(fd_, now.data(), tail_.size(),
                      static_cast<off_t>(read_bytes_ - tail_.size()));
      } while (got < 0 && errno == EINTR);
      if (got >= 0 && (static_cast<std::size_t>(got) != tail_.size() ||
                       std::memcmp(now.data(), tail_.data(), tail_.size()) != 0)) {
        return true;
      }
    }
  }
  struct stat at_path;
  if (::stat(path.c_str(), &at_path) != 0) return false;
  return at_path.st_dev != open_file.st_dev || at_path.st_ino != open_file.st_ino;
}

std::uint64_t LineReader::file_size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void LineReader::pass(std::string_view line, const std::function<void(std::string_view)>& on_line) {
  if (base::is_valid_utf8(line)) {
    on_line(line);
    return;
  }
  if (!reported_invalid_) {
    reported_invalid_ = true;
    std::fprintf(stderr, "%s: skipping lines that are not valid UTF-8\n", path_.c_str());
  }
}

std::optional<WatchError> LineReader::read_lines(
    const std::function<void(std::string_view)>& on_line) {
  // A buffer that held a long line gives its memory back; real lines fit in far less.
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_watch_error(errno);
    }
    if (n == 0) return std::nullopt;
    const std::uint64_t chunk_start = read_bytes_;
    read_bytes_ += static_cast<std::uint64_t>(n);
    keep_tail(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
    const char* pos = buffer_.data();
    const char* const end = pos + n;
    while (pos < end) {
      const char* feed = static_cast<const char*>(std::memchr(pos, '\n', end - pos));
      const char* const stop = feed != nullptr ? feed + 1 : end;
      const std::string_view piece(pos, static_cast<std::size_t>(stop - pos));
      pos = stop;
      line_end_ = chunk_start + static_cast<std::uint64_t>(stop - buffer_.data());
      if (dropping_) {
        dropping_ = feed == nullptr;
        continue;
      }
      if (line_.size() + piece.size() > kMaxLineBytes) {
        std::string().swap(line_);
        dropping_ = feed == nullptr;
        continue;
      }
      if (feed == nullptr) {
        line_.append(piece);  // held back until a later read brings its line feed
        break;
      }
      if (line_.empty()) {
        pass(piece, on_line);  // the whole line lies in the buffer
        continue;
      }
      line_.append(piece);
      pass(line_, on_line);
      if (line_.capacity() > kKeptCapacity) {
        std::string().swap(line_);
      } else {
        line_.clear();
      }
    }
  }
}

void LineReader::keep_tail(std::string_view read) {
  if (read.size() >= kKeptTailBytes) {
    tail_.assign(read.substr(read.size() - kKeptTailBytes));
    return;
  }
  const std::size_t keep = std::min(tail_.size(), kKeptTailBytes - read.size());
  tail_.erase(0, tail_.size() - keep);
  tail_.append(read);
}

void LineReader::finish(const std::function<void(std::string_view)>& on_line) {
  line_end_ = read_bytes_;
  if (!line_.empty()) pass(line_, on_line);
  std::string().swap(line_);
}

WatchError watch_power_log(const fs::path& logs_dir, const EventCallback& on_event,
                           std::chrono::milliseconds poll_interval,
                           const std::function<bool()>& should_stop, const PollObserver& on_poll) {
  PowerLogSearch search(logs_dir);
  std::optional<fs::path> path;        // absent exactly while no file is open
  std::optional<fs::path> last_found;  // what the previous poll's search gave
  bool first_poll = true;
  LineReader reader;
  auto parser = std::make_unique<Parser>();
  std::size_t forwarded = 0;        // events of `parser` already handed to on_event
  std::uint64_t catch_up_end = 0;   // the open file's bytes that were there before the loop followed it
  std::optional<std::size_t> first_live;  // the first event of `parser` read from past catch_up_end
  const std::function<void(std::string_view)> feed = [&](std::string_view line) {
    if (!first_live && reader.line_end() > catch_up_end) first_live = parser->events().size();
    parser->process_line(line);
  };

  for (;;) {
    std::optional<fs::path> found = search.find();
    if (found) {
      const bool switched = !path || *found != *path;
      if (switched || reader.lost_its_file(*found)) {
        // A file written over or one in a folder newer than any seen is the game writing now; a
        // file met at the first poll or fallen back to holds games that ended long ago.
        const std::optional<fs::path>& before = last_found ? last_found : path;
        const bool fresh = !switched || (!first_poll && (!before || *before < *found));
        if (std::optional<WatchError> error = reader.open(*found)) return std::move(*error);
        parser = std::make_unique<Parser>();
        path = found;
        forwarded = 0;
        catch_up_end = fresh ? 0 : reader.file_size();
        first_live.reset();
      }
    }
    last_found = std::move(found);
    first_poll = false;
    if (reader.is_open()) {
      std::optional<WatchError> error = reader.read_lines(feed);
      // The lines before a failing read were parsed: their events still reach the caller.
      const std::vector<GameEvent>& events = parser->events();
      for (; forwarded < events.size(); ++forwarded) {
        on_event(events[forwarded], first_live && forwarded >= *first_live);
      }
      if (error) return std::move(*error);
    }
    if (on_poll) on_poll(Following{path, reader.is_open() ? reader.line_end() : 0});
    if (should_stop && should_stop()) return {};
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace qlm::parser
