// The bounded JSON reader: its size and depth caps, repeated keys refused or allowed, and what
// else is no JSON text.
#include <gtest/gtest.h>

#include "base/bounded_json.h"

namespace qlm::base {
namespace {

using namespace std::string_literals;
using json = nlohmann::ordered_json;
using Reason = JsonRefusal::Reason;

// The text opens `depth` arrays before closing any, so nested_arrays(3) is "[[[]]]" and its
// innermost array is the third level counted against max_depth.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Repeats refused in the top object and in the third element of its "a" array only.
bool top_and_third_of_a(std::span<const JsonStep> place) {
  // No steps means the top value itself, so repeats in the top object are always refused.
  if (place.empty()) return true;
  // Two steps: key "a" of the top object, then index 2 of that array, which is its third element
  // because the first value moves the index from its no-element-yet mark to 0. In
  // {"a":[1,"s",{"k":1,"k":1}]} the object follows 1 and "s" and so stands at index 2.
  return place.size() == 2 && !place[0].in_array && place[0].key == "a" && place[1].in_array && place[1].index == 2;
}

// Each case reads one text under one set of bounds and expects either that exact value or a
// refusal for the given reason.
TEST(ReadBoundedJson, CapsRepeatedKeysAndStrictness) {
  // 32 bytes admits "at the size cap": 30 x's plus two quotes make 32, while 31 x's make 33 and
  // are refused unread. Without a predicate, a repeated key keeps its last value.
  const JsonBounds plain{.max_bytes = 32, .max_depth = 3};
  // Every object refuses repeats here, at any place.
  const JsonBounds unique{.max_bytes = 64, .max_depth = 3, .refuse_repeated_keys_in = [](std::span<const JsonStep>) { return true; }};
  // Depth 4 lets {"a":[1,2,{"n":{...}}]} be read: top object, array, element object and the object
  // under "n" are four levels.
  const JsonBounds placed{.max_bytes = 64, .max_depth = 4, .refuse_repeated_keys_in = top_and_third_of_a};
  struct Case {
    const char* name;
    std::string text;
    JsonBounds bounds;
    // Refused cases also compare equal here, as both sides are then none.
    std::optional<json> value;  // none: refused for `reason`
    Reason reason = Reason::kNotJson;
    // Checked only for kRepeatedKey; the kNotJson detail is text for a log and not pinned down.
    std::string detail = "";
  } cases[] = {
      {"within the caps", R"({"a":[1,{"b":null}]})", plain, json::parse(R"({"a":[1,{"b":null}]})")},
      {"at the size cap", R"(")" + std::string(30, 'x') + R"(")", plain, json(std::string(30, 'x'))},
      {"past the size cap", R"(")" + std::string(31, 'x') + R"(")", plain, std::nullopt, Reason::kTooLarge},
      {"at the depth cap", nested_arrays(3), plain, json::parse(nested_arrays(3))},
      {"past the depth cap", nested_arrays(4), plain, std::nullopt, Reason::kTooDeep},
      {"objects count as levels", R"({"a":{"b":{"c":{}}}})", plain, std::nullopt, Reason::kTooDeep},
      {"levels closed again do not add up", "[[[]],[[]],[[]]]", plain, json::parse("[[[]],[[]],[[]]]")},
      {"brackets in strings are text", R"(["[[[[{{{{"])", plain, json::array({"[[[[{{{{"})},
      {"past the depth cap before a syntax error", nested_arrays(4) + "x", plain, std::nullopt, Reason::kTooDeep},
      {"a syntax error before the depth cap", "[x" + nested_arrays(4), plain, std::nullopt, Reason::kNotJson},
      {"repeated key allowed: the last value kept", R"({"a":1,"a":2})", plain, json{{"a", 2}}},
      {"repeated key refused", R"({"a":1,"a":2})", unique, std::nullopt, Reason::kRepeatedKey, "a"},
      {"repeated key in a nested object", R"({"x":[{"k":1,"k":1}]})", unique, std::nullopt, Reason::kRepeatedKey,
       "k"},
      {"repeated after a nested object closed", R"({"a":{"b":1},"b":2,"a":3})", unique, std::nullopt,
       Reason::kRepeatedKey, "a"},
      {"one key in different objects", R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", unique,
       json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})")},
      {"placed: in the top object", R"({"k":1,"a":[],"k":1})", placed, std::nullopt, Reason::kRepeatedKey, "k"},
      {"placed: in the chosen element", R"({"a":[1,"s",{"k":1,"k":1}]})", placed, std::nullopt,
       Reason::kRepeatedKey, "k"},
      {"placed: containers count as elements", R"({"a":[[{"k":1}],{},{"k":1,"k":1}]})", placed, std::nullopt,
       Reason::kRepeatedKey, "k"},
      {"placed: another element", R"({"a":[1,{"k":1,"k":2}]})", placed, json::parse(R"({"a":[1,{"k":2}]})")},
      {"placed: the same element of another key", R"({"b":[1,2,{"k":1,"k":2}]})", placed,
       json::parse(R"({"b":[1,2,{"k":2}]})")},
      {"placed: deeper inside the chosen element", R"({"a":[1,2,{"n":{"k":1,"k":2}}]})", placed,
       json::parse(R"({"a":[1,2,{"n":{"k":2}}]})")},
      {"white space around", " \t\r\n[1]\n ", plain, json::array({1})},
      {"byte-order mark", "\xEF\xBB\xBF[1]", plain, std::nullopt},
      {"NUL after the value", "[1]\0[2]"s, plain, std::nullopt},
      {"text after the value", "[1] x", plain, std::nullopt},
      {"two values", "[1][2]", plain, std::nullopt},
      {"cut short", R"({"a":)", plain, std::nullopt},
      {"empty", "", plain, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_bounded_json<json>(c.text, c.bounds);
    EXPECT_EQ(read.value, c.value);
    // A value where none was expected already fails the check above, so the reason is compared
    // only when both sides agree that the text was refused.
    if (!c.value && !read) {
      EXPECT_EQ(read.refusal.reason, c.reason);
      if (c.reason == Reason::kRepeatedKey) {
        EXPECT_EQ(read.refusal.detail, c.detail);
      }
    }
  }
}

// Shows the depth bound stops the parse before it builds a tree deep enough to overflow the stack
// when copied or freed.
TEST(ReadBoundedJson, AMillionLevelsAreRefusedWithoutRecursion) {
  // Built or freed one call per level, values this deep overflow the stack.
  for (const std::string& text : {nested_arrays(1'000'000), "{\"a\":"s + std::string(1'000'000, '[')}) {
    // With max_depth 256 the parse stops at the 257th open bracket; the second text puts that
    // chain under an object key, so a refusal reached through key() is covered too.
    const auto read = read_bounded_json<nlohmann::json>(text, JsonBounds{.max_depth = 256});
    EXPECT_FALSE(read);
    EXPECT_EQ(read.refusal.reason, Reason::kTooDeep);
  }
}

}  // namespace
}  // namespace qlm::base
