// A fake shell with window main from the manifest and the registered values the window code
// needs, its settings file in a temporary folder. Set-up does not run: no threads are started.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/context.h"
#include "lib/registered_state.h"
#include "lib/start_up.h"
#include "settings/frame.h"
#include "settings/settings_store.h"
#include "shell/fake/fake_backend.h"

namespace qlm_overlay::testing {

namespace shell = qlm::shell;

class FakeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qlm-windows-XXXXXX";
    root_ = mkdtemp(pattern);
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    fake_->cache_dir = root_ / "cache";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs the fake shell (creating the context's windows, or those given) and registers Store,
  // FramePersist (true) and ActiveComp (none).
  void start(settings::Settings settings = {}, std::optional<std::vector<shell::WindowConfig>> windows = {}) {
    auto config = shell_config();
    config.setup = nullptr;
    auto context = build_app_context();
    if (windows) context.windows = *windows;
    ASSERT_TRUE(shell::run_shell(std::move(config), std::move(context), fake_));
    shell::manage_state<settings::Store>(app(), settings::LoadedSettings{std::move(settings), false});
    shell::manage_state<settings::FramePersist>(app(), true);
    shell::manage_state<Locked<ActiveComp>>(app(), ActiveComp{});
  }

  shell::App& app() { return fake_->app(); }
  shell::fake::FakeWindow& window(const std::string& label) {
    auto w = shell::get_window(app(), label);
    EXPECT_TRUE(w);
    return static_cast<shell::fake::FakeWindow&>(**w);
  }
  shell::Window handle(const std::string& label) { return *shell::get_window(app(), label); }

  settings::Settings stored() {
    auto& store = shell::get_state<settings::Store>(app());
    std::lock_guard lock(store.mutex);
    return store.settings;
  }
  bool persisting() { return shell::get_state<settings::FramePersist>(app()).value.load(); }

  std::filesystem::path settings_file() const { return root_ / "config" / "settings.json"; }
  // The settings file as read back, none when it was never written.
  std::optional<nlohmann::ordered_json> saved() const {
    std::ifstream in(settings_file());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
  }

  // Platform calls in order, from index `from` on.
  std::vector<std::string> calls(std::size_t from = 0) const {
    auto all = fake_->calls();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  std::size_t mark() const { return fake_->calls().size(); }
  bool called(const std::string& call, std::size_t from = 0) const {
    auto all = calls(from);
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  std::filesystem::path root_;
  std::shared_ptr<shell::fake::FakeBackend> fake_;
};

}  // namespace qlm_overlay::testing
