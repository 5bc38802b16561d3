/*
 * Turns Power log lines into game events, one line at a time through Parser::process_line. Each
 * line is scanned once for its "GameState." markers. Options lines go to the shop code; a
 * CREATE_GAME line resets all per-game state and starts a GameRecord; other marked lines do
 * nothing until a game exists and are then passed to the entity-choice, send-choice or power
 * handlers. In power lines, a FULL_ENTITY, SHOW_ENTITY or CHANGE_ENTITY header opens
 * pending_entity_, following tag lines fill it in, and the next header or TAG_CHANGE flushes it
 * into counters and hero candidates. Tag changes feed the owned list, counters, tech level, place
 * and game over, each reported through append.
 */
#include "parser/parser.h"

#include <cstring>
#include <utility>

#include "base/text.h"
#include "parser/src/text.h"

namespace qlm::parser {

using text::contains;
using text::parse_id;
using text::parse_number;

namespace {

constexpr std::string_view kPowerMarker = "GameState.DebugPrintPower()";
constexpr std::string_view kSendMarker = "GameState.SendChoices()";
constexpr std::string_view kEntityChoicesMarker = "GameState.DebugPrintEntityChoices()";
constexpr std::string_view kOptionsMarker = "GameState.DebugPrintOptions()";
constexpr std::string_view kEntitiesChosenMarker = "GameState.DebugPrintEntitiesChosen()";

struct Markers {
  bool power = false;
  bool send = false;
  bool entity_choices = false;
  bool options = false;
  bool entities_chosen = false;
  bool create_game = false;  // "GameState.DebugPrintPower() - CREATE_GAME" occurs
  // create_game is left out of any() because it is only ever set together with power.
  bool any() const { return power || send || entity_choices || options || entities_chosen; }
};

// All the markers begin with "GameState."; one scan over its occurrences tells which follow.
Markers find_markers(std::string_view line) {
  constexpr std::string_view kPrefix = "GameState.";
  Markers m;
  size_t at = text::find(line, kPrefix);
  while (at != std::string_view::npos) {
    const std::string_view rest = line.substr(at);
    // The DebugPrint markers share "GameState.DebugPrint" and differ in the byte after it: only
    // the markers that byte allows are compared.
    constexpr std::string_view kDebugPrint = "GameState.DebugPrint";
    // The size test makes sure a byte follows the shared prefix before it is indexed. Example:
    // "GameState.DebugPrintOptions() - id=5" reaches case 'O' and sets only options.
    if (rest.size() > kDebugPrint.size() && rest.starts_with(kDebugPrint)) {
      switch (rest[kDebugPrint.size()]) {
        case 'P':
          if (rest.starts_with(kPowerMarker)) {
            m.power = true;
            m.create_game = m.create_game || rest.substr(kPowerMarker.size()).starts_with(" - CREATE_GAME");
          }
          break;
        case 'E':
          m.entity_choices = m.entity_choices || rest.starts_with(kEntityChoicesMarker);
          m.entities_chosen = m.entities_chosen || rest.starts_with(kEntitiesChosenMarker);
          break;
        case 'O':
          m.options = m.options || rest.starts_with(kOptionsMarker);
          break;
      }
    } else {
      m.send = m.send || rest.starts_with(kSendMarker);
    }
    // The next search starts past this prefix, so each occurrence in the line is visited once.
    at = text::find(line, kPrefix, at + kPrefix.size());
  }
  return m;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether some "tag=" of the line names, up to its " value=", a tag that changes an entity block.
bool names_entity_block_tag(std::string_view line) {
  static constexpr std::string_view kTags[] = {
      "ZONE value=", "CARDTYPE value=", "CONTROLLER value=", "TAG_SCRIPT_DATA_NUM_1 value=",
      "TAG_SCRIPT_DATA_NUM_2 value=", "BACON_HERO_CAN_BE_DRAFTED value="};
  // Every "tag=" is tried. The " value=" suffix in kTags keeps longer tag names out:
  // "tag=ZONE_POSITION value=2" does not start with "ZONE value=".
  for (size_t at = text::find(line, "tag="); at != std::string_view::npos;
       at = text::find(line, "tag=", at + 1)) {
    const std::string_view rest = line.substr(at + 4);
    for (const std::string_view tag : kTags) {
      if (rest.starts_with(tag)) return true;
    }
  }
  return false;
}

// The game entity's own end-of-game line, the only form real logs print.
bool holds_game_entity_gameover(std::string_view line) {
  constexpr std::string_view kText = "TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER";
  size_t at = text::find(line, kText);
  while (at != std::string_view::npos) {
    const size_t end = at + kText.size();
    // The text must end the line or be followed by whitespace, so a value that only begins with
    // FINAL_GAMEOVER is not taken.
    if (end == line.size() || is_space(line[end])) return true;
    at = text::find(line, kText, at + 1);
  }
  return false;
}

}  // namespace

// Exact match over a fixed table, so "BG_ShopBuff" never matches the longer
// "BG_ShopBuff_Elemental"; an unknown card gives nullopt. The boolean tells whether the counter
// also reports health.
std::optional<CounterKind> counter_kind_for_card(std::string_view card_id) {
  static constexpr struct {
    std::string_view card_id;
    CounterKind kind;
  } kCounterCards[] = {
      {"BG31_808pe", {"beetles", true}},
      {"BG_ShopBuff_Elemental", {"elemental_shop_buff", true}},
      {"BG_ShopBuff_MultiRace_Ench", {"multi_race_shop_buff", true}},
      {"BG_ShopBuff", {"shop_buff", true}},
      {"BG26_159pe", {"blood_gem", true}},
      {"BG25_011pe", {"undead_attack", false}},
  };
  for (const auto& row : kCounterCards) {
    if (row.card_id == card_id) return row.kind;
  }
  return std::nullopt;
}

namespace {

// The base id is always a prefix of the card id: a view of it spares an allocation on every
// tag change.
std::string_view hero_base_view(std::string_view card_id) {
  // Example: "X_01_SKIN_C" is cut at "_SKIN" to "X_01", and "X_01b" loses its trailing lowercase
  // letters to give "X_01"; an id with neither comes back whole.
  if (const size_t skin = text::find(card_id, "_SKIN"); skin != std::string_view::npos) {
    card_id = card_id.substr(0, skin);
  }
  while (!card_id.empty() && card_id.back() >= 'a' && card_id.back() <= 'z') {
    card_id.remove_suffix(1);
  }
  return card_id;
}

}  // namespace

std::string hero_base_id(std::string_view card_id) { return std::string(hero_base_view(card_id)); }

bool is_same_hero(std::string_view card_id, std::string_view base) {
  // An empty card id never matches, even an empty base.
  return !card_id.empty() && hero_base_view(card_id) == base;
}

Parser::Parser() = default;

void Parser::process_line(std::string_view line) {
  Markers markers = find_markers(line);
  // The patterns run without a UTF check; a malformed line is treated as one without markers.
  if (markers.any() && !base::is_valid_utf8(line)) markers = Markers{};
  // An answer block lasts one line: whatever follows its header closes it.
  const bool in_chosen_block = std::exchange(chosen_block_open_, false);

  // Order matters: a pending choice is flushed by any line that is not an entity-choices line, and
  // an open options block is closed by the first non-options line, before a new game or any other
  // handler sees the line.
  if (!markers.entity_choices) flush_pending_choice();
  if (markers.options) {
    handle_options_line(line);
    return;
  }
  if (in_options_) close_options_block();
  if (!markers.power && !markers.send && !markers.entity_choices) {
    if (markers.entities_chosen && game_) handle_entities_chosen_line(line, in_chosen_block);
    return;
  }

  // The cheap marker test runs first and the pattern confirms it.
  if (markers.create_game && patterns_.create_game_re.find(line)) {
    reset_for_new_game();
    game_ = GameRecord{};
    in_create_game_ = true;
    append(GameStart{});
    return;
  }
  // Outside a game no line but CREATE_GAME has any effect.
  if (!game_) return;
  if (markers.entity_choices) {
    handle_entity_choices_line(line);
  } else if (markers.send) {
    handle_send_choices_line(line);
  } else {
    handle_power_line(line);
  }
}

// The literal prefix is located first and the pattern runs from there, skipping the regex scan of
// the line's earlier part; false when the prefix is absent or nothing matches from it.
bool Parser::find_from_prefix(const Pattern& pattern, std::string_view prefix,
                              std::string_view line, Captures& c, size_t from) {
  const size_t at = text::find(line, prefix, from);
  return at != std::string_view::npos && pattern.find(line, &c, at);
}

void Parser::reset_for_new_game() {
  // Flushed first, while local_player_ and the maps it writes still hold the old game's state;
  // they are cleared right after.
  flush_pending_entity();
  game_.reset();
  hero_candidates_.clear();
  trinkets_offered_.clear();
  shop_cards_.clear();
  shop_ids_.clear();
  last_shop_cards_.clear();
  last_shop_ids_.clear();
  owned_.clear();
  last_owned_.clear();
  counter_entities_.clear();
  counter_values_.clear();
  last_counters_.clear();
  pending_choice_.reset();
  local_player_.reset();
  mulligan_header_.reset();
  awaiting_hero_pick_ = false;
  chosen_block_open_ = false;
  trinket_offer_open_ = false;
  in_create_game_ = false;
  in_options_ = false;
  expect_buy_targets_ = false;
  buy_option_seen_ = false;
}

// Replaces any open block without flushing it; each caller flushes first.
void Parser::open_pending_entity(std::uint32_t id, std::string_view card_id) {
  pending_entity_ = PendingEntity{};
  pending_entity_->id = id;
  pending_entity_->card_id = card_id;
}

void Parser::flush_pending_entity() {
  if (!pending_entity_) return;
  // Moved out and reset first, so no block is open while its effects are applied.
  const PendingEntity entity = std::move(*pending_entity_);
  pending_entity_.reset();

  // A counter entity is registered only when its controller is known and equals the local player;
  // script-data values seen in the block become its first attack and health.
  if (const auto counter = counter_kind_for_card(entity.card_id);
      counter && entity.controller && local_player_ && *entity.controller == *local_player_) {
    const std::string kind(counter->kind);
    counter_entities_[entity.id] = CounterEntity{kind, counter->has_health};
    if (entity.script_data_1) {
      update_counter(entity.id, kind, counter->has_health, Slot::kAttack, *entity.script_data_1);
    }
    if (entity.script_data_2) {
      update_counter(entity.id, kind, counter->has_health, Slot::kHealth, *entity.script_data_2);
    }
  }
  // A draftable hero entity in HAND becomes a hero candidate keyed by entity id.
  if (entity.is_hero && entity.can_be_drafted && entity.zone == "HAND" && !entity.card_id.empty()) {
    hero_candidates_[entity.id] = entity.card_id;
  }
}

void Parser::handle_power_line(std::string_view line) {
  const text::LineScan scan(line);
  Captures c;
  const size_t tag_change = scan.find("TAG_CHANGE", 0);
  // Right after CREATE_GAME, plain tag lines belong to the game header: the anomaly is appended
  // (an unparsable id reads as 0) and the seed goes on the GameStart if that is still the last
  // event. The first TAG_CHANGE or FULL_ENTITY ends this phase and is then handled as a normal
  // line below.
  if (in_create_game_) {
    if (tag_change != std::string_view::npos || contains(line, "FULL_ENTITY")) {
      in_create_game_ = false;
    } else if (patterns_.tag_line_re.find(line, &c)) {
      if (c[1] == "BACON_GLOBAL_ANOMALY_DBID") {
        append(Anomaly{parse_number<std::uint32_t>(c[2]).value_or(0)});
      } else if (c[1] == "GAME_SEED") {
        const auto seed = parse_number<std::uint64_t>(c[2]);
        if (!events_.empty()) {
          if (auto* start = std::get_if<GameStart>(&events_.back())) start->seed = seed;
        }
      }
      return;
    }
  }

  // CHANGE_ENTITY, FULL_ENTITY and SHOW_ENTITY headers all hold "_ENTITY - ", at most six
  // characters after their own start.
  if (const size_t header = scan.find("_ENTITY - ", 6); header != std::string_view::npos) {
    // Stepping back six bytes lets the prefix search find "CHANGE_ENTITY". Example: "_ENTITY - "
    // at 20 gives from 14; a "FULL_ENTITY" header then starts at 16.
    const size_t from = header >= 6 ? header - 6 : 0;
    if (find_from_prefix(patterns_.change_entity_re, "CHANGE_ENTITY - Updating Entity=[entityName=",
                         line, c, from)) {
      flush_pending_entity();
      handle_change_entity(parse_id(c[1]), c[2], c[3]);
      return;
    }
    if (find_from_prefix(patterns_.full_entity_creating_re, "FULL_ENTITY - Creating ID=", line, c,
                         from)) {
      flush_pending_entity();
      open_pending_entity(parse_id(c[1]), c[2]);
      return;
    }
    // The bracket already gives zone and controller, and apply_entity_tag keeps those first
    // values, so later ZONE or CONTROLLER lines in this block do not replace them.
    if (find_from_prefix(patterns_.full_entity_updating_re, "FULL_ENTITY - Updating [entityName=",
                         line, c, from)) {
      flush_pending_entity();
      const std::uint32_t id = parse_id(c[1]);
      const std::uint32_t player = parse_id(c[4]);
      observe_entity(id, c[2], c[3], player);
      open_pending_entity(id, c[3]);
      pending_entity_->zone = c[2];
      pending_entity_->controller = player;
      return;
    }
    // Both SHOW_ENTITY forms open a block with the shown card id; the by-id form is tried first.
    if (find_from_prefix(patterns_.show_entity_by_id_re, "SHOW_ENTITY - Updating Entity=", line, c,
                         from) ||
        find_from_prefix(patterns_.show_entity_bracketed_re,
                         "SHOW_ENTITY - Updating Entity=[entityName=", line, c, from)) {
      flush_pending_entity();
      open_pending_entity(parse_id(c[1]), c[2]);
      return;
    }
  }
  if (tag_change == std::string_view::npos) {
    // Only the tags names_entity_block_tag knows change an entity block; a line naming none of
    // them has no effect whatever the pattern finds, so the match is not needed.
    if (pending_entity_ && names_entity_block_tag(line) && patterns_.tag_line_re.find(line, &c)) {
      apply_entity_tag(c[1], c[2]);
    }
    return;
  }
  constexpr std::string_view kBracketed = "TAG_CHANGE Entity=[entityName=";
  if (const size_t at = scan.find(kBracketed, 0, tag_change);
      at != std::string_view::npos && patterns_.tag_change_bracketed_re.find(line, &c, at)) {
    handle_bracketed_tag_change(c);
    return;
  }
  // A tag change by id acts only by closing an open entity block or on a script-data tag; without
  // either, and without the game entity's end-of-game text, the line has no effect either way.
  const bool game_over = holds_game_entity_gameover(line);
  if (!pending_entity_ && !game_over && !contains(line, "tag=TAG_SCRIPT_DATA_NUM_")) return;
  if (find_from_prefix(patterns_.tag_change_by_id_re, "TAG_CHANGE Entity=", line, c, tag_change)) {
    handle_tag_change_by_id(c);
    return;
  }
  // "Entity=GameEntity" has no digits, so the by-id pattern never matches this text and the game
  // over is appended here with the current place.
  if (game_over) append(GameOver{game_->place});
}

// The first ZONE and CONTROLLER win, script data takes the latest value (an unparsable one clears
// it), and the hero and draftable flags are only ever set.
void Parser::apply_entity_tag(std::string_view tag, std::string_view value) {
  PendingEntity& e = *pending_entity_;
  if (tag == "ZONE") {
    if (e.zone.empty()) e.zone = value;
  } else if (tag == "CARDTYPE") {
    if (value == "HERO") e.is_hero = true;
  } else if (tag == "CONTROLLER") {
    if (!e.controller) e.controller = parse_number<std::uint32_t>(value);
  } else if (tag == "TAG_SCRIPT_DATA_NUM_1") {
    e.script_data_1 = parse_number<std::int64_t>(value);
  } else if (tag == "TAG_SCRIPT_DATA_NUM_2") {
    e.script_data_2 = parse_number<std::int64_t>(value);
  } else if (tag == "BACON_HERO_CAN_BE_DRAFTED") {
    if (value == "1") e.can_be_drafted = true;
  }
}

// Zone and controller are taken as they stand after the change, so a move out of PLAY or HAND
// takes a minion off the owned list on this very line. Example: tag=ZONE value=GRAVEYARD on a
// minion in PLAY passes GRAVEYARD to observe_entity.
void Parser::handle_bracketed_tag_change(const Captures& c) {
  flush_pending_entity();
  const std::uint32_t id = parse_id(c[1]);
  const std::string_view zone = c[2];
  const std::string_view card_id = c[3];
  const std::uint32_t player = parse_id(c[4]);
  const std::string_view tag = c[5];
  const std::string_view value = c[6];

  const std::string_view effective_zone = tag == "ZONE" ? value : zone;
  const std::uint32_t effective_controller =
      tag == "CONTROLLER" ? parse_number<std::uint32_t>(value).value_or(player) : player;

  const bool on_user_hero = game_->hero_card && is_same_hero(card_id, game_->hero_base);
  // The local player is learned from the first tag change on the user's hero once the hero card is
  // known; until then observe_entity and counters ignore everything.
  if (on_user_hero && !local_player_) local_player_ = player;

  observe_entity(id, effective_zone, card_id, effective_controller);

  // Script data counts only on the local player's entities, judged by the bracket's player rather
  // than the effective controller.
  if ((tag == "TAG_SCRIPT_DATA_NUM_1" || tag == "TAG_SCRIPT_DATA_NUM_2") && local_player_ &&
      *local_player_ == player) {
    if (const auto counter = counter_kind_for_card(card_id)) {
      const std::string kind(counter->kind);
      counter_entities_[id] = CounterEntity{kind, counter->has_health};
      if (const auto number = parse_number<std::int64_t>(value)) {
        update_counter(id, kind, counter->has_health,
                       tag.ends_with("_2") ? Slot::kHealth : Slot::kAttack, *number);
      }
    }
  }

  if (tag == "STEP" && value == "FINAL_GAMEOVER") {
    append(GameOver{game_->place});
  } else if (tag == "PLAYER_TECH_LEVEL" && on_user_hero) {
    const std::uint8_t level = parse_number<std::uint8_t>(value).value_or(0);
    // Tech level only rises: 3 after 4 emits nothing, and an unparsable or over-255 value reads as
    // 0.
    if (level > game_->tech_level) {
      game_->tech_level = level;
      append(TechLevel{level});
    }
  } else if (tag == "PLAYER_LEADERBOARD_PLACE" && on_user_hero && value != "0") {
    game_->place = parse_number<std::uint8_t>(value);
  }
}

// Only script-data changes on entities already registered as counters act; the kind and health
// flag come from that registration.
void Parser::handle_tag_change_by_id(const Captures& c) {
  flush_pending_entity();
  const std::string_view tag = c[2];
  if (tag != "TAG_SCRIPT_DATA_NUM_1" && tag != "TAG_SCRIPT_DATA_NUM_2") return;
  const auto entity = counter_entities_.find(parse_id(c[1]));
  if (entity == counter_entities_.end()) return;
  if (const auto number = parse_number<std::int64_t>(c[3])) {
    update_counter(entity->first, entity->second.kind, entity->second.has_health,
                   tag.ends_with("_2") ? Slot::kHealth : Slot::kAttack, *number);
  }
}

}  // namespace qlm::parser
