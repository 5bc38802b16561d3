/*
 * Drives a Parser with hand-built Power.log lines and compares the events it appends, written as
 * JSON, with expected ones. Line builders copy the log's shape: a timestamp, a method marker such
 * as GameState.DebugPrintPower(), then the body. Event builders spell out the JSON that
 * game_event_json is expected to give. Log feeds lines and returns only the events that are new
 * since the last look. run_cases replays each case on a fresh Parser after a Setup prefix, once
 * per line ending. The tests then cover dispatch by marker, games, entity blocks, tag changes,
 * choices, shop, owned minions and counters.
 */
#include "parser/parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/game_event.h"

namespace qlm::parser {
namespace {

using Lines = std::vector<std::string>;
using Cards = std::vector<std::string>;

// --- Power.log lines, in the shapes the game writes them ---------------------------------------

const std::string kStamp = "D 16:05:26.3702192 ";

// The GameState.DebugPrintPower() marker is the one whose lines change game state. The body
// carries its own indentation, which matters: an indented CREATE_GAME starts no game.
std::string power(const std::string& body) {
  return kStamp + "GameState.DebugPrintPower() - " + body;
}
// The same body under the PowerTaskList marker. The cases expect every such copy to be ignored,
// whether it holds a tag change, a block tag line or CREATE_GAME.
std::string task_list(const std::string& body) {
  return kStamp + "PowerTaskList.DebugPrintPower() - " + body;
}

// Unindented, with its own timestamp. Besides starting a game, it first publishes or closes
// whatever the previous game left open: a pending offer, an options block or an entity block.
const std::string kCreateGame = "D 16:04:47.8025028 GameState.DebugPrintPower() - CREATE_GAME";
// A line with none of the four markers.
const std::string kNoMarker =
    "D 16:04:47.8025028 PowerProcessor.PrepareHistoryForCurrentTaskList() - m_currentTaskList=1";
// Any TAG_CHANGE line ends the opening block, so GAME_SEED and anomaly tag lines that follow it
// are no longer read; the setups use this one for that purpose.
const std::string kBeginMulligan =
    "D 16:04:47.9175305 GameState.DebugPrintPower() - TAG_CHANGE Entity=GameEntity tag=STEP value=BEGIN_MULLIGAN ";
// A power line that matches no pattern.
const std::string kBlockEnd = power("BLOCK_END");

// The bracketed entity form. The parser is expected to take id, zone, cardId and player from it.
// Names may hold blanks, brackets, other scripts and even "id=", so the name text cannot be used
// to find the fields. zone_pos defaults to "0".
std::string bracket(const std::string& name, const std::string& id, const std::string& zone,
                    const std::string& card, const std::string& player,
                    const std::string& zone_pos = "0") {
  return "[entityName=" + name + " id=" + id + " zone=" + zone + " zonePos=" + zone_pos +
         " cardId=" + card + " player=" + player + "]";
}

// A tag line of an open entity block: eight spaces, tag=, value=, and no trailing blank.
std::string tag_line(const std::string& tag, const std::string& value) {
  return power("        tag=" + tag + " value=" + value);
}
// A TAG_CHANGE with the trailing blank the game writes. `entity` is usually a bracket from
// bracket() or hero().
std::string tag_change(const std::string& entity, const std::string& tag, const std::string& value) {
  return power("    TAG_CHANGE Entity=" + entity + " tag=" + tag + " value=" + value + " ");
}
// Same shape, but the entity is a bare numeric id. Cases show by-id changes update registered
// counters and close entity blocks, but never count as lines on the user's hero, and a STEP change
// by id ends no game.
std::string tag_change_by_id(const std::string& id, const std::string& tag,
                             const std::string& value) {
  return power("    TAG_CHANGE Entity=" + id + " tag=" + tag + " value=" + value + " ");
}
// Closes an open entity block and does nothing else (tag 2210 is no tag the parser reads).
const std::string kCloseBlock = tag_change_by_id("1", "2210", "30");

// Opens an entity block by id alone. Its zone comes from the block's first ZONE line.
std::string full_creating(const std::string& id, const std::string& card) {
  return power("    FULL_ENTITY - Creating ID=" + id + " CardID=" + card);
}
// Opens a block on a bracket. The bracket gives zone and player, and a later ZONE line cannot
// change that zone.
std::string full_updating(const std::string& entity, const std::string& card) {
  return power("    FULL_ENTITY - Updating " + entity + " CardID=" + card);
}
// A SHOW_ENTITY block by id. Its zone comes from the tag lines, as with Creating.
std::string show_by_id(const std::string& id, const std::string& card) {
  return power("    SHOW_ENTITY - Updating Entity=" + id + " CardID=" + card);
}
// SHOW_ENTITY with a bracket. The cases expect the zone to come from the tag lines, not from the
// bracket.
std::string show_bracketed(const std::string& entity, const std::string& card) {
  return power("    SHOW_ENTITY - Updating Entity=" + entity + " CardID=" + card);
}
// Closes any open block and opens none, so its tag lines reach no entity. On a hero that is in the
// published offer, it replaces that card and republishes the offer.
std::string change_entity(const std::string& entity, const std::string& card) {
  return power("    CHANGE_ENTITY - Updating Entity=" + entity + " CardID=" + card);
}

// Starts a choices block. The parser reads the id, Player and ChoiceType: MULLIGAN blocks become
// hero offers, GENERAL blocks may become trinket offers. The id and player are kept for matching a
// later DebugPrintEntitiesChosen answer.
std::string choices_header(const std::string& type, const std::string& id = "1",
                           const std::string& player = "Ngvasq#9709") {
  return kStamp + "GameState.DebugPrintEntityChoices() - id=" + id + " Player=" + player +
         " TaskList=6 ChoiceType=" + type + " CountMin=1 CountMax=1";
}
// Body lines of a choices block carry three spaces after the marker's dash, as the game prints
// them.
std::string choices_line(const std::string& body) {
  return kStamp + "GameState.DebugPrintEntityChoices() -   " + body;
}
std::string choices_entity(int index, const std::string& entity) {
  return choices_line("Entities[" + std::to_string(index) + "]=" + entity);
}
// A SendChoices header. After a MULLIGAN header, the first chosen line picks the hero. A GENERAL
// header closes an open trinket offer; other types do nothing.
std::string send_header(const std::string& type, const std::string& id = "1") {
  return kStamp + "GameState.SendChoices() - id=" + id + " ChoiceType=" + type;
}
// Only the first chosen line after a MULLIGAN header counts; `index` lets a case add a second one.
std::string chosen(const std::string& entity, int index = 0) {
  return kStamp + "GameState.SendChoices() -   m_chosenEntities[" + std::to_string(index) +
         "]=" + entity;
}

// The server's answer to a choice, which the log prints whether or not a SendChoices block came.
std::string answer_header(const std::string& id = "1", const std::string& player = "Ngvasq#9709",
                          int count = 1) {
  // The id and player must match the latest MULLIGAN choices header for the answer to count.
  return kStamp + "GameState.DebugPrintEntitiesChosen() - id=" + id + " Player=" + player +
         " EntitiesCount=" + std::to_string(count);
}
// Only Entities[0], directly after the header, can name the pick. Any other line in between closes
// the answer block.
std::string answer_entity(const std::string& entity, int index = 0) {
  return kStamp + "GameState.DebugPrintEntitiesChosen() -   Entities[" + std::to_string(index) +
         "]=" + entity;
}

std::string options_line(const std::string& body) {
  return kStamp + "GameState.DebugPrintOptions() - " + body;
}
// The header must be exactly "id=N"; "id=1 extra" opens no options block.
std::string options_header(const std::string& id = "1") { return options_line("id=" + id); }
// A POWER option with a main entity. Only the buy option's targets are collected, until another
// option that has a main entity.
std::string option(int index, const std::string& entity) {
  return options_line("  option " + std::to_string(index) + " type=POWER mainEntity=" + entity +
                      " error=NONE errorParam=");
}
// An END_TURN option with an empty mainEntity. It does not stop target collection, unlike an
// option with a main entity.
std::string option_end_turn(int index = 0) {
  return options_line("  option " + std::to_string(index) +
                      " type=END_TURN mainEntity= error=INVALID errorParam=");
}
// Targets are collected whatever their error field says; only the card and the owning player
// filter them.
std::string target(int index, const std::string& entity, const std::string& error = "NONE") {
  return options_line("    target " + std::to_string(index) + " entity=" + entity +
                      " error=" + error + " errorParam=");
}

// The cast of a typical game: the user is player 3 and picks The Rat King; Bob's minions belong to
// player 11.
const std::string kUser = "3";
const std::string kBob = "11";
// The card the setups have the user pick. Tier and place lines count only on a hero whose base id
// matches it.
const std::string kHeroCard = "TB_BaconShop_HERO_12";
// Entity 83 belonging to player 3. Cases vary zone, card and player to show which fields identify
// the user's hero: the card's base id does, zone and player do not.
std::string hero(const std::string& zone = "PLAY", const std::string& card = kHeroCard,
                 const std::string& player = kUser) {
  return bracket("The Rat King", "83", zone, card, player);
}
// Entity 81 with another hero card; it is never the user's hero, whatever player it carries.
std::string other_hero(const std::string& player = kUser) {
  return bracket("Bru'kan", "81", "PLAY", "BG22_HERO_001", player);
}
std::string minion(const std::string& id, const std::string& card, const std::string& zone,
                   const std::string& player = kUser) {
  return bracket("Swampstriker", id, zone, card, player, "1");
}
// Counter entities are printed in SETASIDE; the bracket's player decides whose counter it is.
std::string in_setaside(const std::string& id, const std::string& card,
                        const std::string& player = kUser) {
  return bracket("Choice", id, "SETASIDE", card, player);
}
// The buy option: its main entity is the DragBuy card. Its targets are what becomes the shop.
const std::string kBuy = option(5, bracket("Drag To Buy", "247", "PLAY", "TB_BaconShop_DragBuy", kUser));
// A target whose card the cases expect to be dropped as no BG card.
const std::string kBobTarget =
    bracket("Butler Dribble", "50", "PLAY", "TB_BaconShopBob_SKIN_Q3", kBob);

// An offer block: header, source, one entity line per card (ids 100, 101, ...).
Lines offer(const std::string& type, const Cards& cards, const std::string& id = "1") {
  // Entity ids run 100, 101, … in card order. The Source line is part of the block, as the game
  // prints it.
  Lines lines = {choices_header(type, id), choices_line("Source=GameEntity")};
  for (size_t i = 0; i < cards.size(); ++i) {
    lines.push_back(choices_entity(static_cast<int>(i),
                                   in_setaside(std::to_string(100 + i), cards[i])));
  }
  return lines;
}

// A shop block as the game prints it: every minion on offer gets a buy option whose targets list
// all of them (plus Bob and the user's hero, which are no minions); ids and cards in `shop`.
Lines shop_block(const std::vector<std::pair<std::string, std::string>>& shop,
                 const std::string& header_id = "1") {
  // Mirrors the game's repetition: each minion gets its own option, followed by a buy option that
  // targets it, Bob, the user's hero and every other minion. Each card therefore shows up many
  // times, yet the cases expect each one once, in log order.
  Lines lines = {options_header(header_id), option_end_turn()};
  int index = 1;
  for (const auto& [id, card] : shop) {
    const std::string entity = bracket("Minion", id, "PLAY", card, kBob, "1");
    lines.push_back(option(index++, entity));
    lines.push_back(kBuy);
    lines.push_back(target(0, entity));
    lines.push_back(target(1, kBobTarget, "REQ_MINION_TARGET"));
    lines.push_back(target(2, hero(), "REQ_ENEMY_TARGET"));
    int t = 3;
    for (const auto& [other_id, other_card] : shop) {
      if (other_id != id) {
        // The other minions use zonePos 2 and an error value the parser does not read.
        lines.push_back(target(t++, bracket("Minion", other_id, "PLAY", other_card, kBob, "2"), "127"));
      }
    }
  }
  return lines;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  // Joins line lists in order, so cases can splice builder output with single lines.
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// --- Expected events, as their JSON text ---------------------------------------------------------

std::string list(const Cards& cards) {
  // No escaping is done; the card ids in these tests contain none of the characters that need it.
  std::string out = "[";
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"" + cards[i] + "\"";
  }
  return out + "]";
}
std::string opt(std::optional<long long> n) { return n ? std::to_string(*n) : "null"; }

// The event builders write the exact text game_event_json gives, since results are compared as
// strings and key order counts.
std::string game_start(std::optional<unsigned long long> seed = std::nullopt) {
  return R"({"type":"game_start","seed":)" + (seed ? std::to_string(*seed) : "null") + "}";
}
std::string anomaly(std::uint32_t dbf_id) {
  return R"({"type":"anomaly","dbf_id":)" + std::to_string(dbf_id) + "}";
}
std::string heroes(const Cards& cards) {
  return R"({"type":"heroes_offered","card_ids":)" + list(cards) + "}";
}
std::string picked(const std::string& card) {
  return R"({"type":"hero_picked","card_id":")" + card + "\"}";
}
std::string trinkets(const Cards& cards) {
  return R"({"type":"choices_offered","kind":"trinket","card_ids":)" + list(cards) + "}";
}
const std::string kTrinketsClosed = R"({"type":"choices_closed","kind":"trinket"})";
std::string tier(int level) { return R"({"type":"tech_level","level":)" + std::to_string(level) + "}"; }
std::string shop(const Cards& cards) {
  return R"({"type":"shop_changed","card_ids":)" + list(cards) + "}";
}
std::string owned(const Cards& cards) {
  return R"({"type":"owned_changed","card_ids":)" + list(cards) + "}";
}
std::string counter(const std::string& kind, long long attack, std::optional<long long> health) {
  return R"({"type":"counter_changed","kind":")" + kind + R"(","attack":)" +
         std::to_string(attack) + R"(,"health":)" + opt(health) + "}";
}
std::string game_over(std::optional<int> place = std::nullopt) {
  return R"({"type":"game_over","place":)" + (place ? std::to_string(*place) : "null") + "}";
}

// --- Running lines through a Parser --------------------------------------------------------------

class Log {
 public:
  explicit Log(std::string eol = "") : eol_(std::move(eol)) {}
  Log& feed(const Lines& lines) {
    // `eol_` is added to every line, so the same case can run with no ending, LF or CRLF.
    for (const auto& line : lines) parser_.process_line(line + eol_);
    return *this;
  }
  // Serializes every event on each call; fresh() builds on this.
  std::vector<std::string> all() const {
    std::vector<std::string> out;
    for (const auto& event : parser_.events()) out.push_back(game_event_json(event));
    return out;
  }
  // Events appended since the previous call.
  std::vector<std::string> fresh() {
    auto out = all();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ += out.size();
    return out;
  }

