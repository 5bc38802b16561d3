#include "parser/src/watch/watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "parser/src/lib/parser.h"

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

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

fs::path log_dir() {
  fs::path first;
  const char* local_app_data = std::getenv("LOCALAPPDATA");
  if (local_app_data != nullptr && is_valid_utf8(local_app_data)) {
    first = fs::path(local_app_data) / "Blizzard/Hearthstone/Logs";
  } else {
    first = "C:/Users/Default/AppData/Local/Blizzard/Hearthstone/Logs";
  }
  if (path_exists(first)) return first;
  fs::path second = "C:/Program Files (x86)/Hearthstone/Logs";
  if (path_exists(second)) return second;
  return first;
}

void list_subdirectories(DIR* dir, const fs::path& parent, std::vector<fs::path>& out) {
  while (std::optional<fs::path> sub = next_subdirectory(dir, parent)) out.push_back(std::move(*sub));
}

std::optional<fs::path> find_power_log(const fs::path& logs_dir) {
  DIR* dir = ::opendir(logs_dir.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<fs::path> subdirs;
  list_subdirectories(dir, logs_dir, subdirs);
  ::closedir(dir);
  // Same parent for all, so this orders by folder name, byte by byte: "B" before "a".
  std::sort(subdirs.begin(), subdirs.end());
  for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
    fs::path candidate = *it / "Power.log";
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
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
  line_.clear();
  return std::nullopt;
}

std::optional<WatchError> LineReader::read_lines(
    const std::function<void(std::string_view)>& on_line) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_watch_error(errno);
    }
    if (n == 0) return std::nullopt;
    const char* pos = buffer_.data();
    const char* const end = pos + n;
    while (pos < end) {
      const char* feed = static_cast<const char*>(std::memchr(pos, '\n', end - pos));
      if (feed == nullptr) {
        line_.append(pos, end);  // held back until a later read brings its line feed
        break;
      }
      line_.append(pos, feed + 1);
      pos = feed + 1;
      if (!is_valid_utf8(line_)) return WatchError{{}, kInvalidUtf8};
      on_line(line_);
      line_.clear();
    }
  }
}

WatchError watch_power_log(const fs::path& logs_dir, const EventCallback& on_event,
                           std::chrono::milliseconds poll_interval,
                           const std::function<bool()>& should_stop) {
  std::optional<fs::path> path;  // absent exactly while no file is open
  LineReader reader;
  auto parser = std::make_unique<Parser>();
  std::size_t forwarded = 0;  // events of `parser` already handed to on_event
  const std::function<void(std::string_view)> feed = [&](std::string_view line) {
    parser->process_line(line);
  };

  for (;;) {
    std::optional<fs::path> found = find_power_log(logs_dir);
    if (found && (!path || *found != *path)) {
      if (std::optional<WatchError> error = reader.open(*found)) return std::move(*error);
      parser = std::make_unique<Parser>();
      path = std::move(found);
      forwarded = 0;
    }
    if (reader.is_open()) {
      std::optional<WatchError> error = reader.read_lines(feed);
      // The lines before a failing one were parsed: their events still reach the caller.
      const std::vector<GameEvent>& events = parser->events();
      for (; forwarded < events.size(); ++forwarded) on_event(events[forwarded]);
      if (error) return std::move(*error);
    }
    if (should_stop && should_stop()) return {};
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace qlm::parser
