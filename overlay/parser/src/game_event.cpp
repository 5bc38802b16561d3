/*
 * Turns a GameEvent into compact JSON by appending to a caller's string. serialize_game_event
 * writes the opening brace and the "type" key taken from game_event_type, then std::visit runs the
 * one lambda matching the held alternative, which adds each field through put_key and the put_*
 * helpers, and finally the closing brace is added. Nothing in `out` is cleared first, so a caller
 * reusing a buffer must clear it itself; game_event_json does this by starting from an empty
 * string.
 */
#include "parser/game_event.h"

#include <charconv>
#include <type_traits>

namespace qlm::parser {

namespace {

// Merges several lambdas into one visitor whose call operator is overloaded on each variant
// alternative.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduction guide, so Overloaded{lambda, ...} needs no spelled-out template arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

template <class Int>
void put_number(std::string& out, Int value) {
  // 24 bytes hold any 64-bit value: at most 20 digits, or 19 digits plus a minus sign.
  char buffer[24];
  // Widen u8 so it prints as a number, not a character.
  using Wide = std::conditional_t<std::is_signed_v<Int>, long long, unsigned long long>;
  // The buffer is large enough for every Wide value, so to_chars succeeds and result.ptr marks the
  // end of the digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<Wide>(value));
  out.append(buffer, result.ptr);
}

template <class Int>
void put_optional(std::string& out, const std::optional<Int>& value) {
  // An absent optional is written as the JSON literal null, never skipped, so every event of a
  // type has the same keys.
  if (value) {
    put_number(out, *value);
  } else {
    out += "null";
  }
}

void put_list(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_string(out, items[i]);
  }
  out.push_back(']');
}

// Starts with a comma because the "type" key is always written first, so each field follows
// something.
void put_key(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

}  // namespace

const char* game_event_type(const GameEvent& event) {
  // Indexed by event.index(), so the names must follow the variant's alternative order; the
  // static_assert checks only that the counts agree.
  static constexpr const char* kTypes[] = {
      "game_start",    "anomaly",    "heroes_offered", "hero_picked",
      "choices_offered", "choices_closed", "tech_level",  "shop_changed",
      "owned_changed", "counter_changed", "game_over"};
  static_assert(std::size(kTypes) == std::variant_size_v<GameEvent>);
  return kTypes[event.index()];
}

void serialize_game_event(const GameEvent& event, std::string& out) {
  out += "{\"type\":\"";
  out += game_event_type(event);
  out.push_back('"');
  std::visit(Overloaded{
                 [&](const GameStart& e) { put_key(out, "seed"); put_optional(out, e.seed); },
                 [&](const Anomaly& e) { put_key(out, "dbf_id"); put_number(out, e.dbf_id); },
                 [&](const HeroesOffered& e) { put_key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const HeroPicked& e) { put_key(out, "card_id"); put_string(out, e.card_id); },
                 [&](const ChoicesOffered& e) {
                   put_key(out, "kind");
                   put_string(out, e.kind);
                   put_key(out, "card_ids");
                   put_list(out, e.card_ids);
                 },
                 [&](const ChoicesClosed& e) { put_key(out, "kind"); put_string(out, e.kind); },
                 [&](const TechLevel& e) { put_key(out, "level"); put_number(out, e.level); },
                 [&](const ShopChanged& e) { put_key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const OwnedChanged& e) { put_key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const CounterChanged& e) {
                   put_key(out, "kind");
                   put_string(out, e.kind);
                   put_key(out, "attack");
                   put_number(out, e.attack);
                   put_key(out, "health");
                   put_optional(out, e.health);
                 },
                 [&](const GameOver& e) { put_key(out, "place"); put_optional(out, e.place); },
             },
             event);
  out.push_back('}');
}

std::string game_event_json(const GameEvent& event) {
  std::string out;
  serialize_game_event(event, out);
  return out;
}

}  // namespace qlm::parser
