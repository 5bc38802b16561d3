/*
 * Checks the compact JSON text that game_event_json and serialize_game_event produce for each
 * GameEvent alternative. A table pairs events with their exact expected strings. Each pair is
 * compared byte for byte, then again after parsing both sides with nlohmann, and the "type" field
 * is checked against game_event_type. Further tests tie the type names to the variant's
 * alternative order, show that serialization appends to a buffer, and check that text fields are
 * escaped so that every byte comes back intact after parsing.
 */
#include "parser/game_event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace qlm::parser {
namespace {

// One table row: a label for SCOPED_TRACE, the event, and the exact compact JSON expected for it,
// with keys in the written order and no spaces.
struct JsonCase {
  const char* name;
  GameEvent event;
  std::string json;
};

// Every alternative appears at least once. The rows cover limits: seeds and counter numbers at
// their integer extremes, empty lists, empty strings, and optional fields written as null rather
// than left out. The rows named "is a number, not a character" require small integer fields to
// come out as decimal digits.
std::vector<JsonCase> json_cases() {
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  return {
      {"game start without seed", GameStart{}, R"({"type":"game_start","seed":null})"},
      {"game start with seed 0", GameStart{0}, R"({"type":"game_start","seed":0})"},
      {"game start with the largest seed", GameStart{std::numeric_limits<std::uint64_t>::max()},
       R"({"type":"game_start","seed":18446744073709551615})"},
      {"anomaly", Anomaly{4294967295u}, R"({"type":"anomaly","dbf_id":4294967295})"},
      {"anomaly 0", Anomaly{0}, R"({"type":"anomaly","dbf_id":0})"},
      {"heroes offered", HeroesOffered{{"TB_BaconShop_HERO_43", "BG22_HERO_001"}},
       R"({"type":"heroes_offered","card_ids":["TB_BaconShop_HERO_43","BG22_HERO_001"]})"},
      {"heroes offered, empty", HeroesOffered{}, R"({"type":"heroes_offered","card_ids":[]})"},
      {"hero picked", HeroPicked{"TB_BaconShop_HERO_36_SKIN_F"},
       R"({"type":"hero_picked","card_id":"TB_BaconShop_HERO_36_SKIN_F"})"},
      {"hero picked, empty card id", HeroPicked{""}, R"({"type":"hero_picked","card_id":""})"},
      {"choices offered", ChoicesOffered{"trinket", {"BG30_MagicItem_970", "BG30_MagicItem_301"}},
       R"({"type":"choices_offered","kind":"trinket","card_ids":["BG30_MagicItem_970","BG30_MagicItem_301"]})"},
      {"choices offered, empty", ChoicesOffered{"trinket", {}},
       R"({"type":"choices_offered","kind":"trinket","card_ids":[]})"},
      {"choices closed", ChoicesClosed{"trinket"}, R"({"type":"choices_closed","kind":"trinket"})"},
      {"tech level", TechLevel{6}, R"({"type":"tech_level","level":6})"},
      {"tech level 255 is a number, not a character", TechLevel{255},
       R"({"type":"tech_level","level":255})"},
      {"shop changed", ShopChanged{{"BGS_055", "BG22_401", "BG_ULD_217"}},
       R"({"type":"shop_changed","card_ids":["BGS_055","BG22_401","BG_ULD_217"]})"},
      {"shop changed, empty", ShopChanged{}, R"({"type":"shop_changed","card_ids":[]})"},
      {"owned changed", OwnedChanged{{"BG21_000"}}, R"({"type":"owned_changed","card_ids":["BG21_000"]})"},
      {"owned changed, empty", OwnedChanged{}, R"({"type":"owned_changed","card_ids":[]})"},
      {"counter with health", CounterChanged{"beetles", 3, 2},
       R"({"type":"counter_changed","kind":"beetles","attack":3,"health":2})"},
      {"counter without health", CounterChanged{"undead_attack", 7, std::nullopt},
       R"({"type":"counter_changed","kind":"undead_attack","attack":7,"health":null})"},
      {"counter with negative numbers", CounterChanged{"blood_gem", -1, -12},
       R"({"type":"counter_changed","kind":"blood_gem","attack":-1,"health":-12})"},
      {"counter at the i64 limits", CounterChanged{"shop_buff", kI64Min, kI64Max},
       R"({"type":"counter_changed","kind":"shop_buff","attack":-9223372036854775808,"health":9223372036854775807})"},
      {"counter with health 0", CounterChanged{"beetles", 0, 0},
       R"({"type":"counter_changed","kind":"beetles","attack":0,"health":0})"},
      {"game over without place", GameOver{}, R"({"type":"game_over","place":null})"},
      {"game over with place", GameOver{8}, R"({"type":"game_over","place":8})"},
      {"game over with place 1 is a number, not a character", GameOver{1},
       R"({"type":"game_over","place":1})"},
  };
}

// Three checks per row. Exact text catches any change in key order or spacing. Structural equality
// after parsing shows the text is valid JSON with the right values. The "type" key must equal
// game_event_type for the same event.
TEST(GameEventJson, EveryVariantHasItsExactCompactForm) {
  for (const auto& c : json_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(game_event_json(c.event), c.json);
    const auto parsed = nlohmann::json::parse(game_event_json(c.event));
    EXPECT_EQ(parsed, nlohmann::json::parse(c.json));
    EXPECT_EQ(parsed.at("type").get<std::string>(), game_event_type(c.event));
  }
}

// The list must follow the variant's alternative order. The ASSERT on variant_size_v stops the
// test when an alternative is added or removed without updating the names. names.at(index) then
// ties each event's type string to its position in the variant.
TEST(GameEventJson, TypeNamesFollowTheVariantOrder) {
  const std::vector<std::string> names = {
      "game_start",    "anomaly",     "heroes_offered", "hero_picked",
      "choices_offered", "choices_closed", "tech_level", "shop_changed",
      "owned_changed", "counter_changed", "game_over"};
  ASSERT_EQ(std::variant_size_v<GameEvent>, names.size());
  for (const auto& c : json_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(game_event_type(c.event), names.at(c.event.index()));
  }
}

TEST(GameEventJson, SerializeAppendsToTheBuffer) {
  // The buffer starts non-empty, so the expected output shows that serialize_game_event appends
  // after existing content instead of replacing it. Two calls with a comma between them build a
  // JSON array.
  std::string out = "[";
  serialize_game_event(GameStart{42}, out);
  out += ",";
  serialize_game_event(GameOver{}, out);
  out += "]";
  EXPECT_EQ(out, R"([{"type":"game_start","seed":42},{"type":"game_over","place":null}])");
}

struct TextCase {
  const char* name;
  std::string text;
  std::string escaped;  // the JSON string's body, without quotes
};

// Each text is written through three different string fields: hero_picked's card_id, an element of
// shop_changed's list, and counter_changed's kind. The first two are compared with an exact
// escaped form; all three must parse back to the original bytes. Quote, backslash and bytes below
// 0x20 are escaped, while '/', DEL and UTF-8 sequences pass unchanged. The control-character case
// is built in pieces because "\x01b" would read as a single hex escape, and a literal with '\0'
// would stop at that byte.
TEST(GameEventJson, TextsAreEscapedAndNonAsciiIsKept) {
  const std::vector<TextCase> cases = {
      {"quote", "Bob\"s", R"(Bob\"s)"},
      {"backslash", R"(C:\Games)", R"(C:\\Games)"},
      {"line feed, carriage return, tab", "a\nb\rc\td", R"(a\nb\rc\td)"},
      {"backspace and form feed", "a\bb\fc", R"(a\bb\fc)"},
      {"other control characters", std::string("a\x01") + "b" + std::string(1, '\0') + "c",
       R"(a\u0001b\u0000c)"},
      {"slash and DEL stay as they are", "a/b\x7f", "a/b\x7f"},
      {"non-ASCII stays as UTF-8", "ЫиэгиЭжш é ✓ 🐉", "ЫиэгиЭжш é ✓ 🐉"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picked = game_event_json(HeroPicked{c.text});
    EXPECT_EQ(picked, R"({"type":"hero_picked","card_id":")" + c.escaped + R"("})");
    EXPECT_EQ(nlohmann::json::parse(picked).at("card_id").get<std::string>(), c.text);

    const std::string shop = game_event_json(ShopChanged{{c.text, "BG_x"}});
    EXPECT_EQ(shop, R"({"type":"shop_changed","card_ids":[")" + c.escaped + R"(","BG_x"]})");
    const std::string counter = game_event_json(CounterChanged{c.text, 1, std::nullopt});
    EXPECT_EQ(nlohmann::json::parse(counter).at("kind").get<std::string>(), c.text);
  }
}

// Builds all 32 bytes 0x00 to 0x1F in one string. The output may hold no raw byte below 0x20, and
// parsing must restore the whole string.
TEST(GameEventJson, EveryControlCharacterRoundTrips) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  const std::string json = game_event_json(OwnedChanged{{all}});
  for (char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << json;
  EXPECT_EQ(nlohmann::json::parse(json).at("card_ids").at(0).get<std::string>(), all);
}

}  // namespace
}  // namespace qlm::parser
