#include "events/watcher.h"

#include "startup/registered_state.h"
#include "parser/src/watch/watch.h"
#include "events/snapshot.h"

namespace qlm_overlay {

namespace shell = qlm::shell;

void forward_game_event(shell::App& app, const qlm::parser::GameEvent& event) {
  if (auto* state = shell::try_get_state<Locked<GameState>>(app)) {
    std::lock_guard lock(state->mutex);
    state->value.apply(event);
  }
  // Sent as the parser writes it, "type" first.
  (void)shell::emit_event_json(app, "qlm://event", qlm::parser::game_event_json(event));
}

void run_log_watcher(std::shared_ptr<shell::App> app) {
  auto error = qlm::parser::watch_power_log(
      qlm::parser::log_dir(), [&](const qlm::parser::GameEvent& event) { forward_game_event(*app, event); });
  (void)shell::emit_event(*app, "qlm://watcher-error", error.message);
}

std::string get_game_snapshot(shell::App& app) {
  GameState copy;
  {
    auto& state = shell::get_state<Locked<GameState>>(app);
    std::lock_guard lock(state.mutex);
    copy = state.value;
  }
  {
    auto& comp = shell::get_state<Locked<ActiveComp>>(app);
    std::lock_guard lock(comp.mutex);
    copy.active_comp = comp.value.slug;
  }
  return serialize_game_state(copy);
}

}  // namespace qlm_overlay
