// The user's settings: the registered store that keeps them, settings.json, the overlay token's
// move into the credential store, and the bodies of the settings and sync commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/locked.h"
#include "settings/settings_json.h"
#include "shell/shell.h"

namespace qlm_overlay::settings {

// What load_settings found: the record, and whether the credential store holds its token.
struct LoadedSettings {
  Settings settings;
  bool token_in_store = false;
};

// What the Store keeps behind its lock.
struct StoreState {
  explicit StoreState(LoadedSettings loaded)
      : settings(std::move(loaded.settings)), token_in_store(loaded.token_in_store) {}
  Settings settings;
  // The file gets null for the token: the credential store holds settings.overlay_token, or has
  // not yet answered for it (the token is never put in the file before the store refused it).
  bool token_in_store;
  std::uint64_t token_changes = 0;    // counts store_overlay_token calls: which token is the latest
  bool token_writer_running = false;  // a thread is writing the latest token to the credential store
};

// The registered settings, reached only with their lock held. Every change is saved before the
// lock is released; no other of the program's locks is taken while it is held, and the
// credential store is never asked with it held (it may take seconds).
class Store {
 public:
  explicit Store(LoadedSettings loaded) : state_(StoreState(std::move(loaded))) {}

  // f(state) with the lock held; what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    return state_.with(std::forward<F>(f));
  }
  // Waits until ready(state) holds, then f(state) with the lock still held.
  template <class Ready, class F>
  decltype(auto) when(Ready ready, F&& f) {
    return state_.when(std::move(ready), std::forward<F>(f));
  }

 private:
  qlm::base::Locked<StoreState> state_;
};

// settings.json in the application's configuration folder; none when that folder is unknown.
// Resolved anew on every call.
std::optional<std::filesystem::path> settings_path(qlm::shell::App& app);

// The settings to start with: the file's record (or the defaults when it is missing, no regular
// file, past kMaxSettingsBytes, unreadable or invalid in any way), with the token taken from the
// credential store, or moved into it when the file still carries one. Never fails and reports
// nothing; writes the file only to take out a token that the store has just taken.
LoadedSettings load_settings(qlm::shell::App& app);

// Far above any settings.json this program writes or a person edits; a larger one is not read.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The text of the regular file at `path` (or at the end of the links it is), none when it is
// missing, anything but a regular file (a pipe, a device, a socket, a folder), unreadable, or
// longer than `max_bytes`, also when it grows past them while it is read. Never waits for a
// writer.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `settings` to settings.json, creating its folder, by write_file_replacing.
// "overlay_token" is null when `token_in_store` is true. Failures are ignored. Callers hold the
// Store's lock (they call it inside Store::with).
void save_settings(qlm::shell::App& app, const Settings& settings, bool token_in_store);

// Replaces the file at `path` (or, when `path` is a symbolic link, at the link's final target)
// with `text`: a temporary file beside it (created new under a fresh name, owner read/write only;
// nothing already there is ever opened) is flushed to disk and renamed over it, so the file is always either the old or the new complete text, and a link stays a
// link. Anything but a regular file there (a pipe, a device, a socket, a folder) is not replaced,
// nor an existing file its user may not write. False when any step failed (the
// old file is then left as it was, and no temporary file stays behind).
bool write_file_replacing(const std::filesystem::path& path, std::string_view text);

// ---- Command bodies; each holds the Store's lock for its copy or its change and save. ----

// A copy of the record; settings_reply makes it the reply of get_settings.
Settings get_settings(qlm::shell::App& app);
// Stores both values unchanged and saves.
void set_settings(qlm::shell::App& app, double opacity, double font_scale);
// The record's token and sync flag; sync_config_reply makes them the reply of get_sync_config.
SyncConfig get_sync_config(qlm::shell::App& app);
// Stores the flag and saves.
void set_sync_enabled(qlm::shell::App& app, bool enabled);
// Far above any token the service issues, and small enough for a request header.
inline constexpr std::size_t kMaxOverlayTokenBytes = 4096;

// Whether `token` can be an overlay token: 1 to kMaxOverlayTokenBytes bytes, each a visible ASCII
// character (no blank, control character or byte above 126), so it always fits an
// `Authorization` header as it stands.
bool is_valid_overlay_token(std::string_view token);

// Makes `token` the overlay token (unchanged, not checked: callers pass only tokens
// is_valid_overlay_token accepts), switches sync on and saves, and returns without waiting for the
// credential store: a thread of its own writes the token there and then saves again, with the
// token in the file only when the store refused it. However the writes of several calls end, the
// latest call's token is the one in memory, in the file and in the credential store once the
// writer is done; the writer keeps `app` alive until then.
void store_overlay_token(qlm::shell::App& app, std::string token);

// Blocks until the credential store has answered for the latest token; at once when no write is
// under way. Takes the Store's lock.
void wait_for_token_written(qlm::shell::App& app);

}  // namespace qlm_overlay::settings
