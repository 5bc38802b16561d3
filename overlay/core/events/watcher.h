// The event bridge: the log-watcher thread, each game event applied to the registered game
// snapshot and then sent to every page, and the snapshot's copy that get_game_snapshot answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "events/history.h"
#include "events/snapshot.h"
#include "parser/game_event.h"
#include "shell/shell.h"

namespace qlm_overlay {

// Applies `event` to the registered GameState (when there is one) under its lock, numbers it and
// keeps it in the registered GameHistory (when there is one) under that lock, then, with both
// released, sends the event's JSON with its "seq" to every page as "qlm://event". Called by one
// thread only: the numbers go out in order.
void forward_game_event(qlm::shell::App& app, const qlm::parser::GameEvent& event);

// What the program says at start-up about the game's Logs directory `logs_dir`: the line naming
// the folder it follows and, when nothing exists there (yet), a line that says so and how to
// point the program at the game. Each line ends in a line feed.
std::string log_dir_notice(const std::filesystem::path& logs_dir);

// Follows the game's Power.log, forwarding each event, until the follow loop stops on an error;
// then reports the error's text once as "qlm://watcher-error" and returns. Nothing retries.
// Writes log_dir_notice to standard error first. The body of the detached log-watcher thread.
void run_log_watcher(std::shared_ptr<qlm::shell::App> app);

// The reply of get_game_history: the current game's events as the pages got them, and the number
// of the last event sent (a page drops the events it then hears with a number up to it).
nlohmann::ordered_json get_game_history(qlm::shell::App& app);

// A copy of the game snapshot with `active_comp` taken from ActiveComp; game_state_json makes it
// the reply of get_game_snapshot. Takes the two locks one after the other, never both.
GameState get_game_snapshot(qlm::shell::App& app);

}  // namespace qlm_overlay
