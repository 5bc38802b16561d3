#include "events/watcher.h"

#include <cstdio>
#include <system_error>

#include "base/locked.h"
#include "windows/active_comp.h"
#include "parser/watch.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;

void forward_game_event(shell::App& app, const qlm::parser::GameEvent& event) {
  if (auto* state = shell::try_get_state<base::Locked<GameState>>(app)) {
    state->with([&](GameState& game) { game.apply(event); });
  }
  // Sent as the parser writes it, "type" first.
  (void)shell::emit_event_json(app, "qlm://event", qlm::parser::game_event_json(event));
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

GameState get_game_snapshot(shell::App& app) {
  // One lock after the other, never both.
  GameState copy = shell::get_state<base::Locked<GameState>>(app).with([](const GameState& game) { return game; });
  copy.active_comp =
      shell::get_state<base::Locked<ActiveComp>>(app).with([](const ActiveComp& comp) { return comp.slug; });
  return copy;
}

}  // namespace qlm_overlay
