/*
 * Replays parser events through GameState::apply and checks the state's fields and the JSON that
 * game_state_json makes of it. Some events set the phase whatever it was before, and others leave
 * it alone. The shop keeps the last offer as it came, while shop_seen gathers every card once in
 * first-seen order. A GameOver keeps the game's data until the next GameStart resets the whole
 * state, active comp included.
 */
#include "events/snapshot.h"

#include <gtest/gtest.h>

namespace qlm_overlay {
namespace {

namespace p = qlm::parser;
using Ids = std::vector<std::string>;

// Applies the events in order to a fresh state, so each test starts from the default.
GameState replay(std::initializer_list<p::GameEvent> events) {
  GameState s;
  for (const auto& e : events) s.apply(e);
  return s;
}

// The keys come in a fixed order. An empty state gives an empty phase, empty lists, and a null
// hero, anomaly and comp.
TEST(GameState, InitialReply) {
  EXPECT_EQ(game_state_json(GameState{}).dump(),
            R"({"phase":"","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":null})");
  GameState with_comp;
  with_comp.active_comp = "beast-buddies";
  EXPECT_EQ(game_state_json(with_comp).dump(),
            R"({"phase":"","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":"beast-buddies"})");
}

TEST(GameState, ShopSeenKeepsFirstSeenOrderWithoutRepeats) {
  const GameState s = replay({p::GameStart{}, p::ShopChanged{{"BG_a", "BG_b", "BG_a"}},
                                 p::ShopChanged{{"BG_c", "BG_b", "BG_d"}}});
  EXPECT_EQ(s.shop_seen, (Ids{"BG_a", "BG_b", "BG_c", "BG_d"}));
  EXPECT_EQ(s.shop, (Ids{"BG_c", "BG_b", "BG_d"}));
  const GameState twice = replay({p::ShopChanged{{"BG_a", "BG_a"}}});
  EXPECT_EQ(twice.shop_seen, (Ids{"BG_a"}));
  EXPECT_EQ(twice.shop, (Ids{"BG_a", "BG_a"}));
}

TEST(GameState, PhasesFollowEventsWhateverTheCurrentPhase) {
  const struct {
    const char* name;
    std::vector<p::GameEvent> events;
    const char* phase;
  } cases[] = {
      {"start", {p::GameStart{}}, "pick"},
      {"picked", {p::GameStart{}, p::HeroPicked{"BG20_HERO_102"}}, "lobby"},
      {"offer_after_pick", {p::GameStart{}, p::HeroPicked{"H"}, p::HeroesOffered{{"A"}}}, "pick"},
      {"over", {p::GameStart{}, p::HeroPicked{"H"}, p::GameOver{3}}, "end"},
      {"pick_after_over", {p::GameOver{}, p::HeroPicked{"H"}}, "lobby"},
      {"no_change", {p::TechLevel{2}, p::OwnedChanged{}, p::ChoicesOffered{"trinket", {}},
                     p::ChoicesClosed{"trinket"}, p::CounterChanged{"beetles", 1, 1}}, ""},
  };
  for (const auto& c : cases) {
    GameState s;
    for (const auto& e : c.events) s.apply(e);
    EXPECT_EQ(s.phase, c.phase) << c.name;
  }
}

// GameStart{42} leaves only the phase "pick": the 42, the anomaly, the hero, both shop lists and
// even the active comp set on the state are gone.
TEST(GameState, GameOverKeepsTheGameUntilTheNextStart) {
  GameState s = replay({p::GameStart{}, p::Anomaly{1234}, p::HeroPicked{"H"},
                           p::ShopChanged{{"BG_a"}}, p::GameOver{}});
  s.active_comp = "x";
  EXPECT_EQ(game_state_json(s).dump(),
            R"({"phase":"end","shop_seen":["BG_a"],"hero":"H","anomaly_dbf":1234,"shop":["BG_a"],"active_comp":"x"})");
  s.apply(p::GameStart{42});
  GameState fresh;
  fresh.phase = "pick";
  EXPECT_EQ(s, fresh);
}

}  // namespace
}  // namespace qlm_overlay
