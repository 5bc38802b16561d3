// Hero offers, rerolls and picks; trinket offers and their answers.
#include <algorithm>
#include <optional>

#include "parser/parser.h"
#include "parser/src/text.h"

namespace qlm::parser {

using text::contains;

namespace {

constexpr std::string_view kGeneral = "GENERAL";
constexpr std::string_view kMulligan = "MULLIGAN";
constexpr std::string_view kTrinket = "trinket";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct HeaderFields {
  std::string_view id;
  std::string_view player;
};

// The id and player text of "<head>N Player=<text><end>", where `head` ends with "id=".
std::optional<HeaderFields> header_fields(std::string_view line, std::string_view head, std::string_view end) {
  const size_t at = text::find(line, head);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + head.size());
  const size_t digits = rest.find_first_not_of("0123456789");
  constexpr std::string_view kPlayer = " Player=";
  if (digits == 0 || digits == std::string_view::npos || !rest.substr(digits).starts_with(kPlayer)) {
    return std::nullopt;
  }
  const std::string_view id = rest.substr(0, digits);
  rest.remove_prefix(digits + kPlayer.size());
  const size_t player_end = text::find(rest, end);
  if (player_end == std::string_view::npos) return std::nullopt;
  return HeaderFields{id, rest.substr(0, player_end)};
}

// The card id of an answer's first entity line ("Entities[0]=[... cardId=X ..."), or none for any
// other line. The card id runs up to the next blank and may be empty.
std::optional<std::string_view> first_chosen_card(std::string_view line) {
  constexpr std::string_view kHead = "GameState.DebugPrintEntitiesChosen() -";
  const size_t at = text::find(line, kHead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kHead.size());
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (!rest.starts_with("Entities[0]=[")) return std::nullopt;
  constexpr std::string_view kCardId = "cardId=";
  const size_t card = text::find(rest, kCardId);
  if (card == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(card + kCardId.size());
  size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  return rest.substr(0, end);
}

}  // namespace

void Parser::handle_entity_choices_line(std::string_view line) {
  Captures c;
  if (find_from_prefix(patterns_.entity_choices_header_re,
                       "GameState.DebugPrintEntityChoices() - id=", line, c)) {
    if (c[1] == kGeneral || c[1] == kMulligan) {
      pending_choice_ = PendingChoice{std::string(c[1]), {}};
      if (c[1] == kMulligan) {
        mulligan_header_.reset();
        if (const auto fields = header_fields(line, "GameState.DebugPrintEntityChoices() - id=", " TaskList=")) {
          mulligan_header_ = ChoiceHeader{std::string(fields->id), std::string(fields->player)};
        }
      }
    } else {
      pending_choice_.reset();
    }
    return;
  }
  if (!pending_choice_) return;
  if (find_from_prefix(patterns_.entity_choices_entity_re, "GameState.DebugPrintEntityChoices() -",
                       line, c) &&
      !c[1].empty()) {
    pending_choice_->offered.emplace_back(c[1]);
  }
}

void Parser::flush_pending_choice() {
  if (!pending_choice_) return;
  PendingChoice choice = std::move(*pending_choice_);
  pending_choice_.reset();
  if (choice.offered.empty() || !game_) return;

  if (choice.choice_type == kGeneral) {
    const bool all_trinkets = std::all_of(choice.offered.begin(), choice.offered.end(),
                                          [](const std::string& id) { return contains(id, "_MagicItem_"); });
    if (all_trinkets && choice.offered != trinkets_offered_) {
      trinkets_offered_ = choice.offered;
      trinket_offer_open_ = true;
      append(ChoicesOffered{std::string(kTrinket), std::move(choice.offered)});
    }
  } else if (choice.choice_type == kMulligan) {
    if (choice.offered != game_->heroes_offered) {
      game_->heroes_offered = choice.offered;
      append(HeroesOffered{std::move(choice.offered)});
    }
  }
}

void Parser::handle_send_choices_line(std::string_view line) {
  Captures c;
  if (find_from_prefix(patterns_.send_choices_header_re, "GameState.SendChoices() - id=", line, c)) {
    if (c[1] == kGeneral) {
      if (trinket_offer_open_) {
        trinket_offer_open_ = false;
        append(ChoicesClosed{std::string(kTrinket)});
      }
    } else if (c[1] == kMulligan) {
      std::vector<std::string> candidates;
      candidates.reserve(hero_candidates_.size());
      for (const auto& [id, card_id] : hero_candidates_) candidates.push_back(card_id);
      if (game_->heroes_offered.empty() && !candidates.empty()) {
        game_->heroes_offered = candidates;
        append(HeroesOffered{std::move(candidates)});
      }
      // Other modes answer a mulligan of cards the same way; with no hero ever offered this is
      // not a hero pick, and calling its card the user's hero would mislead every later rule.
      awaiting_hero_pick_ = !game_->heroes_offered.empty();
    }
    return;
  }
  if (!awaiting_hero_pick_) return;
  if (find_from_prefix(patterns_.chosen_entity_re, "m_chosenEntities[", line, c)) pick_hero(c[2]);
}

// The server prints its answer to every choice, also when the log shows no SendChoices for it
// (a pick made by the timer, the first season's format): the answer to the hero offer names the
// hero when nothing else did.
void Parser::handle_entities_chosen_line(std::string_view line, bool in_chosen_block) {
  if (const auto header =
          header_fields(line, "GameState.DebugPrintEntitiesChosen() - id=", " EntitiesCount=")) {
    chosen_block_open_ = mulligan_header_ && header->id == mulligan_header_->id &&
                         header->player == mulligan_header_->player;
    return;
  }
  if (!in_chosen_block) return;
  const std::optional<std::string_view> card_id = first_chosen_card(line);
  if (card_id && !game_->heroes_offered.empty() && !game_->hero_card) pick_hero(*card_id);
}

void Parser::pick_hero(std::string_view card_id) {
  game_->hero_card = std::string(card_id);
  game_->hero_base = hero_base_id(card_id);
  append(HeroPicked{std::string(card_id)});
  awaiting_hero_pick_ = false;
}

void Parser::handle_change_entity(std::uint32_t id, std::string_view old_card_id,
                                  std::string_view new_card_id) {
  if (const auto candidate = hero_candidates_.find(id); candidate != hero_candidates_.end()) {
    candidate->second = new_card_id;
  }
  auto& offered = game_->heroes_offered;
  const auto old = std::find(offered.begin(), offered.end(), old_card_id);
  if (old == offered.end()) return;
  *old = new_card_id;
  append(HeroesOffered{offered});
}

}  // namespace qlm::parser
