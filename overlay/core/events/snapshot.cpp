/*
 * Folds parsed game events into a GameState and writes that state out as JSON. apply dispatches on
 * the event's variant alternative. A game start resets every field, hero offers and picks move the
 * phase, and shop changes replace the shop and extend the seen list. Alternatives not named leave
 * the state as it was. game_state_json writes each field, with null for an absent optional.
 */
#include "events/snapshot.h"

#include <algorithm>
#include <variant>

namespace qlm_overlay {

namespace p = qlm::parser;

void GameState::apply(const p::GameEvent& event) {
  if (std::holds_alternative<p::GameStart>(event)) {
    // A game start also clears active_comp and restarts shop_seen.
    phase = "pick";
    shop_seen.clear();
    shop.clear();
    hero.reset();
    anomaly_dbf.reset();
    active_comp.reset();
  } else if (const auto* anomaly = std::get_if<p::Anomaly>(&event)) {
    anomaly_dbf = anomaly->dbf_id;
  } else if (std::holds_alternative<p::HeroesOffered>(event)) {
    phase = "pick";
  } else if (const auto* picked = std::get_if<p::HeroPicked>(&event)) {
    hero = picked->card_id;
    phase = "lobby";
  } else if (const auto* shop_changed = std::get_if<p::ShopChanged>(&event)) {
    for (const auto& id : shop_changed->card_ids) {
      // A linear search keeps shop_seen free of repeats: shops [A,B] then [B,C] give shop_seen
      // [A,B,C] and shop [B,C].
      if (std::find(shop_seen.begin(), shop_seen.end(), id) == shop_seen.end()) shop_seen.push_back(id);
    }
    shop = shop_changed->card_ids;
  } else if (std::holds_alternative<p::GameOver>(event)) {
    phase = "end";
  }
}

nlohmann::ordered_json game_state_json(const GameState& state) {
  nlohmann::ordered_json json;
  json["phase"] = state.phase;
  json["shop_seen"] = state.shop_seen;
  json["hero"] = state.hero ? nlohmann::ordered_json(*state.hero) : nullptr;
  json["anomaly_dbf"] = state.anomaly_dbf ? nlohmann::ordered_json(*state.anomaly_dbf) : nullptr;
  json["shop"] = state.shop;
  json["active_comp"] = state.active_comp ? nlohmann::ordered_json(*state.active_comp) : nullptr;
  return json;
}

}  // namespace qlm_overlay
