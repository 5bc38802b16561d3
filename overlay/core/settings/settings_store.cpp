#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include "base/threads.h"

namespace qlm_overlay::settings {

namespace shell = qlm::shell;
namespace base = qlm::base;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "settings.json";

}  // namespace

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  // The size may change while the file is read (or, as in /proc, be no size at all): the cap
  // holds for what is read, not for what fstat said.
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<fs::path> settings_path(shell::App& app) {
  auto dir = shell::app_config_dir(app);
  if (!dir) return std::nullopt;
  return dir.value() / kFileName;
}

LoadedSettings load_settings(shell::App& app) {
  LoadedSettings loaded;
  if (auto path = settings_path(app)) {
    // Bytes that are not UTF-8 fail the JSON reader too, inside strings and out.
    if (auto text = read_regular_file(*path, kMaxSettingsBytes)) {
      if (auto read = deserialize_settings(*text)) loaded.settings = std::move(*read.value);
    }
  }
  if (loaded.settings.overlay_token) {
    // A file that still carries the token: hand it to the store, and once the store holds it,
    // take it out of the file at once rather than leaving it there in clear until some change.
    loaded.token_in_store = shell::store_credential(app, *loaded.settings.overlay_token).ok();
    if (loaded.token_in_store) save_settings(app, loaded.settings, true);
  } else {
    loaded.settings.overlay_token = shell::load_credential(app);
    loaded.token_in_store = loaded.settings.overlay_token.has_value();
  }
  return loaded;
}

namespace {

// Where a write to `path` lands: `path` itself, or the final target of the symbolic link(s) it
// is, so that a linked settings.json (a dotfiles set-up) stays a link. None for a link loop.
std::optional<fs::path> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

// Creates a new file, owner read/write only (it may hold the token in clear), under a fresh name
// beside `target` ("settings.json.tmp-" and random letters), and answers its descriptor and
// `name`, or -1. Whatever already stands under a name (a file, a link, a pipe left there) is
// never opened: another name is tried.
int create_temporary_beside(const fs::path& target, fs::path& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".tmp-";
    for (int i = 0; i < 12; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    name = target;
    name += suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool write_file_replacing(const fs::path& path, std::string_view text) {
  const auto target = final_target(path);
  if (!target) return false;
  // Only a file is replaced: the rename would put one in place of a pipe, a device, a socket.
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return false;
  // A file its user may not write is left alone, as a plain write would leave it; the rename
  // below would replace it regardless of its permissions.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return false;
  fs::path temporary;
  const int fd = create_temporary_beside(*target, temporary);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), target->c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

void save_settings(shell::App& app, const Settings& settings, bool token_in_store) {
  auto path = settings_path(app);
  if (!path) return;
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  (void)write_file_replacing(*path, serialize_settings_file(settings, token_in_store));
}

Settings get_settings(shell::App& app) {
  return shell::get_state<Store>(app).with([](const StoreState& s) { return s.settings; });
}

namespace {

// Changes the record by `change` and saves it, under the Store's lock.
template <class F>
void change_and_save(shell::App& app, F change) {
  shell::get_state<Store>(app).with([&](StoreState& s) {
    change(s);
    save_settings(app, s.settings, s.token_in_store);
  });
}

}  // namespace

void set_settings(shell::App& app, double opacity, double font_scale) {
  change_and_save(app, [&](StoreState& s) {
    s.settings.opacity = opacity;
    s.settings.font_scale = font_scale;
  });
}

SyncConfig get_sync_config(shell::App& app) {
  return shell::get_state<Store>(app).with(
      [](const StoreState& s) { return SyncConfig{s.settings.overlay_token, s.settings.sync_enabled}; });
}

void set_sync_enabled(shell::App& app, bool enabled) {
  change_and_save(app, [&](StoreState& s) { s.settings.sync_enabled = enabled; });
}

bool is_valid_overlay_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxOverlayTokenBytes) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
}

namespace {

// Writes the latest token to the credential store until no newer one has come meanwhile, then
// keeps the store's answer and saves when the file must now carry the token. One such writer runs
// at a time, so the credential store's writes never overlap and the last one is the latest token.
void write_latest_token(shell::App& app) {
  auto& store = shell::get_state<Store>(app);
  struct Latest {
    std::uint64_t change;
    std::string token;
  };
  auto latest = store.with([](const StoreState& s) { return Latest{s.token_changes, s.settings.overlay_token.value_or("")}; });
  for (;;) {
    const bool stored = shell::store_credential(app, latest.token).ok();  // no lock held: it may take seconds
    auto newer = store.with([&](StoreState& s) -> std::optional<Latest> {
      if (s.token_changes != latest.change) return Latest{s.token_changes, s.settings.overlay_token.value_or("")};
      if (s.token_in_store != stored) {
        s.token_in_store = stored;
        save_settings(app, s.settings, s.token_in_store);
      }
      s.token_writer_running = false;
      return std::nullopt;
    });
    if (!newer) return;
    latest = std::move(*newer);
  }
}

}  // namespace

void store_overlay_token(shell::App& app, std::string token) {
  bool start_writer = false;
  change_and_save(app, [&](StoreState& s) {
    s.settings.overlay_token = std::move(token);
    s.settings.sync_enabled = true;
    ++s.token_changes;
    s.token_in_store = true;  // not in the file while the store has not refused it
    start_writer = !std::exchange(s.token_writer_running, true);
  });
  if (!start_writer) return;  // the running writer sees the new change and writes it
  // The writer holds the application: it may still be asking the store when the program ends.
  auto writer = base::spawn_thread([handle = app.shared_from_this()] { write_latest_token(*handle); });
  if (writer) return;  // dropping the handle detaches the thread
  // No thread: the store cannot be used now; the file keeps the token.
  change_and_save(app, [](StoreState& s) {
    s.token_in_store = false;
    s.token_writer_running = false;
  });
}

void wait_for_token_written(shell::App& app) {
  shell::get_state<Store>(app).when([](const StoreState& s) { return !s.token_writer_running; }, [](StoreState&) {});
}

}  // namespace qlm_overlay::settings
