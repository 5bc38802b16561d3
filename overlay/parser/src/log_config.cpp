/*
 * Makes sure the game's log.config turns on Power logging with the five settings in kWanted, and
 * finds the folder that file lives in. merge_power_section works on text alone: it corrects wrong
 * values inside each [Power] section, adds missing keys after the last such section or in a new
 * section at the end, and returns nothing when no change is needed. ensure_power_logging reads the
 * file through a directory descriptor, runs the merge, and writes the result to a temporary file
 * that is then renamed over the original. A failure at any step leaves the file as it was and is
 * reported as an outcome with a reason.
 */
#include "parser/log_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace qlm::parser {
namespace {

namespace fs = std::filesystem;

struct Want {
  std::string_view key;
  std::string_view value;
};
constexpr std::array<Want, 5> kWanted = {{{"LogLevel", "1"},
                                          {"FilePrinting", "true"},
                                          {"ConsolePrinting", "false"},
                                          {"ScreenPrinting", "false"},
                                          {"Verbose", "true"}}};

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only case folding: sizes must agree first, then "LOGLEVEL" equals "LogLevel", while bytes
// outside A to Z must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Line {
  std::string body;  // without its line ending
  std::string eol;   // "\n", "\r\n" or "" (the last line of a file without a final newline)
};

// Each line keeps its own ending so unchanged lines are written back byte for byte. A final "\n"
// adds no empty trailing line: "a\nb\n" and "a\nb" both give two lines, the second with an empty
// eol in the latter; empty text gives none.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({std::string(text), ""});
      break;
    }
    std::string_view body = text.substr(0, nl);
    std::string eol = "\n";
    if (!body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      eol = "\r\n";
    }
    lines.push_back({std::string(body), eol});
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The section a header line opens ("[Power]" gives "Power"), or none for any other line.
std::optional<std::string_view> section_of(std::string_view body) {
  body = trim(body);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  // The name is trimmed too, so "[ Power ]" also gives "Power".
  return trim(body.substr(1, body.size() - 2));
}

bool is_power(std::string_view body) {
  const auto name = section_of(body);
  return name && same_letters(*name, "Power");
}

}  // namespace

// Example: "[Power]\nLogLevel = 3\n" becomes "[Power]\nLogLevel =1\n" followed by the four missing
// keys; the text before '=' keeps its spacing, while the old value and anything after it are
// replaced.
std::optional<std::string> merge_power_section(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The kBom prefix is removed before splitting so it cannot hide a header on the first line, and
  // it is put back on output.
  const bool bom = text.starts_with(kBom);
  if (bom) text.remove_prefix(kBom.size());
  std::vector<Line> lines = split_lines(text);

  // New lines copy the ending of the first line that has one, so a "\r\n" file stays "\r\n"; with
  // no ending anywhere, "\n" is used.
  std::string eol = "\n";
  for (const Line& line : lines) {
    if (!line.eol.empty()) {
      eol = line.eol;
      break;
    }
  }

  bool changed = false;
  std::array<bool, kWanted.size()> present{};
  std::optional<std::size_t> last_power_end;  // one past the last non-blank line of the last [Power]
  bool in_power = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    if (section_of(line.body)) {
      in_power = is_power(line.body);
      // A header alone counts, so keys for an empty [Power] section go right after its header.
      if (in_power) last_power_end = i + 1;
      continue;
    }
    if (!in_power) continue;
    const std::string_view body = trim(line.body);
    // Comment lines count here, so added keys follow a section's trailing comments; blank lines do
    // not, so keys go before the blanks that separate the next section.
    if (!body.empty()) last_power_end = i + 1;
    if (body.empty() || body.front() == ';' || body.front() == '#') continue;
    const std::size_t eq = line.body.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = trim(std::string_view(line.body).substr(0, eq));
    const std::string_view value = trim(std::string_view(line.body).substr(eq + 1));
    // Every matching line is checked, so duplicate keys are each corrected, and a key found in any
    // [Power] section is not added again.
    for (std::size_t k = 0; k < kWanted.size(); ++k) {
      if (!same_letters(key, kWanted[k].key)) continue;
      present[k] = true;
      if (!same_letters(value, kWanted[k].value)) {
        line.body = line.body.substr(0, eq + 1) + std::string(kWanted[k].value);
        changed = true;
      }
    }
  }

  std::vector<Line> added;
  for (std::size_t k = 0; k < kWanted.size(); ++k) {
    if (!present[k]) added.push_back({std::string(kWanted[k].key) + "=" + std::string(kWanted[k].value), eol});
  }
  if (!added.empty()) {
    changed = true;
    std::size_t at = lines.size();
    if (last_power_end) {
      at = *last_power_end;
    } else {
      // Without a [Power] section one is appended, after a blank separator unless the text is
      // empty or already ends in a blank line; the last line gains an ending first so the
      // separator does not join it. Empty text, as from a missing file, yields "[Power]" and the
      // five keys.
      if (!lines.empty() && !trim(lines.back().body).empty()) {
        if (lines.back().eol.empty()) lines.back().eol = eol;
        lines.push_back({"", eol});
      }
      added.insert(added.begin(), Line{"[Power]", eol});
      at = lines.size();
    }
    // The line the new keys follow must end, or they would join it.
    if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  }
  // nullopt means every wanted key already has its value, which the caller reports as already on.
  if (!changed) return std::nullopt;

  std::string out(bom ? kBom : "");
  for (const Line& line : lines) {
    out += line.body;
    out += line.eol;
  }
  return out;
}

