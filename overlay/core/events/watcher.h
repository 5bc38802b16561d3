// The event bridge: the log-watcher thread, each game event applied to the registered game
// snapshot and then sent to every page, and the snapshot reply.
#pragma once

#include <memory>
#include <string>

#include "parser/src/lib/game_event.h"
#include "shell/shell.h"

namespace qlm_overlay {

// Applies `event` to the registered GameState (when there is one) under its lock, then, with the
// lock released, sends the event's JSON to every page as "qlm://event".
void forward_game_event(qlm::shell::App& app, const qlm::parser::GameEvent& event);

// Follows the game's Power.log, forwarding each event, until the follow loop stops on an error;
// then reports the error's text once as "qlm://watcher-error" and returns. Nothing retries.
// The body of the detached log-watcher thread.
void run_log_watcher(std::shared_ptr<qlm::shell::App> app);

// The game snapshot with `active_comp` taken from ActiveComp, as compact JSON. Takes the two
// locks one after the other, never both.
std::string get_game_snapshot(qlm::shell::App& app);

}  // namespace qlm_overlay
