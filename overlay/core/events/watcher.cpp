#include "events/watcher.h"

#include <cstdio>
#include <system_error>
#include <variant>

#include "base/locked.h"
#include "windows/active_comp.h"
#include "parser/watch.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;

void forward_game_event(shell::App& app, const qlm::parser::GameEvent& event) {
  if (auto* state = shell::try_get_state<base::Locked<GameState>>(app)) {
    std::lock_guard lock(state->mutex);
    state->value.apply(event);
  }
  // Sent as the parser writes it, "type" first, then numbered and kept for pages that load later.
  // Numbered and sent on this one thread, so the numbers reach the pages in order.
  std::string payload = qlm::parser::game_event_json(event);
  if (auto* history = shell::try_get_state<base::Locked<GameHistory>>(app)) {
    std::lock_guard lock(history->mutex);
    payload = history->value.record(payload, std::holds_alternative<qlm::parser::GameStart>(event));
  }
  (void)shell::emit_event_json(app, "qlm://event", payload);
}

std::string log_dir_notice(const std::filesystem::path& logs_dir) {
  std::string notice = "quillmoor: following the game's log folder " + logs_dir.string() + "\n";
  std::error_code ec;
  if (!std::filesystem::exists(logs_dir, ec)) {
    // A start from the desktop's menu sets no LOCALAPPDATA: say how to point the program at the game.
    notice += "quillmoor: " + logs_dir.string() +
              " does not exist; the program waits for it. If the game keeps its logs elsewhere, "
              "start the program with LOCALAPPDATA set to the game's AppData/Local folder, or "
              "WINEPREFIX set to the game's Wine prefix\n";
  }
  return notice;
}

void run_log_watcher(std::shared_ptr<shell::App> app) {
  const std::filesystem::path logs_dir = qlm::parser::log_dir();
  std::fputs(log_dir_notice(logs_dir).c_str(), stderr);
  std::fflush(stderr);
  auto error = qlm::parser::watch_power_log(
      logs_dir, [&](const qlm::parser::GameEvent& event) { forward_game_event(*app, event); });
  (void)shell::emit_event(*app, "qlm://watcher-error", error.message);
}

nlohmann::ordered_json get_game_history(shell::App& app) {
  if (auto* history = shell::try_get_state<base::Locked<GameHistory>>(app)) {
    std::lock_guard lock(history->mutex);
    return history->value.reply();
  }
  return GameHistory().reply();
}

GameState get_game_snapshot(shell::App& app) {
  GameState copy;
  {
    auto& state = shell::get_state<base::Locked<GameState>>(app);
    std::lock_guard lock(state.mutex);
    copy = state.value;
  }
  {
    auto& comp = shell::get_state<base::Locked<ActiveComp>>(app);
    std::lock_guard lock(comp.mutex);
    copy.active_comp = comp.value.slug;
  }
  return copy;
}

}  // namespace qlm_overlay
