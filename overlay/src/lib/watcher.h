// The log-watcher thread's body.
#pragma once

#include <memory>

#include "parser/src/lib/game_event.h"
#include "shell/shell.h"

namespace qlm_overlay {

// Sends one game event to every page as "qlm://event".
void forward_game_event(qlm::shell::App& app, const qlm::parser::GameEvent& event);

// Follows the game's Power.log, forwarding each event, until the follow loop stops; then reports
// its error once as "qlm://watcher-error". Runs on its own detached thread.
void run_log_watcher(std::shared_ptr<qlm::shell::App> app);

}  // namespace qlm_overlay