 private:
  std::string eol_;
  Parser parser_;
  size_t seen_ = 0;
};

enum class Setup {
  // Each Setup includes the lines of the ones above it; setup_lines returns early at each level.
  kNone,    // no line read yet
  kGame,    // a game has started
  kPicked,  // the user picked The Rat King; no line on the hero yet, so the user's player is unknown
  kUser,    // as kPicked, and a line on the hero made player 3 the user's
};

// kPicked adds a hero offer and a SendChoices pick of hero("HAND"). kUser then adds a TAG_CHANGE
// on the hero, which is the first line on it, and that line is what sets the user's player. Per
// the enum's comment, the chosen line's bracket does not.
Lines setup_lines(Setup setup) {
  Lines lines;
  if (setup == Setup::kNone) return lines;
  lines.push_back(kCreateGame);
  lines.push_back(kBeginMulligan);  // ends the opening block
  if (setup == Setup::kGame) return lines;
  // The offer's cards are kHeroCard and another hero, so later picks of kHeroCard have something
  // to match.
  lines = concat({lines, offer("MULLIGAN", {kHeroCard, "BG22_HERO_001"}),
                  {send_header("MULLIGAN"), chosen(hero("HAND"))}});
  if (setup == Setup::kPicked) return lines;
  lines.push_back(tag_change(hero("HAND"), "ZONE", "PLAY"));
  return lines;
}

struct Case {
  std::string name;
  Lines lines;
  // Events from the setup itself are excluded; see setup_lines.
  std::vector<std::string> events;  // appended by `lines`, after the setup's own
};

// Runs every case on a fresh Parser after `setup`, once per line ending the log may carry.
void run_cases(Setup setup, const std::vector<Case>& cases) {
  // The three endings are empty, LF and CRLF. The same expectations must hold for each, so the
  // parser has to ignore a trailing \n or \r\n.
  for (const char* eol : {"", "\n", "\r\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (eol[0] == '\0' ? " (no line ending)" : eol[0] == '\n' ? " (LF)" : " (CRLF)"));
      Log log(eol);
      log.feed(setup_lines(setup));
      // Discards the setup's own events, so the case's events are compared alone.
      log.fresh();
      log.feed(c.lines);
      EXPECT_EQ(log.fresh(), c.events);
    }
  }
}

// Pins down the three events Setup::kUser produces; run_cases discards them, and every case built
// on kUser assumes them.
TEST(ParserSetup, TheSetupsGiveTheEventsTheTestsBuildOn) {
  Log log;
  log.feed(setup_lines(Setup::kUser));
  EXPECT_EQ(log.all(), (std::vector<std::string>{game_start(), heroes({kHeroCard, "BG22_HERO_001"}),
                                                 picked(kHeroCard)}));
}

// --- Dispatch ----------------------------------------------------------------------------------

TEST(ParserDispatch, NothingIsPublishedBeforeTheFirstGame) {
  // Before CREATE_GAME, no line publishes anything. An offer still pending when a game starts is
  // dropped, not published. Options lines before it open no block, so a target line after
  // CREATE_GAME collects nothing.
  run_cases(Setup::kNone,
            {
                {"hero offer", concat({offer("MULLIGAN", {"TB_BaconShop_HERO_43", kHeroCard}), {kNoMarker}}), {}},
                {"trinket offer", concat({offer("GENERAL", {"BG30_MagicItem_970"}), {kNoMarker}}), {}},
                {"hero pick", {send_header("MULLIGAN"), chosen(hero("HAND")), kNoMarker}, {}},
                {"shop", concat({shop_block({{"246", "BGS_055"}}), {kNoMarker}}), {}},
                {"opening-block tags", {tag_line("GAME_SEED", "5"), tag_line("BACON_GLOBAL_ANOMALY_DBID", "9")}, {}},
                {"game over, both forms",
                 {tag_change(hero(), "STEP", "FINAL_GAMEOVER"),
                  power("TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER ")},
                 {}},
                {"an offer pending when the game starts is dropped",
                 concat({offer("MULLIGAN", {kHeroCard}), {kCreateGame, kNoMarker}}),
                 {game_start()}},
                {"options lines before the game open no block for it",
                 {options_header(), kBuy, kCreateGame, target(0, minion("246", "BGS_055", "PLAY", kBob)), kNoMarker},
                 {game_start()}},
            });
}

TEST(ParserDispatch, MarkersDecideWhichSectionSeesALine) {
  // One tag-change body placed behind different markers. Only the plain DebugPrintPower marker
  // should yield tier(4).
  const std::string tier_four = "    TAG_CHANGE Entity=" + hero() + " tag=PLAYER_TECH_LEVEL value=4 ";
  const Lines trinket_offer = offer("GENERAL", {"BG30_MagicItem_970", "BG30_MagicItem_301"});
  const std::string trinkets_published = trinkets({"BG30_MagicItem_970", "BG30_MagicItem_301"});
  // The line's leading marker decides which section reads it. A SendChoices line that merely
  // contains a DebugPrintPower text goes only to choices, and DebugPrintPowerList is a different
  // marker. A pending offer is published by the next line of another kind: no marker, an options
  // line or CREATE_GAME. An options block is closed by any line that is not an options line.
  // CREATE_GAME flushes these before its own game_start, so those events still belong to the old
  // game.
  run_cases(
      Setup::kUser,
      {
          {"the power marker reaches the tag change", {power(tier_four)}, {tier(4)}},
          {"PowerTaskList copies are ignored", {task_list(tier_four), task_list("    CREATE_GAME")}, {}},
          {"DebugPrintPowerList is no power line", {kStamp + "GameState.DebugPrintPowerList() - " + tier_four}, {}},
          {"a SendChoices line goes to the choices section only",
           {kStamp + "GameState.SendChoices() - GameState.DebugPrintPower() - " + tier_four}, {}},
          {"an options line goes no further",
           {options_line("GameState.DebugPrintPower() - CREATE_GAME"), options_line(tier_four)}, {}},
          {"an indented CREATE_GAME starts no game", {power("    CREATE_GAME")}, {}},
          {"offer lines keep the offer pending", trinket_offer, {}},
          {"a line without marker publishes the pending offer", concat({trinket_offer, {kNoMarker}}),
           {trinkets_published}},
          {"an options line publishes the pending offer",
           concat({trinket_offer, {options_header()}}), {trinkets_published}},
          {"a line without marker closes the options block",
           concat({shop_block({{"246", "BGS_055"}}), {kNoMarker}}), {shop({"BGS_055"})}},
          {"an offer line closes the options block",
           concat({shop_block({{"246", "BGS_055"}}), {choices_header("GENERAL")}}), {shop({"BGS_055"})}},
          {"CREATE_GAME closes the options block within the old game",
           concat({shop_block({{"246", "BGS_055"}}), {kCreateGame}}), {shop({"BGS_055"}), game_start()}},
          {"CREATE_GAME publishes the pending offer within the old game",
           concat({trinket_offer, {kCreateGame}}), {trinkets_published, game_start()}},
          {"CREATE_GAME closes the entity block within the old game",
           {full_creating("310", "BG31_808pe"), tag_line("CONTROLLER", kUser),
            tag_line("TAG_SCRIPT_DATA_NUM_1", "4"), kCreateGame},
           {counter("beetles", 4, 0), game_start()}},
      });
}

TEST(ParserDispatch, LinesThatAreNotUtf8OnlyCloseWhatIsOpen) {
  // Bytes that cannot start or continue UTF-8. Cases expect such a line to be read as nothing, but
  // it still closes whatever is open: the pending offer is published and the options block emits
  // its shop.
  const std::string bad = std::string("\xff\xfe");
  run_cases(Setup::kUser,
            {
                {"no game starts", {kCreateGame + bad}, {}},
                {"no tag change is read", {tag_change(hero(), "PLAYER_TECH_LEVEL", "4" + bad)}, {}},
                {"the pending offer is published",
                 concat({offer("GENERAL", {"BG30_MagicItem_970"}), {kNoMarker + bad}}),
                 {trinkets({"BG30_MagicItem_970"})}},
                {"the options block is closed",
                 concat({shop_block({{"246", "BGS_055"}}), {power("BLOCK_END " + bad)}}),
                 {shop({"BGS_055"})}},
            });
}

// --- Games and the opening block ----------------------------------------------------------------

TEST(ParserGames, ASecondCreateGameStartsAFreshGame) {
  // Leaves state the next game must discard: a tier, a place never ended by a game over, an owned
  // minion, a counter, a shop, a pending trinket offer and a MULLIGAN SendChoices header still
  // waiting for its chosen line.
  const Lines first_game = concat({
      {tag_change(hero(), "PLAYER_TECH_LEVEL", "2"), tag_change(hero(), "PLAYER_LEADERBOARD_PLACE", "3"),
       tag_change(minion("300", "BG21_000", "PLAY"), "ATK", "2"),
       tag_change(in_setaside("310", "BG31_808pe"), "TAG_SCRIPT_DATA_NUM_1", "2")},
      shop_block({{"246", "BGS_055"}}),
      offer("GENERAL", {"BG30_MagicItem_970"}),
      {send_header("MULLIGAN", "2")},
  });
  // Right after CREATE_GAME, the old hero no longer counts as the user's, so its tier and minion
  // lines publish nothing. The old MULLIGAN wait is gone, so a chosen line after a GENERAL header
  // picks nothing. The old place (3) is forgotten, so game_over() has a null place. After a new
  // offer and pick, player 5 becomes the user. Tier 2 counts as a rise again because the tier was
  // reset.
  const Lines second_game = concat({
      {kCreateGame, tag_line("GAME_SEED", "77"),
       // The old hero and the old player number mean nothing in the new game.
       tag_change(hero(), "PLAYER_TECH_LEVEL", "2"), tag_change(minion("300", "BG21_000", "PLAY"), "ATK", "3"),
       // Neither the trinket offer nor the hero pick of the old game is still open.
       send_header("GENERAL", "3"), chosen(hero("HAND"))},
      shop_block({{"246", "BGS_055"}}),
      offer("GENERAL", {"BG30_MagicItem_970"}),
      {kNoMarker, tag_change(hero(), "STEP", "FINAL_GAMEOVER")},
      offer("MULLIGAN", {kHeroCard, "BG22_HERO_001"}),
      {send_header("MULLIGAN", "4"), chosen(hero("HAND", kHeroCard, "5")),
       tag_change(hero("PLAY", kHeroCard, "5"), "PLAYER_TECH_LEVEL", "2"),
       tag_change(minion("300", "BG21_000", "PLAY", "5"), "ATK", "3"),
       tag_change(in_setaside("310", "BG31_808pe", "5"), "TAG_SCRIPT_DATA_NUM_1", "2")},
  });
  Log log;
  log.feed(setup_lines(Setup::kUser)).feed(first_game).feed(second_game);
  // The first game's shop is published by the trinket offer header, and its trinket offer by the
  // second CREATE_GAME, before game_start(77).
  EXPECT_EQ(log.all(), (std::vector<std::string>{
                           game_start(), heroes({kHeroCard, "BG22_HERO_001"}), picked(kHeroCard),
                           // first game
                           tier(2), owned({"BG21_000"}), counter("beetles", 2, 0), shop({"BGS_055"}),
                           trinkets({"BG30_MagicItem_970"}),
                           // second game: everything is published afresh
                           game_start(77), shop({"BGS_055"}), trinkets({"BG30_MagicItem_970"}), game_over(),
                           heroes({kHeroCard, "BG22_HERO_001"}), picked(kHeroCard), tier(2),
                           owned({"BG21_000"}), counter("beetles", 2, 0)}));
}

// The opening block runs from CREATE_GAME to the first FULL_ENTITY or TAG_CHANGE line. GAME_SEED
// and anomaly tag lines are read only inside it. game_start goes out at the first anomaly line, or
// when the block ends, carrying the seed read so far; a later seed is too late. An unreadable
// anomaly id reads as 0: "4294967296" gives anomaly(0). A seed accepts a plus sign and leading
// zeros. A negative, overflowing or unreadable seed sets it to null.
TEST(ParserGames, OpeningBlockReadsSeedAndAnomaly) {
  // The game entity's header and tag lines, including one with a numeric tag name, do not end the
  // block.
  const Lines game_entity = {power("    GameEntity EntityID=4"), tag_line("CARDTYPE", "GAME"),
                             tag_line("937", "3459")};
  // A player line does not end the block either, and neither do its tag lines.
  const std::string player = power("    Player EntityID=5 PlayerID=3 GameAccountId=[hi=144115198130930503 lo=36920454]");
  run_cases(
      Setup::kNone,
      {
          {"seed right after CREATE_GAME", {kCreateGame, tag_line("GAME_SEED", "1708205691")},
           {game_start(1708205691)}},
          {"seed after the game entity's other tags",
           concat({{kCreateGame}, game_entity, {tag_line("GAME_SEED", "496858439")}}), {game_start(496858439)}},
          {"seed after a player line", {kCreateGame, player, tag_line("PLAYER_TECH_LEVEL", "1"), tag_line("GAME_SEED", "5")},
           {game_start(5)}},
          {"seed then anomaly", {kCreateGame, tag_line("GAME_SEED", "5"), tag_line("BACON_GLOBAL_ANOMALY_DBID", "97000")},
           {game_start(5), anomaly(97000)}},
          {"anomaly then seed leaves the seed null",
           {kCreateGame, tag_line("BACON_GLOBAL_ANOMALY_DBID", "97000"), tag_line("GAME_SEED", "5")},
           {game_start(), anomaly(97000)}},
          {"two anomalies, one unreadable",
           {kCreateGame, tag_line("BACON_GLOBAL_ANOMALY_DBID", "+7"), tag_line("BACON_GLOBAL_ANOMALY_DBID", "4294967296")},
           {game_start(), anomaly(7), anomaly(0)}},
          {"largest anomaly id", {kCreateGame, tag_line("BACON_GLOBAL_ANOMALY_DBID", "4294967295")},
           {game_start(), anomaly(4294967295u)}},
          {"an unreadable seed clears the seed read before",
           {kCreateGame, tag_line("GAME_SEED", "5"), tag_line("GAME_SEED", "x5")}, {game_start()}},
          {"seed with plus and leading zeros", {kCreateGame, tag_line("GAME_SEED", "+0042")}, {game_start(42)}},
          {"largest seed", {kCreateGame, tag_line("GAME_SEED", "18446744073709551615")},
           {game_start(18446744073709551615ull)}},
          {"seed too large", {kCreateGame, tag_line("GAME_SEED", "18446744073709551616")}, {game_start()}},
          {"negative seed", {kCreateGame, tag_line("GAME_SEED", "-1")}, {game_start()}},
          {"SHOW_ENTITY does not end the block, nor does its tag line reach the entity",
           {kCreateGame, show_by_id("81", "BG22_HERO_001"), tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
            tag_line("BACON_HERO_CAN_BE_DRAFTED", "1"), tag_line("GAME_SEED", "5"), kCloseBlock, send_header("MULLIGAN")},
           {game_start(5)}},
          {"a FULL_ENTITY line ends the block",
           {kCreateGame, full_creating("29", "TB_BaconShop_HERO_PH"), tag_line("GAME_SEED", "5"),
            tag_line("BACON_GLOBAL_ANOMALY_DBID", "9")},
           {game_start()}},
          {"a TAG_CHANGE line ends the block",
           {kCreateGame, power("TAG_CHANGE Entity=GameEntity tag=STATE value=RUNNING "), tag_line("GAME_SEED", "5")},
           {game_start()}},
          {"the line that ends the block is handled as usual",
           {kCreateGame, tag_change(hero(), "STEP", "FINAL_GAMEOVER"), tag_line("GAME_SEED", "5")},
           {game_start(), game_over()}},
          {"PowerTaskList copies of the block's tags are ignored",
           {kCreateGame, task_list("            tag=GAME_SEED value=5"),
            task_list("            tag=BACON_GLOBAL_ANOMALY_DBID value=9")},
           {game_start()}},
      });
}

// --- Entity blocks and hero candidates -----------------------------------------------------------

// A hero card dealt to the user's hand, as the game prints it before the hero choice.
Lines hero_block(const std::string& header, const Lines& extra_tags = {}) {
  // The header, then the tags a candidate needs: CARDTYPE HERO, ZONE HAND and
  // BACON_HERO_CAN_BE_DRAFTED exactly "1". The header must also give a non-empty card id.
  // `extra_tags` go after these, so a case can test that the first ZONE line wins.
  Lines lines = {header, tag_line("CONTROLLER", kUser), tag_line("CARDTYPE", "HERO"),
                 tag_line("HEALTH", "30"), tag_line("ZONE", "HAND"),
                 tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")};
  lines.insert(lines.end(), extra_tags.begin(), extra_tags.end());
  return lines;
}

TEST(ParserEntityBlocks, DraftableHeroesInHandBecomeCandidates) {
  // A SendChoices MULLIGAN header without an earlier offer publishes the candidates.
  const auto then_send = [](Lines lines) {
    lines.push_back(kCloseBlock);
    lines.push_back(send_header("MULLIGAN"));
    return lines;
  };
  const std::string creating = full_creating("81", "BG22_HERO_001");
  // Candidates are listed in ascending entity id. A later block for the same id replaces the
  // earlier one. Ids read as decimal with leading zeros ("0081" equals "81"). Ids past 32 bits,
  // and ids in digits of other scripts, read as 4294967295 and sort last. So "4294967296" and
  // "4294967295" are one entity, and the second block wins. CREATE_GAME empties the candidates.
  run_cases(
      Setup::kGame,
      {
          {"a drafted hero in hand", then_send(hero_block(creating)), {heroes({"BG22_HERO_001"})}},
          {"several, in ascending entity id",
           then_send(concat({hero_block(full_creating("84", "TB_BaconShop_HERO_71")), hero_block(creating),
                             hero_block(full_creating("83", kHeroCard))})),
           {heroes({"BG22_HERO_001", kHeroCard, "TB_BaconShop_HERO_71"})}},
          {"no CARDTYPE line",
           then_send({creating, tag_line("ZONE", "HAND"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}), {}},
          {"CARDTYPE other than HERO",
           then_send({creating, tag_line("CARDTYPE", "HERO_POWER"), tag_line("ZONE", "HAND"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"not draftable",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "0")}),
           {}},
          {"draftable must read exactly 1",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "01")}),
           {}},
          {"not in hand",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "SETASIDE"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"the first ZONE line counts (HAND first)",
           then_send(hero_block(creating, {tag_line("ZONE", "SETASIDE")})), {heroes({"BG22_HERO_001"})}},
          {"the first ZONE line counts (SETASIDE first)",
           then_send({creating, tag_line("ZONE", "SETASIDE"), tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"empty card id", then_send(hero_block(full_creating("81", ""))), {}},
          {"an Updating header gives the zone",
           then_send({full_updating(bracket("Bru'kan", "81", "HAND", "BG22_HERO_001", kUser), "BG22_HERO_001"),
                      tag_line("CARDTYPE", "HERO"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {heroes({"BG22_HERO_001"})}},
          {"a ZONE line cannot change an Updating header's zone",
           then_send(hero_block(full_updating(bracket("Bru'kan", "81", "SETASIDE", "BG22_HERO_001", kUser),
                                              "BG22_HERO_001"))),
           {}},
          {"SHOW_ENTITY by id", then_send(hero_block(show_by_id("81", "BG22_HERO_001"))), {heroes({"BG22_HERO_001"})}},
          {"SHOW_ENTITY with a bracket takes the zone from its tags",
           then_send(hero_block(show_bracketed(bracket("UNKNOWN ENTITY [cardType=INVALID]", "81", "SETASIDE", "", kUser),
                                               "BG22_HERO_001"))),
           {heroes({"BG22_HERO_001"})}},
          {"a later block for the same id replaces the candidate",
           then_send(concat({hero_block(creating), hero_block(show_by_id("81", "BG20_HERO_280"))})),
           {heroes({"BG20_HERO_280"})}},
          {"a tag change by id closes the block",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      tag_change_by_id("82", "2210", "30"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"a bracketed tag change closes the block",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      tag_change(other_hero(), "ARMOR", "16"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"lines matching no pattern leave the block open",
           then_send({creating, tag_line("CARDTYPE", "HERO"),
                      power("    TAG_CHANGE Entity=Ngvasq#9709 tag=MULLIGAN_STATE value=INPUT "),
                      power("BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId= EffectIndex=13 Target=0 "
                            "SubOption=-1 TriggerKeyword=TAG_NOT_SET"),
                      kNoMarker, tag_line("ZONE", "HAND"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {heroes({"BG22_HERO_001"})}},
          {"the next header closes the block",
           then_send({creating, tag_line("CARDTYPE", "HERO"), full_creating("90", "BG22_HERO_002"),
                      tag_line("ZONE", "HAND"), tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"CHANGE_ENTITY closes the block and opens none",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      change_entity(bracket("Tad", "500", "PLAY", "BG22_202", kBob), "BG22_202_G"),
                      tag_line("BACON_HERO_CAN_BE_DRAFTED", "1")}),
           {}},
          {"PowerTaskList tag lines do not reach the block",
           then_send({creating, tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
                      task_list("        tag=BACON_HERO_CAN_BE_DRAFTED value=1")}),
           {}},
          {"a block still open at the SendChoices line is no candidate yet",
           concat({hero_block(creating), {send_header("MULLIGAN")}}), {}},
          {"CREATE_GAME closes the block and empties the candidates",
           then_send(concat({hero_block(creating), {kCreateGame}})), {game_start()}},
          {"ids past 32 bits read as 4294967295",
           then_send(concat({hero_block(full_creating("4294967296", "BG22_HERO_001")),
                             hero_block(full_creating("4294967295", "BG20_HERO_280")),
                             hero_block(full_creating("4294967294", "BG22_HERO_002"))})),
           {heroes({"BG22_HERO_002", "BG20_HERO_280"})}},
          {"ids with leading zeros", then_send(concat({hero_block(full_creating("0081", "BG22_HERO_001")),
                                                      hero_block(full_creating("81", "BG20_HERO_280"))})),
           {heroes({"BG20_HERO_280"})}},
          {"ids in other digits read as 4294967295 and sort last",
           then_send(concat({hero_block(full_creating("\u0668\u0661", "BG22_HERO_001")),
                             hero_block(full_creating("90", "BG20_HERO_280"))})),
           {heroes({"BG20_HERO_280", "BG22_HERO_001"})}},
      });
}

// --- Tag changes on the user's hero and game facts ------------------------------------------------

TEST(ParserTagChanges, TavernTierRisesOnTheUsersHeroOnly) {
  // Only rises are published, and zero is never a rise. A plus sign and leading zeros are
  // accepted, up to 255. "256", "-1", "x" and "2.0" are ignored. The line must be a bracketed
  // TAG_CHANGE whose card has the picked hero's base id; the bracket's zone and player do not
  // matter. By-id changes, block tag lines and PowerTaskList copies never count.
  const auto tier_line = [](const std::string& value, const std::string& entity = hero()) {
    return tag_change(entity, "PLAYER_TECH_LEVEL", value);
  };
  run_cases(
      Setup::kUser,
      {
          {"a rise", {tier_line("2")}, {tier(2)}},
          {"only rises are published", {tier_line("2"), tier_line("2"), tier_line("1"), tier_line("3")}, {tier(2), tier(3)}},
          {"zero is no rise", {tier_line("0")}, {}},
          {"plus sign and leading zero", {tier_line("+4"), tier_line("05")}, {tier(4), tier(5)}},
          {"255", {tier_line("255")}, {tier(255)}},
          {"unreadable values", {tier_line("x"), tier_line("256"), tier_line("-1"), tier_line("2.0")}, {}},
          {"another hero", {tier_line("2", other_hero())}, {}},
          {"a skin of the picked hero", {tier_line("2", hero("PLAY", "TB_BaconShop_HERO_12_SKIN_C"))}, {tier(2)}},
          {"the picked hero under another player", {tier_line("2", hero("SETASIDE", kHeroCard, "7"))}, {tier(2)}},
          {"a hero whose id merely starts like the picked one",
           {tier_line("2", hero("PLAY", "TB_BaconShop_HERO_120")), tier_line("3", hero("PLAY", "TB_BaconShop_HERO_1"))},
           {}},
          {"by id", {tag_change_by_id("83", "PLAYER_TECH_LEVEL", "2")}, {}},
          {"as a tag line of an entity block",
           {full_updating(hero(), kHeroCard), tag_line("PLAYER_TECH_LEVEL", "2"), kCloseBlock}, {}},
          {"PowerTaskList copy", {task_list("    TAG_CHANGE Entity=" + hero() + " tag=PLAYER_TECH_LEVEL value=2 ")}, {}},
      });
}

TEST(ParserTagChanges, TheUsersHeroIsKnownOnlyAfterThePick) {
  // Lines on the hero before the pick count for nothing, and the same line after the pick gives
  // tier(3). A picked skin matches the base id the game prints later. Picking an empty card id
  // makes no line the user's hero, because is_same_hero rejects an empty card.
  run_cases(Setup::kGame,
            {
                {"before the pick", {tag_change(hero(), "PLAYER_TECH_LEVEL", "3")}, {}},
                {"after the pick",
                 concat({{tag_change(hero(), "PLAYER_TECH_LEVEL", "3")}, offer("MULLIGAN", {kHeroCard}),
                         {send_header("MULLIGAN"), chosen(hero("HAND")), tag_change(hero(), "PLAYER_TECH_LEVEL", "3")}}),
                 {heroes({kHeroCard}), picked(kHeroCard), tier(3)}},
                {"a skin was picked and the base id is printed",
                 concat({offer("MULLIGAN", {"BG20_HERO_102_SKIN_A2"}),
                         {send_header("MULLIGAN"), chosen(hero("HAND", "BG20_HERO_102_SKIN_A2")),
                          tag_change(hero("PLAY", "BG20_HERO_102"), "PLAYER_TECH_LEVEL", "2")}}),
                 {heroes({"BG20_HERO_102_SKIN_A2"}), picked("BG20_HERO_102_SKIN_A2"), tier(2)}},
                {"an empty card id was picked: no line is on the user's hero",
                 concat({offer("MULLIGAN", {kHeroCard}),
                         {send_header("MULLIGAN"), chosen(hero("HAND", "")),
                          tag_change(hero("PLAY", ""), "PLAYER_TECH_LEVEL", "2")}}),
                 {heroes({kHeroCard}), picked(""), }},
            });
}

TEST(ParserTagChanges, PlaceIsCarriedByGameOver) {
  // The place is the last value read on the user's hero. "0" leaves it as it was; an unreadable or
  // too large value clears it. It stays set through a game over, so two game overs in a row both
  // carry 5. A STEP of FINAL_GAMEOVER on any bracketed entity ends the game. NEXT_STEP, longer
  // values and by-id lines do not.
  const auto place = [](const std::string& value, const std::string& entity = hero()) {
    return tag_change(entity, "PLAYER_LEADERBOARD_PLACE", value);
  };
  const std::string over = tag_change(hero(), "STEP", "FINAL_GAMEOVER");
  run_cases(
      Setup::kUser,
      {
          {"no place read", {over}, {game_over()}},
          {"the last place", {place("1"), place("4"), over}, {game_over(4)}},
          {"zero keeps the place", {place("4"), place("0"), over}, {game_over(4)}},
          {"unreadable clears the place", {place("4"), place("x"), over}, {game_over()}},
          {"too large clears the place", {place("4"), place("256"), over}, {game_over()}},
          {"plus sign and leading zeros", {place("+2"), over, place("007"), over}, {game_over(2), game_over(7)}},
          {"another hero's place", {place("4", other_hero()), over}, {game_over()}},
          {"a place after the game over counts for the next one", {place("5"), over, over, place("6"), over},
           {game_over(5), game_over(5), game_over(6)}},
          {"game over on any entity",
           {place("3"), tag_change(bracket("Bob's Tavern", "46", "PLAY", "TB_BaconShopBob", "10"), "STEP", "FINAL_GAMEOVER")},
           {game_over(3)}},
          {"other steps and values",
           {tag_change(hero(), "NEXT_STEP", "FINAL_GAMEOVER"), tag_change(hero(), "STEP", "FINAL_GAMEOVERX"),
            tag_change(hero(), "STEP", "MAIN_READY"), tag_change_by_id("1", "STEP", "FINAL_GAMEOVER")},
           {}},
      });
}

TEST(ParserTagChanges, TheGameEntitysFinalStepEndsTheGame) {
  const std::string place = tag_change(hero(), "PLAYER_LEADERBOARD_PLACE", "5");
  // The GameEntity form: the value must match exactly. Indentation and the trailing blank do not
  // matter, and every occurrence publishes a game_over with the place known at that moment.
  const std::string game_entity = "TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER";
  run_cases(Setup::kUser,
            {
                {"as the game writes it", {place, "D 12:50:08.4176845 GameState.DebugPrintPower() - " + game_entity + " "},
                 {game_over(5)}},
                {"without trailing blank", {place, power(game_entity)}, {game_over(5)}},
                {"indented", {power("    " + game_entity + " ")}, {game_over()}},
                {"every time", {power(game_entity + " "), place, power(game_entity + " ")}, {game_over(), game_over(5)}},
                {"the next step is no end",
                 {place, power("    TAG_CHANGE Entity=GameEntity tag=NEXT_STEP value=FINAL_GAMEOVER ")}, {}},
                {"a longer value", {place, power(game_entity + "X ")}, {}},
                {"another step", {power("TAG_CHANGE Entity=GameEntity tag=STEP value=MAIN_READY ")}, {}},
                {"PowerTaskList copy", {place, task_list("    " + game_entity + " ")}, {}},
            });
}

TEST(ParserTagChanges, TheUsersPlayerComesFromTheFirstLineOnTheHero) {
  // Once the user's hero is known, minion lines count as the user's only for the user's player.
  const auto on_board = [](const std::string& player) {
    return tag_change(minion("300", "BG21_000", "PLAY", player), "ATK", "2");
  };
  // The user's player comes from the bracket's player field on the first TAG_CHANGE on the picked
  // hero, skins included. A CONTROLLER value does not set it, and a later line with another player
  // does not change it. "99999999999" reads as 4294967295, so minions of players "4294967296" and
  // "4294967295" both match it.
  run_cases(Setup::kPicked,
            {
                {"no line on the hero yet: nothing is owned", {on_board(kUser)}, {}},
                {"the bracket's player, not a CONTROLLER value",
                 {tag_change(hero(), "CONTROLLER", "7"), on_board("7"), on_board(kUser)},
                 {owned({"BG21_000"})}},
                {"never changed within the game",
                 {tag_change(hero(), "ZONE", "PLAY"), tag_change(hero("PLAY", kHeroCard, "5"), "ZONE", "PLAY"),
                  on_board("5"), on_board(kUser)},
                 {owned({"BG21_000"})}},
                {"a skin line teaches it too",
                 {tag_change(hero("PLAY", "TB_BaconShop_HERO_12_SKIN_C"), "ZONE", "PLAY"), on_board(kUser)},
                 {owned({"BG21_000"})}},
                {"another hero's line does not",
                 {tag_change(other_hero(), "ZONE", "PLAY"), on_board(kUser)}, {}},
                {"a player past 32 bits reads as 4294967295",
                 {tag_change(hero("PLAY", kHeroCard, "99999999999"), "ZONE", "PLAY"), on_board("4294967296"),
                  tag_change(minion("301", "BGS_055", "PLAY", "4294967295"), "ATK", "1")},
                 {owned({"BG21_000"}), owned({"BG21_000", "BGS_055"})}},
            });
}

TEST(ParserTagChanges, HeroBaseIdDropsSkinAndLowerCaseEnding) {
  // Cuts at the first "_SKIN", case-sensitive, then drops a trailing run of ASCII lowercase
  // letters. For "ABCz_SKINxyz", the cut gives "ABCz" and dropping "z" gives "ABC". For
  // "TB_BaconShop_HERO_KelThuzad", only "huzad" goes. "HERO_SKIn" has no "_SKIN", so only the
  // final "n" goes. "é" is no ASCII lowercase letter and stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TB_BaconShop_HERO_12", "TB_BaconShop_HERO_12"},
      {"TB_BaconShop_HERO_36_SKIN_F", "TB_BaconShop_HERO_36"},
      {"BG20_HERO_102_SKIN_A2", "BG20_HERO_102"},
      {"TB_BaconShop_HERO_12b", "TB_BaconShop_HERO_12"},
      {"TB_BaconShop_HERO_KelThuzad", "TB_BaconShop_HERO_KelT"},
      {"BG22_HERO_001_SKIN_A_SKIN_B", "BG22_HERO_001"},
      {"ABCz_SKINxyz", "ABC"},
      {"_SKIN_A", ""},
      {"abc", ""},
      {"", ""},
      {"HERO_\u00e9", "HERO_\u00e9"},
      {"HERO_SKIn", "HERO_SKI"},
  };
  for (const auto& [card, base] : cases) EXPECT_EQ(hero_base_id(card), base) << card;
}

TEST(ParserTagChanges, IsSameHeroComparesBaseIds) {
  struct SameCase {
    std::string card, base;
    bool same;
  };
  // hero_base_id is applied to the card only; the second argument is compared as given, so a skin
  // id there never matches. An empty card is rejected before any comparison, so ("", "") is false,
  // while "abc" reduces to "" and equals "".
  const std::vector<SameCase> cases = {
      {"TB_BaconShop_HERO_12", "TB_BaconShop_HERO_12", true},
      {"TB_BaconShop_HERO_12_SKIN_C", "TB_BaconShop_HERO_12", true},
      {"TB_BaconShop_HERO_12b", "TB_BaconShop_HERO_12", true},
      {"TB_BaconShop_HERO_120", "TB_BaconShop_HERO_12", false},
      {"TB_BaconShop_HERO_1", "TB_BaconShop_HERO_12", false},
      {"TB_BaconShop_HERO_12", "TB_BaconShop_HERO_12_SKIN_C", false},
      {"", "", false},
      {"abc", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_hero(c.card, c.base), c.same) << c.card << " / " << c.base;
}

TEST(ParserNumbers, EntityIdsReadAsDecimalWithOverflowToMax) {
  // put makes an owned minion; bury moves an entity to the graveyard, emptying the owned list only
  // when bury names the same entity id as put.
  const auto put = [](const std::string& id, const std::string& card) {
    return tag_change(minion(id, card, "PLAY"), "ATK", "1");
  };
  const auto bury = [](const std::string& id, const std::string& card) {
    return tag_change(minion(id, card, "PLAY"), "ZONE", "GRAVEYARD");
  };
  // Ids read as decimal and accept leading zeros. Past 32 bits, and in digits of other scripts, an
  // id reads as 4294967295. So "4294967296" and "4294967295" are one entity, while 4294967294 is
  // another. Header brackets follow the same rule.
  run_cases(Setup::kUser,
            {
                {"past 32 bits is 4294967295", {put("4294967296", "BG21_000"), bury("4294967295", "BG21_000")},
                 {owned({"BG21_000"}), owned({})}},
                {"4294967294 is another entity", {put("4294967296", "BG21_000"), bury("4294967294", "BG21_000")},
                 {owned({"BG21_000"})}},
                {"leading zeros", {put("042", "BG21_000"), bury("42", "BG21_000")}, {owned({"BG21_000"}), owned({})}},
                {"other digits are 4294967295", {put("\u0664\u0662", "BG21_000"), bury("4294967295", "BG21_000")},
                 {owned({"BG21_000"}), owned({})}},
                {"header ids too",
                 {full_updating(minion("99999999999", "BG21_000", "HAND"), "BG21_000"), bury("4294967295", "BG21_000")},
                 {owned({"BG21_000"}), owned({})}},
            });
}

// --- Hero and trinket choices ---------------------------------------------------------------------

TEST(ParserChoices, HeroOffersAndPicks) {
  // An offer is published when its block closes. A repeat of the same list in the same order is
  // not published again, but another order counts as a new offer. A pick needs a MULLIGAN
  // SendChoices header followed by a chosen line. Without an offer, the header publishes the
  // candidates instead; with neither, nothing happens. Entity lines with an empty card id are
  // skipped. A new header drops the entities of the block before it, and a header of another type
  // drops the pending block without publishing it.
  const Cards four = {"TB_BaconShop_HERO_43", "BG22_HERO_001", "TB_BaconShop_HERO_71", kHeroCard};
  const Lines hero_offer = offer("MULLIGAN", four);
  const std::string pick = chosen(hero("HAND"));
  run_cases(
      Setup::kGame,
      {
          {"an offer in log order", concat({hero_offer, {kNoMarker}}), {heroes(four)}},
          {"the same offer printed twice", concat({hero_offer, {kNoMarker}, hero_offer, {kNoMarker}}), {heroes(four)}},
          {"another offer", concat({hero_offer, {kNoMarker}, offer("MULLIGAN", {kHeroCard, "BG22_HERO_001"}), {kNoMarker}}),
           {heroes(four), heroes({kHeroCard, "BG22_HERO_001"})}},
          {"the same heroes in another order count as another offer",
           concat({offer("MULLIGAN", {"A_HERO", "B_HERO"}), {kNoMarker}, offer("MULLIGAN", {"B_HERO", "A_HERO"}), {kNoMarker}}),
           {heroes({"A_HERO", "B_HERO"}), heroes({"B_HERO", "A_HERO"})}},
          {"offer, then the answer", concat({hero_offer, {send_header("MULLIGAN"), pick}}), {heroes(four), picked(kHeroCard)}},
          {"the answer's candidates are not published after an offer",
           concat({hero_block(full_creating("90", "BG22_HERO_002")), {kCloseBlock}, hero_offer,
                   {send_header("MULLIGAN"), pick}}),
           {heroes(four), picked(kHeroCard)}},
          {"a pick of a skin", concat({hero_offer, {send_header("MULLIGAN"), chosen(hero("HAND", "TB_BaconShop_HERO_36_SKIN_F"))}}),
           {heroes(four), picked("TB_BaconShop_HERO_36_SKIN_F")}},
          {"one pick per answer", concat({hero_offer, {send_header("MULLIGAN"), pick, chosen(other_hero(), 1)}}),
           {heroes(four), picked(kHeroCard)}},
          {"a chosen line without an answer header", concat({hero_offer, {pick}}), {heroes(four)}},
          {"a chosen line after a GENERAL answer", concat({hero_offer, {send_header("GENERAL", "2"), pick}}), {heroes(four)}},
          {"a second answer picks again",
           concat({hero_offer, {send_header("MULLIGAN"), pick, send_header("MULLIGAN", "2"), chosen(other_hero())}}),
           {heroes(four), picked(kHeroCard), picked("BG22_HERO_001")}},
          {"an answer of another type does nothing", concat({hero_offer, {send_header("TARGET"), pick}}), {heroes(four)}},
          {"no offer: the answer publishes the candidates, then the pick",
           concat({hero_block(full_creating("84", "TB_BaconShop_HERO_71")), hero_block(full_creating("83", kHeroCard)),
                   {kCloseBlock, send_header("MULLIGAN"), pick}}),
           {heroes({kHeroCard, "TB_BaconShop_HERO_71"}), picked(kHeroCard)}},
          // A mulligan of cards in other modes is answered the same way; with no hero ever offered it
          // is no hero pick.
          {"no offer and no candidates: nothing", {send_header("MULLIGAN"), pick}, {}},
          {"entity lines without card id are skipped",
           {choices_header("MULLIGAN"), choices_line("Source=GameEntity"),
            choices_entity(0, bracket("UNKNOWN ENTITY [cardType=INVALID]", "14", "DECK", "", "1")),
            choices_entity(1, in_setaside("100", kHeroCard)), kNoMarker},
           {heroes({kHeroCard})}},
          {"an offer of empty card ids only",
           {choices_header("MULLIGAN"), choices_entity(0, bracket("UNKNOWN ENTITY [cardType=INVALID]", "14", "DECK", "", "1")),
            kNoMarker},
           {}},
          {"a header right after another block's entities drops that block",
           concat({offer("MULLIGAN", {"A_HERO"}), offer("MULLIGAN", {"B_HERO"}, "2"), {kNoMarker}}), {heroes({"B_HERO"})}},
          {"a header of another type drops the pending block",
           concat({hero_offer, {choices_header("TARGET", "2"), choices_entity(0, in_setaside("100", "X_HERO")), kNoMarker}}),
           {}},
          {"the next block after an unpublished one",
           concat({hero_offer, {choices_header("TARGET", "2")}, hero_offer, {kNoMarker}}), {heroes(four)}},
      });
}

TEST(ParserChoices, RerollReplacesTheOfferedHero) {
  const Cards offered = {"TB_BaconShop_HERO_43", "BG22_HERO_001", kHeroCard};
  // Rerolls the hero with entity id `id` in the user's hand from old_card to new_card.
  const auto reroll = [](const std::string& id, const std::string& old_card, const std::string& new_card) {
    return change_entity(bracket("Hero", id, "HAND", old_card, kUser, "2"), new_card);
  };
  // A CHANGE_ENTITY on an offered card replaces its first occurrence in the published offer, and
  // the new list is published. A card not in the offer republishes nothing, but still changes the
  // candidate with that entity id. The pick stays after its card is rerolled: tier lines still
  // match the old base id. A reroll's tag lines open no block, so they make no candidate.
  run_cases(
      Setup::kGame,
      {
          {"the second hero", concat({offer("MULLIGAN", offered), {reroll("81", "BG22_HERO_001", "BG20_HERO_280")}}),
           {heroes(offered), heroes({"TB_BaconShop_HERO_43", "BG20_HERO_280", kHeroCard})}},
          {"the first occurrence only",
           concat({offer("MULLIGAN", {"A_HERO", "B_HERO", "A_HERO"}), {reroll("81", "A_HERO", "C_HERO")}}),
           {heroes({"A_HERO", "B_HERO", "A_HERO"}), heroes({"C_HERO", "B_HERO", "A_HERO"})}},
          {"twice", concat({offer("MULLIGAN", offered), {reroll("81", "BG22_HERO_001", "X_HERO"), reroll("81", "X_HERO", "Y_HERO")}}),
           {heroes(offered), heroes({"TB_BaconShop_HERO_43", "X_HERO", kHeroCard}),
            heroes({"TB_BaconShop_HERO_43", "Y_HERO", kHeroCard})}},
          {"a card that was not offered", concat({offer("MULLIGAN", offered), {reroll("81", "Z_HERO", "X_HERO")}}),
           {heroes(offered)}},
          {"a card not offered still changes the candidate",
           concat({hero_block(full_creating("81", "BG22_HERO_001")), hero_block(full_creating("82", "TB_BaconShop_HERO_43")),
                   {reroll("82", "TB_BaconShop_HERO_43", "BG20_HERO_280"), send_header("MULLIGAN")}}),
           {heroes({"BG22_HERO_001", "BG20_HERO_280"})}},
          {"the picked hero stays",
           concat({offer("MULLIGAN", offered),
                   {send_header("MULLIGAN"), chosen(hero("HAND")), reroll("83", kHeroCard, "X_HERO"),
                    tag_change(hero(), "PLAYER_TECH_LEVEL", "2")}}),
           {heroes(offered), picked(kHeroCard), heroes({"TB_BaconShop_HERO_43", "BG22_HERO_001", "X_HERO"}), tier(2)}},
          {"a reroll's tag lines open no block",
           {reroll("90", "A_HERO", "B_HERO"), tag_line("CARDTYPE", "HERO"), tag_line("ZONE", "HAND"),
            tag_line("BACON_HERO_CAN_BE_DRAFTED", "1"), kCloseBlock, send_header("MULLIGAN")},
           {}},
      });
}

// A GENERAL offer whose cards all contain "_MagicItem_" is a trinket offer. A single other card
// drops the whole offer and leaves the open one untouched. A GENERAL answer closes the open offer
// once. An offer equal to the last one is not published again, even after it closed. A MULLIGAN
// block of the same cards is a hero offer. A GENERAL answer between the MULLIGAN header and its
// chosen line does not end the wait for the pick.
TEST(ParserChoices, TrinketOffersOpenAndClose) {
  const Cards two = {"BG30_MagicItem_970", "BG30_MagicItem_301"};
  const Lines trinket_offer = concat({offer("GENERAL", two), {kNoMarker}});
  const std::string answer = send_header("GENERAL", "5");
  run_cases(
      Setup::kGame,
      {
          {"an offer", trinket_offer, {trinkets(two)}},
          {"an offer and its answer", concat({trinket_offer, {answer, chosen(in_setaside("100", two[0]))}}),
           {trinkets(two), kTrinketsClosed}},
          {"one close per offer", concat({trinket_offer, {answer, answer}}), {trinkets(two), kTrinketsClosed}},
          {"an answer without an offer", {answer}, {}},
          {"the same offer again", concat({trinket_offer, {answer}, trinket_offer, {answer}}), {trinkets(two), kTrinketsClosed}},
          {"the same trinkets in another order",
           concat({trinket_offer, offer("GENERAL", {two[1], two[0]}), {kNoMarker}}),
           {trinkets(two), trinkets({two[1], two[0]})}},
          {"a discover of minions is no trinket offer",
           concat({offer("GENERAL", {"BG_UNG_073", "BG22_401"}), {kNoMarker, answer}}), {}},
          {"one card without _MagicItem_ drops the offer",
           concat({offer("GENERAL", {"BG30_MagicItem_970", "BG22_401"}), {kNoMarker, answer}}), {}},
          {"a dropped offer leaves the open one open",
           concat({trinket_offer, offer("GENERAL", {"BG30_MagicItem_542", "BG22_401"}), {kNoMarker, answer}}),
           {trinkets(two), kTrinketsClosed}},
          {"a MULLIGAN block of trinkets is a hero offer",
           concat({offer("MULLIGAN", two), {kNoMarker, answer}}), {heroes(two)}},
          {"the hero pick is not disturbed by a trinket answer",
           concat({offer("MULLIGAN", {kHeroCard}), {send_header("MULLIGAN"), answer, chosen(hero("HAND"))}}),
           {heroes({kHeroCard}), picked(kHeroCard)}},
      });
}

TEST(ParserChoices, TheAnswerToTheHeroOfferNamesThePick) {
  const Cards four = {"TB_BaconShop_HERO_43", "BG22_HERO_001", "TB_BaconShop_HERO_71", kHeroCard};
  const Lines hero_offer = offer("MULLIGAN", four);
  // A DebugPrintEntitiesChosen answer whose id and player match the default MULLIGAN header that
  // offer() writes.
  const Lines answer = {answer_header(), answer_entity(hero("HAND"))};
  const std::string on_hero = tag_change(hero(), "PLAYER_TECH_LEVEL", "2");
  // A Duos game whose hero was picked by the timer: no SendChoices block at all.
  const std::string duos_hero =
      bracket("Tamsin Roame", "97", "HAND", "TB_BaconShop_HERO_90_SKIN_F", "3", "1");
  // The first season's game (bg-2019-11-full-game.log), which never prints SendChoices.
  const std::string yogg =
      "[entityName=Yogg-Saron, Hope's End id=76 zone=HAND zonePos=1 cardId=TB_BaconShop_HERO_35 player=2]";
  const std::string yogg_in_play =
      "[entityName=Yogg-Saron, Hope's End id=76 zone=PLAY zonePos=0 cardId=TB_BaconShop_HERO_35 player=2]";
  // The answer names the pick when it matches the latest MULLIGAN header's id and player, its
  // Entities[0] comes straight after its header, a hero offer was published, and no pick has been
  // made yet. So one pick results from both a SendChoices pick and an answer, and an answer also
  // ends the wait for a chosen line. An older bracket form with fewer fields is read too. An offer
  // made only of empty card ids is no hero offer, so its answer picks nothing.
  run_cases(
      Setup::kGame,
      {
          {"a pick by the timer", concat({hero_offer, answer, {kNoMarker, on_hero}}),
           {heroes(four), picked(kHeroCard), tier(2)}},
          {"a pick by the timer, then the game goes on at once",
           concat({hero_offer, answer, {on_hero}}), {heroes(four), picked(kHeroCard), tier(2)}},
          {"a skin picked by the timer in Duos",
           concat({offer("MULLIGAN", {"BG20_HERO_282", "TB_BaconShop_HERO_90_SKIN_F"}),
                   {answer_header("1", "Ngvasq#9709"), answer_entity(duos_hero)}}),
           {heroes({"BG20_HERO_282", "TB_BaconShop_HERO_90_SKIN_F"}), picked("TB_BaconShop_HERO_90_SKIN_F")}},
          {"the first season's game, to its place",
           {kStamp + "GameState.DebugPrintEntityChoices() - id=1 Player=Ngvasq#9709 TaskList=6 "
                     "ChoiceType=MULLIGAN CountMin=1 CountMax=1",
            kStamp + "GameState.DebugPrintEntityChoices() -   Source=GameEntity",
            choices_entity(0, yogg),
            choices_entity(1, "[entityName=Patches the Pirate id=78 zone=HAND zonePos=2 cardId=TB_BaconShop_HERO_30 player=2]"),
            "D 12:43:04.6109019 PowerProcessor.EndCurrentTaskList() - m_currentTaskList=6",
            "D 12:44:01.5039235 GameState.DebugPrintEntitiesChosen() - id=1 Player=Ngvasq#9709 EntitiesCount=1",
            "D 12:44:01.5099250 GameState.DebugPrintEntitiesChosen() -   Entities[0]=" + yogg,
            "D 12:44:01.5629228 GameState.DebugPrintPowerList() - Count=51",
            tag_change(yogg_in_play, "PLAYER_LEADERBOARD_PLACE", "8"),
            "D 12:50:08.4176845 GameState.DebugPrintPower() - TAG_CHANGE Entity=GameEntity tag=STEP value=FINAL_GAMEOVER "},
           {heroes({"TB_BaconShop_HERO_35", "TB_BaconShop_HERO_30"}), picked("TB_BaconShop_HERO_35"), game_over(8)}},
          {"a SendChoices pick, then its answer: one pick",
           concat({hero_offer, {send_header("MULLIGAN"), chosen(hero("HAND"))}, answer, {on_hero}}),
           {heroes(four), picked(kHeroCard), tier(2)}},
          {"an answer naming another hero after a SendChoices pick",
           concat({hero_offer, {send_header("MULLIGAN"), chosen(hero("HAND")), answer_header(),
                                answer_entity(other_hero("HAND"))}}),
           {heroes(four), picked(kHeroCard)}},
          {"an answer ends the wait for a SendChoices pick",
           concat({hero_offer, {send_header("MULLIGAN")}, answer, {chosen(other_hero())}}),
           {heroes(four), picked(kHeroCard)}},
          {"a second answer after a pick", concat({hero_offer, answer, answer}), {heroes(four), picked(kHeroCard)}},
          {"an answer with another id", concat({hero_offer, {answer_header("2"), answer_entity(hero("HAND"))}}),
           {heroes(four)}},
          {"an answer for another player",
           concat({hero_offer, {answer_header("1", "Ngvasq#9710"), answer_entity(hero("HAND"))}}), {heroes(four)}},
          {"the answer to a later GENERAL choice",
           concat({hero_offer, {kNoMarker}, offer("GENERAL", {"BG30_MagicItem_970"}, "2"),
                   {kNoMarker, answer_header("2"), answer_entity(in_setaside("100", "BG30_MagicItem_970"))}}),
           {heroes(four), trinkets({"BG30_MagicItem_970"})}},
          {"the latest MULLIGAN header counts",
           concat({hero_offer, {kNoMarker, choices_header("MULLIGAN", "2", "Opponent#1")}, answer}), {heroes(four)}},
          {"a line between header and entity closes the block",
           concat({hero_offer, {answer_header(), kNoMarker, answer_entity(hero("HAND"))}}), {heroes(four)}},
          {"only the first entity line", concat({hero_offer, {answer_header(), answer_entity(hero("HAND"), 1)}}),
           {heroes(four)}},
          {"an entity line without a header", concat({hero_offer, {kNoMarker, answer_entity(hero("HAND"))}}),
           {heroes(four)}},
          {"an empty card id", concat({hero_offer, {answer_header(), answer_entity(hero("HAND", ""))}}),
           {heroes(four), picked("")}},
          {"the old bracket form", concat({hero_offer, {answer_header(), answer_entity("[id=32 cardId=" + kHeroCard + " type=HERO zone=HAND zonePos=1 player=3]")}}),
           {heroes(four), picked(kHeroCard)}},
          {"no hero offer: no pick",
           {choices_header("MULLIGAN"), choices_entity(0, bracket("UNKNOWN ENTITY [cardType=INVALID]", "14", "DECK", "", "3")),
            kNoMarker, answer_header(), answer_entity(hero("HAND"))},
           {}},
          {"a constructed mulligan as the game prints it",
           {choices_header("MULLIGAN", "1", "ZblgnmYyFobt#4476"), choices_line("Source=GameEntity"),
            choices_entity(0, bracket("UNKNOWN ENTITY [cardType=INVALID]", "14", "DECK", "", "1")),
            choices_entity(4, "[entityName=The Coin id=81 zone=HAND zonePos=5 cardId=REV_COIN1 player=1]"),
            choices_header("MULLIGAN", "2", "UNKNOWN HUMAN PLAYER"),
            choices_entity(0, bracket("UNKNOWN ENTITY [cardType=INVALID]", "59", "DECK", "", "2")),
            send_header("MULLIGAN"),
            chosen("[entityName=Murkwater Scribe id=14 zone=HAND zonePos=1 cardId=TSC_823 player=1]"),
            answer_header("1", "ZblgnmYyFobt#4476", 4),
            answer_entity("[entityName=Murkwater Scribe id=14 zone=HAND zonePos=1 cardId=TSC_823 player=1]"),
            answer_header("2", "UNKNOWN HUMAN PLAYER", 1),
            answer_entity("[entityName=Bloodmage Thalnos id=59 zone=HAND zonePos=1 cardId=CORE_EX1_012 player=2]")},
           {}},
      });
  // A new game forgets the last game's offer header.
  run_cases(Setup::kGame, {{"a header of the game before",
                            concat({hero_offer, {kNoMarker, kCreateGame, kBeginMulligan},
                                    {choices_header("GENERAL", "3")}, answer}),
                            {heroes(four), game_start()}}});
}

// --- Shop --------------------------------------------------------------------------------------

TEST(ParserShop, BuyTargetsMakeTheShop) {
  // The shop is the BG-card targets of the buy option, each card once, in log order, and it is
  // published when the block closes. A new block that holds the same set of cards is not published
  // again, whatever its order or repeats. A smaller set is published. A block with no buy option,
  // or no BG card, keeps the last shop. Option lines before any header, or after a header with
  // extra text, are ignored.
  const std::string swabbie = bracket("Deck Swabbie", "246", "PLAY", "BGS_055", kBob, "1");
  const std::string swampstriker = bracket("Swampstriker", "248", "PLAY", "BG22_401", kBob, "2");
  const std::string mummy = bracket("Micro Mummy", "250", "PLAY", "BG_ULD_217", kBob, "3");
  const std::string sell = option(3, bracket("Drag To Sell", "239", "PLAY", "TB_BaconShop_DragSell", kUser));
  run_cases(
      Setup::kUser,
      {
          {"a real block: every card once, in log order",
           concat({shop_block({{"246", "BGS_055"}, {"248", "BG22_401"}, {"250", "BG_ULD_217"}}), {kNoMarker}}),
           {shop({"BGS_055", "BG22_401", "BG_ULD_217"})}},
          {"no buy option: nothing",
           {options_header(), option_end_turn(), sell, target(0, swabbie), target(1, mummy), option(4, swabbie), kNoMarker},
           {}},
          {"a header without options", {options_header(), kNoMarker}, {}},
          {"targets after another option are not collected",
           {options_header(), kBuy, target(0, swabbie), option(6, swampstriker), target(0, mummy), kNoMarker},
           {shop({"BGS_055"})}},
          {"an option without main entity keeps collecting",
           {options_header(), kBuy, target(0, swabbie), option_end_turn(7), target(0, mummy), kNoMarker},
           {shop({"BGS_055", "BG_ULD_217"})}},
          {"targets whose card is no BG card",
           {options_header(), kBuy, target(0, kBobTarget), target(1, hero()), target(2, mummy), kNoMarker},
           {shop({"BG_ULD_217"})}},
          {"only targets that are no BG cards", {options_header(), kBuy, target(0, kBobTarget), target(1, hero()), kNoMarker}, {}},
          {"option lines without a header", {kBuy, target(0, swabbie), kNoMarker}, {}},
          {"a header followed by more text opens no block",
           {options_line("id=1 extra"), kBuy, target(0, swabbie), kNoMarker}, {}},
          {"a new header publishes the block before it",
           concat({shop_block({{"246", "BGS_055"}}), shop_block({{"250", "BG_ULD_217"}}, "2"), {kNoMarker}}),
           {shop({"BGS_055"}), shop({"BG_ULD_217"})}},
          {"the same cards in another order publish once",
           concat({shop_block({{"246", "BGS_055"}, {"250", "BG_ULD_217"}}), {kNoMarker},
                   shop_block({{"250", "BG_ULD_217"}, {"246", "BGS_055"}}, "2"), {kNoMarker}}),
           {shop({"BGS_055", "BG_ULD_217"})}},
          {"a smaller shop publishes",
           concat({shop_block({{"246", "BGS_055"}, {"250", "BG_ULD_217"}}), {kNoMarker},
                   shop_block({{"250", "BG_ULD_217"}}, "2"), {kNoMarker}}),
           {shop({"BGS_055", "BG_ULD_217"}), shop({"BG_ULD_217"})}},
          {"a repeated card is no different shop",
           concat({shop_block({{"246", "BGS_055"}, {"250", "BG_ULD_217"}}), {kNoMarker},
                   shop_block({{"246", "BGS_055"}, {"250", "BG_ULD_217"}, {"252", "BGS_055"}}, "2"), {kNoMarker}}),
           {shop({"BGS_055", "BG_ULD_217"})}},
          {"a block without buy option keeps the last shop",
           concat({shop_block({{"246", "BGS_055"}}), {options_header("2"), sell, target(0, mummy)},
                   shop_block({{"246", "BGS_055"}}, "3"), {kNoMarker}}),
           {shop({"BGS_055"})}},
          {"a block that offers no BG card keeps the last shop",
           concat({shop_block({{"246", "BGS_055"}}), {options_header("2"), kBuy, target(0, kBobTarget)},
                   shop_block({{"246", "BGS_055"}}, "3"), {kNoMarker}}),
           {shop({"BGS_055"})}},
      });
}

TEST(ParserShop, TheUsersOwnHeroAndMinionsAreNotForSale) {
  // Real shapes: the tavern is player 9, the user player 3.
  const std::string tavern_minion = bracket("Sellemental", "366", "PLAY", "BG24_009", "9", "1");
  const std::string own_hero = bracket("Forest Warden Omu", "75", "PLAY", "BG24_HERO_100", kUser);
  const std::string own_minion = minion("410", "BG22_401", "PLAY");
  // Once the user's player is known, the buy option's targets that belong to that player are left
  // out: here the user's hero and minion.
  const Lines block = {options_header(), kBuy, target(0, tavern_minion), target(1, kBobTarget, "REQ_MINION_TARGET"),
                       target(2, own_hero, "REQ_ENEMY_TARGET"), target(3, own_minion, "REQ_ENEMY_TARGET"), kNoMarker};
  const std::string touch_own = tag_change(own_minion, "ATK", "3");
  run_cases(Setup::kUser,
            {
                {"the user's hero and minion are left out", block, {shop({"BG24_009"})}},
                {"the user's minion stays owned", concat({block, {touch_own}}), {shop({"BG24_009"}), owned({"BG22_401"})}},
                {"a block of the user's cards only publishes nothing",
                 {options_header(), kBuy, target(0, own_hero), target(1, own_minion), kNoMarker}, {}},
                {"another player's minion with the same card is collected",
                 {options_header(), kBuy, target(0, own_minion), target(1, minion("411", "BG22_401", "PLAY", "9")), kNoMarker,
                  tag_change(minion("411", "BG22_401", "PLAY", kUser), "ATK", "3")},
                 {shop({"BG22_401"})}},
            });
  // Until a line on the user's hero tells the user's player, every target counts.
  run_cases(Setup::kPicked, {{"the user's player unknown", block, {shop({"BG24_009", "BG24_HERO_100", "BG22_401"})}}});
}

TEST(ParserShop, ShopEntitiesCannotBeOwned) {
  // A tag change that moves a tavern minion to the user's control, which the owned list counts as
  // bought.
  const auto bought = [](const std::string& id, const std::string& card, const std::string& zone = "HAND") {
    return tag_change(minion(id, card, zone, kBob), "CONTROLLER", kUser);
  };
  // An entity of the published shop cannot be owned, while buying from a shop not yet published
  // still counts. The ids kept are those of the first entity of each card, and they stay when an
  // identical card set is not republished. So 252 and 346 can be owned while 246 cannot.
  // Publishing a shop without the entity frees it. A target id past 32 bits is kept as 4294967295,
  // the same as a later line naming 4294967295.
  run_cases(
      Setup::kUser,
      {
          {"a minion bought from a shop that is not published yet",
           concat({{bought("246", "BGS_055")}, shop_block({{"246", "BGS_055"}}), {kNoMarker}}),
           {owned({"BGS_055"}), shop({"BGS_055"})}},
          {"a minion of the published shop",
           concat({shop_block({{"246", "BGS_055"}}), {kNoMarker, bought("246", "BGS_055")}}), {shop({"BGS_055"})}},
          {"until a shop without it is published",
           concat({shop_block({{"246", "BGS_055"}}), {kNoMarker, bought("246", "BGS_055")},
                   shop_block({{"400", "BG21_000"}}, "2"), {kNoMarker, tag_change(minion("246", "BGS_055", "PLAY"), "ATK", "2")}}),
           {shop({"BGS_055"}), shop({"BG21_000"}), owned({"BGS_055"})}},
          {"a repeated card keeps the first entity's id (first)",
           concat({shop_block({{"246", "BGS_055"}, {"252", "BGS_055"}}), {kNoMarker, bought("246", "BGS_055")}}),
           {shop({"BGS_055"})}},
          {"a repeated card keeps the first entity's id (second)",
           concat({shop_block({{"246", "BGS_055"}, {"252", "BGS_055"}}), {kNoMarker, bought("252", "BGS_055")}}),
           {shop({"BGS_055"}), owned({"BGS_055"})}},
          {"the same cards with new ids keep the old ids (old)",
           concat({shop_block({{"246", "BGS_055"}}), {kNoMarker}, shop_block({{"346", "BGS_055"}}, "2"),
                   {kNoMarker, bought("246", "BGS_055")}}),
           {shop({"BGS_055"})}},
          {"the same cards with new ids keep the old ids (new)",
           concat({shop_block({{"246", "BGS_055"}}), {kNoMarker}, shop_block({{"346", "BGS_055"}}, "2"),
                   {kNoMarker, bought("346", "BGS_055")}}),
           {shop({"BGS_055"}), owned({"BGS_055"})}},
          {"a target id past 32 bits is 4294967295",
           {options_header(), kBuy, target(0, minion("4294967296", "BGS_055", "PLAY", kBob)), kNoMarker,
            bought("4294967295", "BGS_055"), bought("4294967294", "BG21_000")},
           {shop({"BGS_055"}), owned({"BG21_000"})}},
      });
}

// --- Owned minions -------------------------------------------------------------------------------

TEST(ParserOwned, TheUsersMinionsInPlayAndHand) {
  // touch is a harmless ATK change that shows the minion's current bracket.
  const auto touch = [](const std::string& id, const std::string& card, const std::string& zone = "PLAY",
                        const std::string& player = kUser) {
    return tag_change(minion(id, card, zone, player), "ATK", "2");
  };
  const auto move = [](const std::string& id, const std::string& card, const std::string& from, const std::string& to) {
    return tag_change(minion(id, card, from), "ZONE", to);
  };
  // A minion counts as owned when a bracketed TAG_CHANGE or Updating header shows the user's
  // player with a BG card in PLAY or HAND. TB_, other sets and BG hero cards are excluded. A ZONE
  // value overrides the bracket's zone, and a CONTROLLER value overrides its player, with "+3"
  // read as 3 and "x" ignored. The list holds each card once, sorted by bytes: "BG22_401" <
  // "BG25_045" < "BG25_045e" < "BGS_055" < "BG_ULD_217". It is published only when it changes.
  run_cases(
      Setup::kUser,
      {
          {"any tag change on a minion in play", {touch("300", "BG21_000")}, {owned({"BG21_000"})}},
          {"in hand", {touch("300", "BG21_000", "HAND")}, {owned({"BG21_000"})}},
          {"an Updating header", {full_updating(minion("300", "BG21_000", "PLAY"), "BG21_000")}, {owned({"BG21_000"})}},
          {"Creating and SHOW_ENTITY blocks are not observed",
           {full_creating("300", "BG21_000"), tag_line("ZONE", "PLAY"), tag_line("CONTROLLER", kUser),
            show_by_id("301", "BGS_055"), tag_line("ZONE", "HAND"), tag_line("CONTROLLER", kUser), kCloseBlock},
           {}},
          {"another player's minion", {touch("300", "BG21_000", "PLAY", kBob)}, {}},
          {"other zones",
           {touch("300", "BG21_000", "SETASIDE"), touch("301", "BGS_055", "GRAVEYARD"), touch("302", "BG22_401", "DECK"),
            touch("303", "BG_ULD_217", "REMOVEDFROMGAME")},
           {}},
          {"a card that is no BG card", {touch("300", "TB_BaconShop_HP_041c"), touch("301", "CFM_315")}, {}},
          {"a BG hero card", {touch("300", "BG20_HERO_102", "HAND"), touch("301", "BG25_HERO_100_Buddy")}, {}},
          {"sorted by bytes, a prefix first",
           {touch("300", "BG_ULD_217"), touch("301", "BGS_055"), touch("302", "BG22_401"), touch("303", "BG25_045e"),
            touch("304", "BG25_045")},
           {owned({"BG_ULD_217"}), owned({"BGS_055", "BG_ULD_217"}), owned({"BG22_401", "BGS_055", "BG_ULD_217"}),
            owned({"BG22_401", "BG25_045e", "BGS_055", "BG_ULD_217"}),
            owned({"BG22_401", "BG25_045", "BG25_045e", "BGS_055", "BG_ULD_217"})}},
          {"leaving for the graveyard", {touch("300", "BG21_000"), move("300", "BG21_000", "PLAY", "GRAVEYARD")},
           {owned({"BG21_000"}), owned({})}},
          {"leaving for set-aside", {touch("300", "BG21_000"), touch("300", "BG21_000", "SETASIDE")},
           {owned({"BG21_000"}), owned({})}},
          {"hand to play", {touch("300", "BG21_000", "HAND"), move("300", "BG21_000", "HAND", "PLAY")}, {owned({"BG21_000"})}},
          {"the ZONE value wins over the bracket (in)", {move("300", "BG21_000", "SETASIDE", "PLAY")}, {owned({"BG21_000"})}},
          {"the ZONE value wins over the bracket (out)", {touch("300", "BG21_000"), move("300", "BG21_000", "HAND", "SETASIDE")},
           {owned({"BG21_000"}), owned({})}},
          {"passing to another player", {touch("300", "BG21_000"), tag_change(minion("300", "BG21_000", "PLAY"), "CONTROLLER", kBob)},
           {owned({"BG21_000"}), owned({})}},
          {"taken from another player", {tag_change(minion("300", "BG21_000", "PLAY", kBob), "CONTROLLER", kUser)},
           {owned({"BG21_000"})}},
          {"an unreadable CONTROLLER value keeps the bracket's player",
           {touch("300", "BG21_000"), tag_change(minion("300", "BG21_000", "PLAY"), "CONTROLLER", "x"),
            tag_change(minion("301", "BGS_055", "PLAY", kBob), "CONTROLLER", "+3")},
           {owned({"BG21_000"}), owned({"BG21_000", "BGS_055"})}},
          {"two minions with one card",
           {touch("300", "BG21_000"), touch("301", "BG21_000", "HAND"), move("300", "BG21_000", "PLAY", "GRAVEYARD"),
            move("301", "BG21_000", "HAND", "GRAVEYARD")},
           {owned({"BG21_000"}), owned({})}},
          {"an entity that changes card", {touch("300", "BG21_000"), touch("300", "BG21_000_G")},
           {owned({"BG21_000"}), owned({"BG21_000_G"})}},
          {"leaving without having been owned", {move("300", "BG21_000", "PLAY", "GRAVEYARD")}, {}},
          {"names with brackets, blanks, other scripts and an id of their own",
           {tag_change(bracket("UNKNOWN ENTITY [cardType=INVALID]", "300", "HAND", "BG21_000", kUser), "ZONE", "PLAY"),
            tag_change(bracket("\u0417\u043e\u043c\u0431\u0438 id=5 \u041f\u0435\u0441", "301", "PLAY", "BGS_055", kUser), "ATK", "3"),
            move("301", "BGS_055", "PLAY", "GRAVEYARD"), tag_change(minion("5", "BGS_055", "PLAY"), "ATK", "1")},
           {owned({"BG21_000"}), owned({"BG21_000", "BGS_055"}), owned({"BG21_000"}), owned({"BG21_000", "BGS_055"})}},
      });
}

// --- Counters ---------------------------------------------------------------------------------

TEST(ParserCounters, CounterKindForCardMatchesWholeIds) {
  struct KindCase {
    std::string card;
    std::optional<std::string> kind;
    bool has_health;
  };
  // Only whole ids match, case-sensitively, so the base card, a longer id and a lowercase spelling
  // give nothing. has_health is false only for the undead_attack kind among those shown.
  const std::vector<KindCase> cases = {
      {"BG31_808pe", "beetles", true},
      {"BG_ShopBuff_Elemental", "elemental_shop_buff", true},
      {"BG_ShopBuff_MultiRace_Ench", "multi_race_shop_buff", true},
      {"BG_ShopBuff", "shop_buff", true},
      {"BG26_159pe", "blood_gem", true},
      {"BG25_011pe", "undead_attack", false},
      {"BG31_808", std::nullopt, false},
      {"BG31_808pe2", std::nullopt, false},
      {"BG_ShopBuff_Ench", std::nullopt, false},
      {"bg_shopbuff", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    const auto kind = counter_kind_for_card(c.card);
    ASSERT_EQ(kind.has_value(), c.kind.has_value());
    if (kind) {
      EXPECT_EQ(kind->kind, *c.kind);
      EXPECT_EQ(kind->has_health, c.has_health);
    }
  }
}

// An entity block of a counter card with the given tag lines, closed.
Lines counter_block(const std::string& id, const std::string& card, const Lines& tags) {
  // A Creating header, the given tag lines, then kCloseBlock, so each block is complete before the
  // next line.
  Lines lines = {full_creating(id, card)};
  lines.insert(lines.end(), tags.begin(), tags.end());
  lines.push_back(kCloseBlock);
  return lines;
}
// TAG_SCRIPT_DATA_NUM_1 is read as a counter's attack, and NUM_2 as its health.
std::string attack_tag(const std::string& v) { return tag_line("TAG_SCRIPT_DATA_NUM_1", v); }
std::string health_tag(const std::string& v) { return tag_line("TAG_SCRIPT_DATA_NUM_2", v); }
std::string user_controls() { return tag_line("CONTROLLER", kUser); }

TEST(ParserCounters, EntityBlocksRegisterTheUsersCounters) {
  // On close, the block's attack is applied first, then its health, each as its own update,
  // whatever order the lines came in. Each update that changes the stored values publishes, so two
  // numbers give two events. A kind without health publishes again when its stored second number
  // changes, even though health prints null. The controller is the first readable CONTROLLER line,
  // or an Updating header's player. The last number line wins, and an unreadable one sets the
  // number to 0. A counter with no numbers is registered without an event.
  run_cases(
      Setup::kUser,
      {
          {"both numbers: attack first, then health",
           counter_block("310", "BG31_808pe", {user_controls(), attack_tag("3"), health_tag("2")}),
           {counter("beetles", 3, 0), counter("beetles", 3, 2)}},
          {"health order in the block does not matter",
           counter_block("310", "BG31_808pe", {health_tag("2"), user_controls(), attack_tag("3")}),
           {counter("beetles", 3, 0), counter("beetles", 3, 2)}},
          {"a kind without health",
           counter_block("310", "BG25_011pe", {user_controls(), attack_tag("3"), health_tag("2")}),
           {counter("undead_attack", 3, std::nullopt), counter("undead_attack", 3, std::nullopt)}},
          {"no numbers: registered silently, then read by id",
           concat({counter_block("310", "BG26_159pe", {user_controls()}), {tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_2", "6")}}),
           {counter("blood_gem", 0, 6)}},
          {"another player's counter", counter_block("310", "BG31_808pe", {tag_line("CONTROLLER", kBob), attack_tag("3")}), {}},
          {"no controller", counter_block("310", "BG31_808pe", {attack_tag("3")}), {}},
          {"an unreadable CONTROLLER line, then a good one",
           counter_block("310", "BG31_808pe", {tag_line("CONTROLLER", "x"), user_controls(), attack_tag("3")}),
           {counter("beetles", 3, 0)}},
          {"the first readable CONTROLLER line counts",
           counter_block("310", "BG31_808pe", {user_controls(), tag_line("CONTROLLER", kBob), attack_tag("3")}),
           {counter("beetles", 3, 0)}},
          {"an Updating header's player is the controller",
           {full_updating(bracket("Beetle", "310", "SETASIDE", "BG31_808pe", kUser), "BG31_808pe"),
            tag_line("CONTROLLER", kBob), attack_tag("3"), kCloseBlock},
           {counter("beetles", 3, 0)}},
          {"the last number line counts", counter_block("310", "BG31_808pe", {user_controls(), attack_tag("2"), attack_tag("5")}),
           {counter("beetles", 5, 0)}},
          {"an unreadable number line clears the number",
           counter_block("310", "BG31_808pe", {user_controls(), attack_tag("5"), attack_tag("x"), health_tag("4")}),
           {counter("beetles", 0, 4)}},
          {"signed numbers", counter_block("310", "BG31_808pe", {user_controls(), attack_tag("-3"), health_tag("+4")}),
           {counter("beetles", -3, 0), counter("beetles", -3, 4)}},
          {"a counter card id must match whole",
           concat({counter_block("310", "BG_ShopBuff_Ench", {user_controls(), attack_tag("3")}),
                   counter_block("311", "BG_ShopBuff_Elemental", {user_controls(), attack_tag("2")})}),
           {counter("elemental_shop_buff", 2, 0)}},
      });
}

TEST(ParserCounters, CountersWaitForTheUsersPlayer) {
  // A counter is registered only if the user's player is known when its block closes or its
  // bracket line is read. Lines on an unregistered id do nothing later, even after the player
  // becomes known.
  run_cases(Setup::kPicked,
            {
                {"a block before the user's player is known, later numbers by id",
                 concat({counter_block("310", "BG31_808pe", {user_controls(), attack_tag("3")}),
                         {tag_change(hero(), "ZONE", "PLAY"), tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4")}}),
                 {}},
                {"a bracketed line before the user's player is known",
                 {tag_change(in_setaside("310", "BG31_808pe"), "TAG_SCRIPT_DATA_NUM_1", "3"), tag_change(hero(), "ZONE", "PLAY"),
                  tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4")},
                 {}},
            });
}

TEST(ParserCounters, TagChangesUpdateCounters) {
  const auto bracketed = [](const std::string& id, const std::string& card, const std::string& tag,
                            const std::string& value, const std::string& player = kUser) {
    return tag_change(in_setaside(id, card, player), tag, value);
  };
  // A bracketed NUM_1 or NUM_2 change on a counter card of the user's player registers the entity,
  // even when the value is unreadable. Only registered entities follow by-id changes. An
  // unreadable value or one past the i64 range is ignored, while i64 min is accepted. Repeating
  // the same value publishes nothing. A counter card in the user's play also counts as owned, and
  // that event comes first.
  run_cases(
      Setup::kUser,
      {
          {"a bracketed attack", {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "2")}, {counter("shop_buff", 2, 0)}},
          {"a bracketed health", {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_2", "3")}, {counter("shop_buff", 0, 3)}},
          {"the same number again", {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "2"),
                                     bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "2")},
           {counter("shop_buff", 2, 0)}},
          {"another player's bracket", {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "2", kBob)}, {}},
          {"another tag registers nothing",
           {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_3", "2"), tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4")},
           {}},
          {"an unreadable value still registers",
           {bracketed("310", "BG_ShopBuff_MultiRace_Ench", "TAG_SCRIPT_DATA_NUM_1", "x"),
            tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4")},
           {counter("multi_race_shop_buff", 4, 0)}},
          {"an i64 overflow has no effect",
           {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "9223372036854775808"),
            bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "-9223372036854775808")},
           {counter("shop_buff", std::numeric_limits<std::int64_t>::min(), 0)}},
          {"by id on an entity that is no counter", {tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4")}, {}},
          {"by id with an unreadable value",
           {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "1"), tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "4x")},
           {counter("shop_buff", 1, 0)}},
          {"by id, other tags", {bracketed("310", "BG_ShopBuff", "TAG_SCRIPT_DATA_NUM_1", "1"), tag_change_by_id("310", "ATK", "4")},
           {counter("shop_buff", 1, 0)}},
          {"a kind without health still publishes a change of its second number",
           {bracketed("310", "BG25_011pe", "TAG_SCRIPT_DATA_NUM_1", "3"), tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_2", "9"),
            tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_2", "9")},
           {counter("undead_attack", 3, std::nullopt), counter("undead_attack", 3, std::nullopt)}},
          {"a counter card in the user's play is also owned",
           {tag_change(minion("310", "BG31_808pe", "PLAY"), "TAG_SCRIPT_DATA_NUM_1", "1")},
           {owned({"BG31_808pe"}), counter("beetles", 1, 0)}},
      });
}

TEST(ParserCounters, TheBestEntityOfAKindIsPublished) {
  // Sets attack, then health, on one beetles entity through bracketed lines, so each call can
  // publish up to two events.
  const auto set = [](const std::string& id, const std::string& attack, const std::string& health,
                      const std::string& card = "BG31_808pe") {
    return Lines{tag_change(in_setaside(id, card), "TAG_SCRIPT_DATA_NUM_1", attack),
                 tag_change(in_setaside(id, card), "TAG_SCRIPT_DATA_NUM_2", health)};
  };
  const std::string max = "9223372036854775807";
  // Each kind publishes its best entity: the greatest attack+health sum, with ties going to the
  // greater attack, and equal pairs changing nothing. Worked example: 310 at (2,2) sums to 4. Then
  // 311 gets attack 3: (3,0) sums to 3, which loses. Health 1 makes (3,1), also 4, and the greater
  // attack wins. When the best drops, the next best is published. Different kinds are ranked
  // apart.
  run_cases(
      Setup::kUser,
      {
          {"equal sums: the greater attack, lower id first", concat({set("310", "2", "2"), set("311", "3", "1")}),
           {counter("beetles", 2, 0), counter("beetles", 2, 2), counter("beetles", 3, 1)}},
          {"equal sums: the greater attack, greater id first", concat({set("311", "2", "2"), set("310", "3", "1")}),
           {counter("beetles", 2, 0), counter("beetles", 2, 2), counter("beetles", 3, 1)}},
          {"the greater sum", concat({set("310", "2", "2"), set("311", "5", "0")}),
           {counter("beetles", 2, 0), counter("beetles", 2, 2), counter("beetles", 5, 0)}},
          {"a weaker entity changes nothing", concat({set("310", "5", "0"), set("311", "2", "2")}), {counter("beetles", 5, 0)}},
          {"equal pairs", concat({set("310", "3", "1"), set("311", "3", "1")}), {counter("beetles", 3, 0), counter("beetles", 3, 1)}},
          {"the best falls back when it drops",
           concat({set("310", "4", "0"), set("311", "3", "0"), {tag_change_by_id("310", "TAG_SCRIPT_DATA_NUM_1", "1")}}),
           {counter("beetles", 4, 0), counter("beetles", 3, 0)}},
          {"kinds are apart", concat({set("310", "2", "0"), set("311", "1", "1", "BG26_159pe")}),
           {counter("beetles", 2, 0), counter("blood_gem", 1, 0), counter("blood_gem", 1, 1)}},
          {"the sum wraps around",
           concat({set("310", "1", "1"),
                   {tag_change_by_id("311", "TAG_SCRIPT_DATA_NUM_1", "0"),  // no counter yet: ignored
                    tag_change(in_setaside("311", "BG31_808pe"), "TAG_SCRIPT_DATA_NUM_2", "1"),
                    tag_change_by_id("311", "TAG_SCRIPT_DATA_NUM_1", max),
                    tag_change_by_id("311", "TAG_SCRIPT_DATA_NUM_2", "0")}}),
           {counter("beetles", 1, 0), counter("beetles", 1, 1), counter("beetles", std::numeric_limits<std::int64_t>::max(), 0)}},
      });
}

}  // namespace
}  // namespace qlm::parser
