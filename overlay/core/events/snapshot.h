// The game snapshot: what the log has told about the current game, for pages that open late.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/game_event.h"

namespace qlm_overlay {

struct GameState {
  std::string phase;                   // "", then "pick", "lobby" or "end"
  std::vector<std::string> shop_seen;  // first-seen order, no repeats, since the last game start
  std::optional<std::string> hero;
  std::optional<std::uint32_t> anomaly_dbf;
  std::vector<std::string> shop;
  std::optional<std::string> active_comp;  // none here; the command's reply fills it

  // Folds one event in; never looks at the current phase.
  void apply(const qlm::parser::GameEvent& event);
  bool operator==(const GameState&) const = default;
};

// The reply of get_game_snapshot: the fields as keys in declared order, a missing value as null.
// Texts hold the bytes the log gave: whoever writes the value out as text makes it UTF-8.
nlohmann::ordered_json game_state_json(const GameState& state);

}  // namespace qlm_overlay
