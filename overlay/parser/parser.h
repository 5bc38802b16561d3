// The Power.log line parser: one Parser per followed log file, fed every line in file order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/game_event.h"
#include "parser/patterns.h"

namespace qlm::parser {

// Kind and has_health of a counter card, or none for every other card id (exact match only).
struct CounterKind {
  std::string_view kind;
  bool has_health = false;
};
std::optional<CounterKind> counter_kind_for_card(std::string_view card_id);

// The hero card id without its skin: the text before "_SKIN", then trailing a-z removed.
std::string hero_base_id(std::string_view card_id);
// False for an empty card id; else whether its base id equals `base`.
bool is_same_hero(std::string_view card_id, std::string_view base);

struct CounterPair {
  std::int64_t attack = 0;
  std::int64_t health = 0;
  bool operator==(const CounterPair&) const = default;
};

class Parser {
 public:
  Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser(Parser&&) = default;
  Parser& operator=(Parser&&) = default;

  // Updates the model with one log line (its line feed and carriage return may still be on it)
  // and appends the events it causes. Never fails. A line that is not valid UTF-8 is ignored
  // past the block-closing steps; the follow loop never passes one.
  void process_line(std::string_view line);

  // Every event appended so far, in order. Only grows while the Parser lives; references stay
  // valid until the next process_line call.
  const std::vector<GameEvent>& events() const { return events_; }

 private:
  struct PendingEntity {
    std::uint32_t id = 0;
    std::string card_id;
    std::string zone;
    std::optional<std::uint32_t> controller;
    bool is_hero = false;
    bool can_be_drafted = false;
    std::optional<std::int64_t> script_data_1;
    std::optional<std::int64_t> script_data_2;
  };
  struct GameRecord {
    std::vector<std::string> heroes_offered;
    std::optional<std::string> hero_card;
    std::string hero_base;  // hero_base_id(*hero_card), kept beside it to spare a recomputation per line
    std::optional<std::uint8_t> place;
    std::uint8_t tech_level = 0;
  };
  struct PendingChoice {
    std::string choice_type;  // "GENERAL" or "MULLIGAN"
    std::vector<std::string> offered;
  };
  struct CounterEntity {
    std::string kind;
    bool has_health = false;
  };
  // The id and player text of a choice header, which pair a hero offer with the server's answer.
  struct ChoiceHeader {
    std::string id;
    std::string player;
  };
  enum class Slot { kAttack, kHealth };

  void append(GameEvent event) { events_.push_back(std::move(event)); }

  void reset_for_new_game();
  void flush_pending_entity();
  void open_pending_entity(std::uint32_t id, std::string_view card_id);
  void handle_power_line(std::string_view line);
  // Runs `pattern` from the first occurrence of `prefix`, the literal text every match of it
  // begins with: no match can start earlier, so the leftmost match is the same.
  static bool find_from_prefix(const Pattern& pattern, std::string_view prefix, std::string_view line,
                               Captures& c, size_t from = 0);
  void apply_entity_tag(std::string_view tag, std::string_view value);
  void handle_bracketed_tag_change(const Captures& c);
  void handle_tag_change_by_id(const Captures& c);

  // Hero and trinket choices.
  void flush_pending_choice();
  void handle_entity_choices_line(std::string_view line);
  void handle_send_choices_line(std::string_view line);
  // A line of the server's answer to a choice; `in_chosen_block` when the line before opened one.
  void handle_entities_chosen_line(std::string_view line, bool in_chosen_block);
  void pick_hero(std::string_view card_id);
  void handle_change_entity(std::uint32_t id, std::string_view old_card_id,
                            std::string_view new_card_id);

  // Shop, owned minions and counters.
  void handle_options_line(std::string_view line);
  void close_options_block();
  void observe_entity(std::uint32_t id, std::string_view zone, std::string_view card_id,
                      std::uint32_t controller);
  void update_counter(std::uint32_t id, const std::string& kind, bool has_health, Slot slot,
                      std::int64_t value);
  CounterPair best_counter_value(const std::string& kind) const;

  std::optional<PendingEntity> pending_entity_;
  std::optional<GameRecord> game_;
  std::optional<PendingChoice> pending_choice_;
  std::optional<std::uint32_t> local_player_;  // learnt once per game, never changed within it
  std::optional<ChoiceHeader> mulligan_header_;  // the game's latest MULLIGAN offer header
  std::vector<GameEvent> events_;               // append-only
  std::map<std::uint32_t, std::string> hero_candidates_;
  std::vector<std::string> trinkets_offered_;
  std::vector<std::string> shop_cards_;  // no repeats; parallel to shop_ids_
  std::vector<std::uint32_t> shop_ids_;
  std::vector<std::string> last_shop_cards_;
  std::vector<std::uint32_t> last_shop_ids_;
  std::map<std::uint32_t, std::string> owned_;
  std::vector<std::string> last_owned_;  // sorted, no repeats
  std::map<std::uint32_t, CounterEntity> counter_entities_;
  std::map<std::uint32_t, CounterPair> counter_values_;
  std::map<std::string, CounterPair, std::less<>> last_counters_;
  PowerLogPatterns patterns_;
  bool awaiting_hero_pick_ = false;
  bool chosen_block_open_ = false;  // the last line was the answer header of the hero offer
  bool trinket_offer_open_ = false;
  bool in_create_game_ = false;
  bool in_options_ = false;
  bool expect_buy_targets_ = false;
  bool buy_option_seen_ = false;
};

}  // namespace qlm::parser
