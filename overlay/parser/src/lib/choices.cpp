// Hero offers, rerolls and picks; trinket offers and their answers.
#include <algorithm>

#include "parser/src/lib/parser.h"
#include "parser/src/lib/text.h"

namespace qlm::parser {

using text::contains;

namespace {

constexpr std::string_view kGeneral = "GENERAL";
constexpr std::string_view kMulligan = "MULLIGAN";
constexpr std::string_view kTrinket = "trinket";

}  // namespace

// A header line opens a pending choice only for GENERAL and MULLIGAN; any other type resets it, so
// the entity lines that follow are dropped instead of joining an earlier offer.
void Parser::handle_entity_choices_line(std::string_view line) {
  Captures c;
  if (find_from_prefix(patterns_.entity_choices_header_re,
                       "GameState.DebugPrintEntityChoices() - id=", line, c)) {
    if (c[1] == kGeneral || c[1] == kMulligan) {
      pending_choice_ = PendingChoice{std::string(c[1]), {}};
    } else {
      pending_choice_.reset();
    }
    return;
  }
  if (!pending_choice_) return;
  // An entity line whose card id capture is empty adds nothing to the offer.
  if (find_from_prefix(patterns_.entity_choices_entity_re, "GameState.DebugPrintEntityChoices() -",
                       line, c) &&
      !c[1].empty()) {
    pending_choice_->offered.emplace_back(c[1]);
  }
}

void Parser::flush_pending_choice() {
  if (!pending_choice_) return;
  // Moved out and reset before any test, so a second flush without a new header does nothing.
  PendingChoice choice = std::move(*pending_choice_);
  pending_choice_.reset();
  if (choice.offered.empty() || !game_) return;

  if (choice.choice_type == kGeneral) {
    // A GENERAL offer counts only when every card id contains "_MagicItem_"; one equal to the
    // previous trinket offer is not announced again.
    const bool all_trinkets = std::all_of(choice.offered.begin(), choice.offered.end(),
                                          [](const std::string& id) { return contains(id, "_MagicItem_"); });
    if (all_trinkets && choice.offered != trinkets_offered_) {
      trinkets_offered_ = choice.offered;
      trinket_offer_open_ = true;
      append(ChoicesOffered{std::string(kTrinket), std::move(choice.offered)});
    }
  } else if (choice.choice_type == kMulligan) {
    // An identical MULLIGAN offer, such as the same heroes shown again, appends no event.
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
      // Candidates come out in ascending entity id order, the map's key order, and stand in for
      // the offer only when no offer header listed heroes.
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
  // The first chosen-entity line after a MULLIGAN answer names the hero from its second capture;
  // clearing awaiting_hero_pick_ ignores the rest.
  if (find_from_prefix(patterns_.chosen_entity_re, "m_chosenEntities[", line, c)) {
    game_->hero_card = std::string(c[2]);
    game_->hero_base = hero_base_id(c[2]);
    append(HeroPicked{std::string(c[2])});
    awaiting_hero_pick_ = false;
  }
}

void Parser::handle_change_entity(std::uint32_t id, std::string_view old_card_id,
                                  std::string_view new_card_id) {
  // A reroll replaces the candidate's card id even when it is missing from the offered list.
  if (const auto candidate = hero_candidates_.find(id); candidate != hero_candidates_.end()) {
    candidate->second = new_card_id;
  }
  auto& offered = game_->heroes_offered;
  const auto old = std::find(offered.begin(), offered.end(), old_card_id);
  // Only the first offered id equal to the old card id is replaced, and the whole updated list is
  // announced again.
  if (old == offered.end()) return;
  *old = new_card_id;
  append(HeroesOffered{offered});
}

}  // namespace qlm::parser
