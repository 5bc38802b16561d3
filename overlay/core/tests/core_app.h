// The fake shell with the manifest's context and its folders in a temporary directory; start()
// registers the shared values as set-up does (Store through load_settings), without threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "startup/context.h"
#include "base/locked.h"
#include "windows/active_comp.h"
#include "startup/start_up.h"
#include "windows/frame.h"
#include "settings/settings_store.h"
#include "shell/fake/fake_backend.h"
#include "events/history.h"
#include "events/snapshot.h"

namespace qlm_overlay::testing {

namespace shell = qlm::shell;
namespace base = qlm::base;

inline constexpr const char* kEntry = "com.quillmoor.overlay";

class CoreAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qlm-core-XXXXXX";
    root_ = mkdtemp(pattern);
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    fake_->cache_dir = root_ / "cache";
  }
  void TearDown() override {
    let_token_writes_end();
    std::filesystem::remove_all(root_);
  }
  // A credential-store write still under way uses the app and the folder: call before either goes.
  void let_token_writes_end() {
    if (!fake_ || !fake_->has_app() || !shell::try_get_state<settings::Store>(app())) return;
    fake_->release_credential_store();
    settings::wait_for_token_written(app());
  }

  // Runs the fake shell (window main exists) without set-up, then registers Store from
  // load_settings, FramePersist, GameState, GameHistory and ActiveComp.
  void start() {
    start_with([this] { return settings::load_settings(app()); });
  }
  // As start(), with the settings that `load` gives (called once the shell runs).
  void start_with(const std::function<settings::LoadedSettings()>& load) {
    auto config = shell_config();
    config.setup = nullptr;
    ASSERT_TRUE(shell::run_shell(std::move(config), build_app_context(), fake_));
    shell::manage_state<settings::Store>(app(), load());
    shell::manage_state<settings::FramePersist>(app(), true);
    shell::manage_state<base::Locked<GameState>>(app(), GameState{});
    shell::manage_state<base::Locked<GameHistory>>(app(), GameHistory{});
    shell::manage_state<base::Locked<ActiveComp>>(app(), ActiveComp{});
  }

  shell::App& app() { return fake_->app(); }

  settings::Store& store() { return shell::get_state<settings::Store>(app()); }
  settings::Settings stored() {
    return store().with([](const settings::StoreState& s) { return s.settings; });
  }
  bool token_in_store() {
    return store().with([](const settings::StoreState& s) { return s.token_in_store; });
  }

  std::filesystem::path settings_file() const { return root_ / "config" / "settings.json"; }
  void write_settings_file(const std::string& text) const {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary) << text;
  }
  // The file's bytes, none when it does not exist.
  std::optional<std::string> settings_text() const {
    std::ifstream in(settings_file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The events sent to pages with this name, payloads as JSON text.
  std::vector<std::string> emitted(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : fake_->emitted()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  std::filesystem::path root_;
  std::shared_ptr<shell::fake::FakeBackend> fake_;
};

}  // namespace qlm_overlay::testing
