#include "lib/watcher.h"

#include "parser/src/watch/watch.h"

namespace qlm_overlay {

namespace shell = qlm::shell;

void forward_game_event(shell::App& app, const qlm::parser::GameEvent& event) {
  // Applying the event to the game snapshot comes with the event bridge.
  (void)shell::emit_event(app, "qlm://event", nlohmann::json::parse(qlm::parser::game_event_json(event)));
}

void run_log_watcher(std::shared_ptr<shell::App> app) {
  auto error = qlm::parser::watch_power_log(
      qlm::parser::log_dir(), [&](const qlm::parser::GameEvent& event) { forward_game_event(*app, event); });
  (void)shell::emit_event(*app, "qlm://watcher-error", error.message);
}

}  // namespace qlm_overlay
