// The event bridge: the log-watcher thread, each game event applied to the registered game
// snapshot and then sent to every page, and the snapshot's copy that get_game_snapshot answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "events/history.h"
#include "events/log_state.h"
#include "events/snapshot.h"
#include "parser/game_event.h"
#include "parser/log_config.h"
#include "shell/shell.h"

namespace qlm_overlay {

// Applies `event` to the registered GameState (when there is one) under its lock, then numbers it
// and keeps it in the registered GameHistory (when there is one) under that lock, then, with both
// released, sends the event's JSON to every page as "qlm://event", with "live" and "seq" appended
// after its own fields. "live" is false for an event the log reader read while catching up with a
// log that was already there (the pages report only games whose end was read live). Called by one
// thread only: the numbers go out in order.
void forward_game_event(qlm::shell::App& app, const qlm::parser::GameEvent& event, bool live = true);

// The event's JSON with "live" appended.
std::string game_event_payload(const qlm::parser::GameEvent& event, bool live);

// What the program says at start-up about the game's Logs directory `logs_dir`: the line naming
// the folder it follows and, when nothing exists there (yet), a line that says so and how to
// point the program at the game. Each line ends in a line feed.
std::string log_dir_notice(const std::filesystem::path& logs_dir);

// What the program says after making the game's log.config ask for the Power log: that the game
// must be restarted when the file was changed, why it was left alone when it could not be used,
// nothing otherwise. Ends in a line feed unless empty.
std::string log_config_notice(const qlm::parser::LogConfigResult& result);

// Follows the game's Power.log, forwarding each event, until the follow loop stops on an error;
// then reports the error's text once as "qlm://watcher-error" and returns. Nothing retries.
// Writes log_dir_notice to standard error first, then switches the game's log on in its
// log.config (when the game's local folder exists) and says so. Keeps the registered LogState
// (when there is one) and sends it as "qlm://log-state" whenever its kind or followed file
// changes, and once at start. The body of the detached
// log-watcher thread.
void run_log_watcher(std::shared_ptr<qlm::shell::App> app);

// A copy of the registered LogState (an empty one when none is registered); log_state_json makes
// it the reply of get_log_state.
LogState get_log_state(qlm::shell::App& app);

// The reply of get_game_history: the current game's events as the pages got them, and the number
// of the last event sent (a page drops the events it then hears with a number up to it).
nlohmann::ordered_json get_game_history(qlm::shell::App& app);

// A copy of the game snapshot with `active_comp` taken from ActiveComp; game_state_json makes it
// the reply of get_game_snapshot. Takes the two locks one after the other, never both.
GameState get_game_snapshot(qlm::shell::App& app);

}  // namespace qlm_overlay
