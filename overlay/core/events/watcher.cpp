/*
 * Bridges the parser's log follower to the pages. run_log_watcher runs on its own thread. It
 * prints where it looks and what it did to log.config, then hands each event to
 * forward_game_event, which updates the shared GameState, numbers the event in GameHistory and
 * emits it. Each poll updates the shared LogState through update_log_state, which emits only when
 * observe_poll says so. The get_ functions copy shared state under its lock for command replies.
 */
#include "events/watcher.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <variant>

#include "base/locked.h"
#include "windows/active_comp.h"
#include "parser/log_config.h"
#include "parser/watch.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;

std::string game_event_payload(const qlm::parser::GameEvent& event, bool live) {
  // As the parser writes it, "type" first.
  return append_json_member(qlm::parser::game_event_json(event), "live", live ? "true" : "false");
}

void forward_game_event(shell::App& app, const qlm::parser::GameEvent& event, bool live) {
  if (auto* state = shell::try_get_state<base::Locked<GameState>>(app)) {
    // Applied before the event is numbered or emitted, so a page that asks for the snapshot after
    // hearing the event finds it already applied.
    state->with([&](GameState& game) { game.apply(event); });
  }
  // Numbered and kept for pages that load later, then sent; numbered and sent on this one thread,
  // so the numbers reach the pages in order.
  std::string payload = game_event_payload(event, live);
  if (auto* history = shell::try_get_state<base::Locked<GameHistory>>(app)) {
    // Without a registered history the event goes out with no "seq" member.
    payload = history->with([&](GameHistory& kept) {
      // A GameStart empties the kept history first, so it becomes the first kept event of the new
      // game.
      return kept.record(payload, std::holds_alternative<qlm::parser::GameStart>(event));
    });
  }
  (void)shell::emit_event_json(app, "qlm://event", payload);
}

std::string log_dir_notice(const std::filesystem::path& logs_dir) {
  std::string notice = "quillmoor: following the game's log folder " + logs_dir.string() + "\n";
  std::error_code ec;
  // The error_code overload makes a failed check read as "does not exist" instead of throwing.
  if (!std::filesystem::exists(logs_dir, ec)) {
    // A start from the desktop's menu sets no LOCALAPPDATA: say how to point the program at the game.
    notice += "quillmoor: " + logs_dir.string() +
              " does not exist; the program waits for it. If the game keeps its logs elsewhere, "
              "start the program with LOCALAPPDATA set to the game's AppData/Local folder, or "
              "WINEPREFIX set to the game's Wine prefix\n";
  }
  return notice;
}

std::string log_config_notice(const qlm::parser::LogConfigResult& result) {
  using Outcome = qlm::parser::LogConfigResult::Outcome;
  switch (result.outcome) {
    case Outcome::kSwitchedOn:
      return "quillmoor: switched on the game's Power log in " + result.file.string() +
             "; restart the game to start its log\n";
    case Outcome::kLeftAlone:
      return "quillmoor: left " + result.file.string() + " as it is (" + result.reason +
             "); the game writes no Power.log until its [Power] section asks for one\n";
    // Both give an empty string, so nothing is printed for them.
    case Outcome::kAlreadyOn:
    case Outcome::kNoGameFolder:
      break;
  }
  return {};
}

namespace {

// Applies `change` to the registered LogState under its lock and, when it says the pages must
// know, sends the state to every page with the lock released. Without a registered state nothing
// is kept or sent.
void update_log_state(shell::App& app, const std::function<bool(LogState&)>& change) {
  auto* state = shell::try_get_state<base::Locked<LogState>>(app);
  if (state == nullptr) return;
  // The JSON is built inside the lock so it matches the state just changed; the emit happens after
  // the lock is released.
  const std::optional<nlohmann::ordered_json> tell = state->with([&](LogState& kept) {
    return change(kept) ? std::optional(log_state_json(kept)) : std::nullopt;
  });
  if (tell) (void)shell::emit_event_json(app, "qlm://log-state", tell->dump());
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void run_log_watcher(std::shared_ptr<shell::App> app) {
  const qlm::parser::LogDirSearch search = qlm::parser::log_dir_search_of_process();
  const std::filesystem::path logs_dir = qlm::parser::log_dir(search);
  std::fputs(log_dir_notice(logs_dir).c_str(), stderr);
  std::optional<qlm::parser::LogConfigResult> config;
  // log.config is touched only when a game folder is found; otherwise config stays empty and
  // log_config reads null.
  if (auto game_dir = qlm::parser::game_local_dir(search, logs_dir)) {
    config = qlm::parser::ensure_power_logging(*game_dir);
    std::fputs(log_config_notice(*config).c_str(), stderr);
  }
  std::fflush(stderr);
  // Returning true sends the first state once at start, whatever it holds.
  update_log_state(*app, [&](LogState& state) {
    state.logs_dir = logs_dir;
    state.logs_dir_exists = std::filesystem::is_directory(logs_dir);
    state.log_config = config;
    return true;
  });
  auto error = qlm::parser::watch_power_log(
      logs_dir,
      [&](const qlm::parser::GameEvent& event, bool live) { forward_game_event(*app, event, live); },
      std::chrono::milliseconds(250), {},
      [&](const qlm::parser::Following& following) {
        // Called once per poll of the follow loop, every 250 ms as passed above.
        update_log_state(*app, [&](LogState& state) {
          return observe_poll(state, following, unix_ms_now(),
                              [&] { return std::filesystem::is_directory(logs_dir); });
        });
      });
  // watch_power_log returns only when following stopped; recording the error makes the kind
  // "stopped" before the separate error event goes out.
  update_log_state(*app, [&](LogState& state) {
    state.stopped = error.message;
    return true;
  });
  (void)shell::emit_event(*app, "qlm://watcher-error", error.message);
}

LogState get_log_state(shell::App& app) {
  auto* state = shell::try_get_state<base::Locked<LogState>>(app);
  if (state == nullptr) return {};
  // Returns a copy so the caller reads it without holding the lock.
  return state->with([](const LogState& kept) { return kept; });
}

nlohmann::ordered_json get_game_history(shell::App& app) {
  if (auto* history = shell::try_get_state<base::Locked<GameHistory>>(app)) {
    return history->with([](const GameHistory& kept) { return kept.reply(); });
  }
  // Without a registered history, a fresh one answers {"last_seq":0,"events":[]}.
  return GameHistory().reply();
}

GameState get_game_snapshot(shell::App& app) {
  // One lock after the other, never both.
  GameState copy = shell::get_state<base::Locked<GameState>>(app).with([](const GameState& game) { return game; });
  // Overrides the snapshot's own active_comp with ActiveComp's slug.
  copy.active_comp =
      shell::get_state<base::Locked<ActiveComp>>(app).with([](const ActiveComp& comp) { return comp.slug; });
  return copy;
}

}  // namespace qlm_overlay
