// The shop (options blocks), the user's owned minions and the tracked counters.
#include <algorithm>

#include "parser/parser.h"
#include "parser/src/text.h"

namespace qlm::parser {

using text::contains;
using text::parse_id;

namespace {

// The views point into items, so the result is valid only while items is unchanged.
std::vector<std::string_view> sorted_views(const std::vector<std::string>& items) {
  std::vector<std::string_view> views(items.begin(), items.end());
  std::sort(views.begin(), views.end());
  return views;
}

// The bracket's player of an option target: the pattern ends with " player=<digits>]" right after
// the card id.
std::uint32_t target_player(std::string_view line, const Captures& c) {
  constexpr std::string_view kPlayer = " player=";
  // c[2] is a view into line, so its offset locates the end of the card id, followed by "
  // player=". Example: "cardId=BG_X player=3]" gives 3; a bad number gives kNoId.
  const size_t from = static_cast<size_t>(c[2].data() - line.data()) + c[2].size() + kPlayer.size();
  const std::string_view rest = line.substr(from);
  return parse_id(rest.substr(0, rest.find(']')));
}

}  // namespace

// A header starts a new shop list; each option line decides whether the target lines after it are
// buy targets, and only targets of the "TB_BaconShop_DragBuy" option are collected. The block
// stays open until the next header or a non-options line closes it.
void Parser::handle_options_line(std::string_view line) {
  if (!game_) return;
  Captures c;
  if (find_from_prefix(patterns_.options_header_re, "GameState.DebugPrintOptions() - id=", line, c)) {
    if (in_options_) close_options_block();
    in_options_ = true;
    expect_buy_targets_ = false;
    buy_option_seen_ = false;
    shop_cards_.clear();
    shop_ids_.clear();
    return;
  }
  if (!in_options_) return;
  if (find_from_prefix(patterns_.option_line_re, "option ", line, c)) {
    expect_buy_targets_ = c[1] == "TB_BaconShop_DragBuy";
    buy_option_seen_ = buy_option_seen_ || expect_buy_targets_;
    return;
  }
  if (!expect_buy_targets_) return;
  if (find_from_prefix(patterns_.option_target_re, "target ", line, c)) {
    // The buy option also targets the user's own hero and minions, which are not for sale.
    if (local_player_ && target_player(line, c) == *local_player_) return;
    const std::string_view card_id = c[2];
    // Only "BG" card ids are kept, each once: two copies of one card are recorded with the first
    // one's entity id.
    if (card_id.starts_with("BG") &&
        std::find(shop_cards_.begin(), shop_cards_.end(), card_id) == shop_cards_.end()) {
      shop_cards_.emplace_back(card_id);
      shop_ids_.push_back(parse_id(c[1]));
    }
  }
}

// ShopChanged goes out only when the block had a buy option and at least one card, and the cards
// differ, in any order, from the last shop sent; last_shop_ids_ then keeps those entities off the
// owned list.
void Parser::close_options_block() {
  if (!in_options_) return;
  in_options_ = false;
  if (!buy_option_seen_ || shop_cards_.empty()) return;
  if (shop_cards_.size() == last_shop_cards_.size() &&
      sorted_views(shop_cards_) == sorted_views(last_shop_cards_)) {
    return;
  }
  last_shop_cards_ = shop_cards_;
  last_shop_ids_ = shop_ids_;
  append(ShopChanged{shop_cards_});
}

// owned_ maps entity id to card id for the local player's "BG" non-hero cards in PLAY or HAND that
// are not in the last shop. OwnedChanged carries sorted, de-duplicated card ids, so two copies of
// one minion appear once, and is sent only when that list changes.
void Parser::observe_entity(std::uint32_t id, std::string_view zone, std::string_view card_id,
                            std::uint32_t controller) {
  if (!local_player_) return;
  const bool qualifies =
      (zone == "PLAY" || zone == "HAND") && controller == *local_player_ &&
      card_id.starts_with("BG") && !contains(card_id, "HERO") &&
      std::find(last_shop_ids_.begin(), last_shop_ids_.end(), id) == last_shop_ids_.end();
  if (qualifies) {
    const auto [entry, inserted] = owned_.try_emplace(id, card_id);
    if (!inserted) {
      // An unchanged entry, or removing an id that was not held, ends here without rebuilding the
      // list.
      if (entry->second == card_id) return;
      entry->second = card_id;
    }
  } else if (owned_.erase(id) == 0) {
    return;
  }

  std::vector<std::string> list;
  list.reserve(owned_.size());
  for (const auto& [entity, card] : owned_) list.push_back(card);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list == last_owned_) return;
  last_owned_ = list;
  append(OwnedChanged{std::move(list)});
}

// Stores one slot of the entity's pair, then reports the kind's best pair only when it differs
// from the last one reported for that kind; health is left out for kinds without it.
void Parser::update_counter(std::uint32_t id, const std::string& kind, bool has_health, Slot slot,
                            std::int64_t value) {
  CounterPair& pair = counter_values_[id];
  (slot == Slot::kAttack ? pair.attack : pair.health) = value;

  const CounterPair best = best_counter_value(kind);
  if (const auto last = last_counters_.find(kind); last != last_counters_.end()) {
    if (last->second == best) return;
    last->second = best;
  } else {
    last_counters_.emplace(kind, best);
  }
  append(CounterChanged{kind, best.attack, has_health ? std::optional(best.health) : std::nullopt});
}

// Picks the highest (sum, attack), and ">=" lets a later tie in map order replace an earlier one.
// Example: {3, 2} and {1, 4} both sum to 5, and attack 3 wins. No entity of the kind gives a zero
// pair.
CounterPair Parser::best_counter_value(const std::string& kind) const {
  // (attack + health, attack), the sum wrapping like the game's own 64-bit arithmetic.
  const auto key = [](const CounterPair& p) {
    // Adding as unsigned makes the wrap defined; converting back gives the wrapped signed sum.
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(p.attack) +
                                               static_cast<std::uint64_t>(p.health));
    return std::pair(sum, p.attack);
  };
  std::optional<CounterPair> best;
  for (const auto& [id, pair] : counter_values_) {
    const auto entity = counter_entities_.find(id);
    if (entity == counter_entities_.end() || entity->second.kind != kind) continue;
    if (!best || key(pair) >= key(*best)) best = pair;
  }
  return best.value_or(CounterPair{});
}

}  // namespace qlm::parser
