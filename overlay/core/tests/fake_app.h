// A fake shell with the manifest's windows (or the given ones) and the registered values the
// window code needs, started from a settings record rather than the file. Set-up does not run.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deep_links/deep_links.h"
#include "tests/core_app.h"

namespace qlm_overlay::testing {

class FakeAppTest : public CoreAppTest {
 protected:
  // Runs the fake shell (creating the context's windows, or those given) and registers Store,
  // FramePersist (true), MainMonitor (none seen), ActiveComp (none) and LinkPrompt (none).
  void start(settings::Settings settings = {}, std::optional<std::vector<shell::WindowConfig>> windows = {}) {
    auto config = shell_config();
    config.setup = nullptr;
    auto context = build_app_context();
    if (windows) context.windows = *windows;
    ASSERT_TRUE(shell::run_shell(std::move(config), std::move(context), fake_));
    shell::manage_state<settings::Store>(app(), settings::LoadedSettings{std::move(settings), false});
    shell::manage_state<settings::FramePersist>(app(), true);
    shell::manage_state<settings::MainMonitor>(app());
    shell::manage_state<base::Locked<ActiveComp>>(app(), ActiveComp{});
    shell::manage_state<base::Locked<LinkPrompt>>(app(), LinkPrompt{});
  }

  shell::fake::FakeWindow& window(const std::string& label) {
    auto w = shell::get_window(app(), label);
    EXPECT_TRUE(w);
    return static_cast<shell::fake::FakeWindow&>(**w);
  }
  shell::Window handle(const std::string& label) { return *shell::get_window(app(), label); }

  bool persisting() { return shell::get_state<settings::FramePersist>(app()).value.load(); }

  // The settings file as read back, none when it was never written.
  std::optional<nlohmann::ordered_json> saved() const {
    auto text = settings_text();
    if (!text) return std::nullopt;
    return nlohmann::ordered_json::parse(*text);
  }

  // Platform calls in order, from index `from` on.
  std::vector<std::string> calls(std::size_t from = 0) const {
    auto all = fake_->calls();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  std::size_t mark() const { return fake_->calls().size(); }
  // The calls from index `from` on that ask for something: without the reads of a window's frame
  // and monitors that showing a window makes to keep it on a monitor.
  std::vector<std::string> requests(std::size_t from = 0) const {
    static constexpr std::string_view reads[] = {"available_monitors ", "outer_position ", "outer_size ",
                                                 "scale_factor "};
    std::vector<std::string> out;
    for (auto& call : calls(from)) {
      if (std::none_of(std::begin(reads), std::end(reads), [&](std::string_view r) { return call.starts_with(r); })) {
        out.push_back(call);
      }
    }
    return out;
  }
  bool called(const std::string& call, std::size_t from = 0) const {
    auto all = calls(from);
    return std::find(all.begin(), all.end(), call) != all.end();
  }
};

}  // namespace qlm_overlay::testing