// Derives the folder holding log.config from path components alone; nothing is read from disk. The
// first layout gives the logs folder's parent; the second, a logs folder under a drive_c tree,
// gives that tree's per-user local data folder for search.user, or nothing when user is empty.
std::optional<fs::path> game_local_dir(const LogDirSearch& search, const fs::path& logs_dir) {
  const fs::path logs = logs_dir.lexically_normal();
  auto ends_with = [](const fs::path& path, std::initializer_list<std::string_view> tail) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
      if (!part.empty()) parts.push_back(part.string());
    }
    if (parts.size() < tail.size()) return false;
    std::size_t i = parts.size() - tail.size();
    for (std::string_view want : tail) {
      if (parts[i++] != want) return false;
    }
    return true;
  };
  fs::path dir = logs;
  // A trailing separator leaves an empty file name; stepping to the parent drops it so "Logs" is
  // the last component compared.
  if (!dir.has_filename()) dir = dir.parent_path();
  if (ends_with(dir, {"Blizzard", "Hearthstone", "Logs"})) return dir.parent_path();
  if (ends_with(dir, {"drive_c", "Program Files (x86)", "Hearthstone", "Logs"})) {
    if (search.user.empty()) return std::nullopt;
    // Three parents up from the logs folder: the game folder, the program files folder, then
    // drive_c.
    const fs::path drive_c = dir.parent_path().parent_path().parent_path();
    return drive_c / "users" / search.user / "AppData/Local/Blizzard/Hearthstone";
  }
  return std::nullopt;
}

LogConfigResult ensure_power_logging(const fs::path& game_dir) {
  const fs::path file = game_dir / "log.config";
  auto left_alone = [&](std::string reason) {
    return LogConfigResult{LogConfigResult::Outcome::kLeftAlone, file, std::move(reason)};
  };
  auto system_reason = [](int code) { return std::string(std::strerror(code)); };

  // The folder is opened once and every later step uses openat on it, so all of them act on that
  // same folder. ENOENT or ENOTDIR gives kNoGameFolder; any other error leaves things alone.
  const int dir = ::open(game_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {LogConfigResult::Outcome::kNoGameFolder, file, {}};
    }
    return left_alone(system_reason(errno));
  }
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } closer{dir};

  std::string text;
  mode_t mode = 0644;
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps the open from waiting if the
  // name is a FIFO, which fstat then rejects as not regular.
  const int in = ::openat(dir, "log.config", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in >= 0) {
    struct stat st;
    const bool regular = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      ::close(in);
      return left_alone("not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxLogConfigBytes) {
      ::close(in);
      return left_alone("larger than " + std::to_string(kMaxLogConfigBytes) + " bytes");
    }
    // The replacement gets the same permission and set-id bits; 0644 applies only when the file is
    // created.
    mode = st.st_mode & 07777;
    std::array<char, 8192> buffer;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        ::close(in);
        return left_alone(system_reason(code));
      }
      if (n == 0) break;
      text.append(buffer.data(), static_cast<std::size_t>(n));
      if (text.size() > kMaxLogConfigBytes) {  // it grew while read
        ::close(in);
        return left_alone("larger than " + std::to_string(kMaxLogConfigBytes) + " bytes");
      }
    }
    ::close(in);
  } else if (errno == ELOOP) {
    return left_alone("a symbolic link");
  } else if (errno != ENOENT) {
    return left_alone(system_reason(errno));
  }

  const std::optional<std::string> merged = merge_power_section(text);
  // Nothing to change: the file is not touched.
  if (!merged) return {LogConfigResult::Outcome::kAlreadyOn, file, {}};

  // A fresh, uniquely named file beside it, renamed over it: the game never reads half a file,
  // and nothing that stands at the temporary name is opened or written through.
  std::random_device random;
  const std::string temp = "log.config.quillmoor-" + std::to_string(random()) + ".tmp";
  // O_EXCL makes the open fail if anything already has the temporary name; that failure is
  // reported, not retried.
  const int out = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) return left_alone(system_reason(errno));
  ::fchmod(out, mode);  // the umask must not narrow the user's own permissions
  std::size_t done = 0;
  int error = 0;
  // A short write continues from where it stopped, and an interrupted one is retried.
  while (done < merged->size()) {
    const ssize_t n = ::write(out, merged->data() + done, merged->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Only the first error is kept; fsync puts the new contents on disk before the rename gives them
  // the real name.
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  // The rename replaces log.config in one step within the same folder, so a reader sees either the
  // old file or the complete new one; on failure the temporary file is removed.
  if (error == 0 && ::renameat(dir, temp.c_str(), dir, "log.config") != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return left_alone(system_reason(error));
  }
  return {LogConfigResult::Outcome::kSwitchedOn, file, {}};
}

}  // namespace qlm::parser
