// Game events: the one record the log reader produces, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qlm::parser {

struct GameStart {
  std::optional<std::uint64_t> seed;  // filled in by the opening block's GAME_SEED, if it comes first
  bool operator==(const GameStart&) const = default;
};
struct Anomaly {
  std::uint32_t dbf_id = 0;
  bool operator==(const Anomaly&) const = default;
};
struct HeroesOffered {
  std::vector<std::string> card_ids;
  bool operator==(const HeroesOffered&) const = default;
};
struct HeroPicked {
  std::string card_id;
  bool operator==(const HeroPicked&) const = default;
};
struct ChoicesOffered {
  std::string kind;  // always "trinket"
  std::vector<std::string> card_ids;
  bool operator==(const ChoicesOffered&) const = default;
};
struct ChoicesClosed {
  std::string kind;  // always "trinket"
  bool operator==(const ChoicesClosed&) const = default;
};
struct TechLevel {
  std::uint8_t level = 0;
  bool operator==(const TechLevel&) const = default;
};
struct ShopChanged {
  std::vector<std::string> card_ids;
  bool operator==(const ShopChanged&) const = default;
};
struct OwnedChanged {
  std::vector<std::string> card_ids;
  bool operator==(const OwnedChanged&) const = default;
};
struct CounterChanged {
  std::string kind;
  std::int64_t attack = 0;
  std::optional<std::int64_t> health;  // absent for kinds without a health number
  bool operator==(const CounterChanged&) const = default;
};
struct GameOver {
  std::optional<std::uint8_t> place;
  bool operator==(const GameOver&) const = default;
};

// The variant index is the event's tag value; the order is part of the contract.
using GameEvent = std::variant<GameStart, Anomaly, HeroesOffered, HeroPicked, ChoicesOffered,
                               ChoicesClosed, TechLevel, ShopChanged, OwnedChanged, CounterChanged,
                               GameOver>;

// The event's "type" value, e.g. "game_start".
const char* game_event_type(const GameEvent& event);

// Appends the compact JSON object of `event` to `out`: "type" first, then every field in declared
// order, absent optionals as null. Never fails.
void serialize_game_event(const GameEvent& event, std::string& out);

// Convenience: the JSON object of `event` as a new string.
std::string game_event_json(const GameEvent& event);

}  // namespace qlm::parser
