// The user's settings and the registered store that keeps them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings_json.h"
#include "shell/shell.h"

namespace qlm_overlay::settings {

// What load_settings found: the record, and whether the credential store holds its token.
struct LoadedSettings {
  Settings settings;
  bool token_in_store = false;
};

// The registered settings. Lock `mutex` to read or change `settings`; every change is saved
// before the lock is released, and no other of the program's locks is taken while it is held.
struct Store {
  explicit Store(LoadedSettings loaded)
      : settings(std::move(loaded.settings)), token_in_store(loaded.token_in_store) {}
  std::mutex mutex;
  Settings settings;
  bool token_in_store;
};

// The settings to start with. Never fails: any problem gives the defaults.
LoadedSettings load_settings(qlm::shell::App& app);

}  // namespace qlm_overlay::settings
