/*
 * Tests the settings JSON layer: deserialize_settings turns text into a Settings record or refuses
 * it, and the frame readers, format_float and the three writers turn records back into text. Two
 * parameterized tables hold input text and the record it must give, or nothing when it must be
 * refused; a single test body per table runs deserialize_settings and compares. Other tests cover
 * the depth limit without recursion, float formatting, the exact reply and file layouts, and a
 * file round trip that feeds serialize_settings_file output back into deserialize_settings.
 */
#include "settings/settings_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qlm_overlay::settings {
namespace {

using namespace std::string_literals;

// One table row: a test name, the raw input text (a std::string, so it may hold NUL bytes), and
// the record it must give.
struct ReadCase {
  const char* name;
  std::string json;
  std::optional<Settings> expected;  // none: the reader must refuse the text
};

// Found by gtest through argument-dependent lookup, so a failing row prints only its name rather
// than the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// {"opacity": 0.5, "z": [[...]]} with the arrays making the whole text `depth` levels deep.
std::string nested(std::size_t depth) {
  // Depth counts the outer object as one level and each '[' as another: nested(3) gives
  // {"opacity": 0.5, "z": [[]]}, an object with two arrays inside, three levels in all.
  return R"({"opacity": 0.5, "z": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A default record with only its frame set.
Settings with_frame(Frame f) {
  Settings s;
  s.frame = f;
  return s;
}

// Builds a record with no frame; token defaults to none, so rows that do not mention a token
// expect none.
Settings make(std::optional<double> opacity, std::optional<double> font_scale, bool sync,
              std::optional<std::string> token = std::nullopt) {
  Settings s;
  s.opacity = opacity;
  s.font_scale = font_scale;
  s.sync_enabled = sync;
  s.overlay_token = std::move(token);
  return s;
}

class DeserializeSettings : public testing::TestWithParam<ReadCase> {};

// On an expected record the ASSERT stops the test before result.value is dereferenced, and the
// reader's error message is printed; otherwise any refusal passes, whatever its reason.
TEST_P(DeserializeSettings, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  const auto result = deserialize_settings(c.json);
  if (c.expected) {
    ASSERT_TRUE(result) << result.error.message;
    EXPECT_EQ(*result.value, *c.expected);
  } else {
    EXPECT_FALSE(result);
  }
}

// The lambda at the end turns each row's name into the test name, so names must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DeserializeSettings,
    testing::Values(
        ReadCase{"empty_object", "{}", Settings{}},
        ReadCase{"only_sync", R"({"sync_enabled": true})", make({}, {}, true)},
        ReadCase{"all_fields_any_order",
                 R"({"sync_enabled":false,"overlay_token":"tok","font_scale":1.25,"opacity":0.5,
                     "frame":{"h":760,"w":340,"y":0,"x":-50}})",
                 [] {
                   // Keys come in reverse of the written order, and the frame's keys too, so
                   // reading must not depend on key order.
                   Settings s = make(0.5, 1.25, false, "tok");
                   s.frame = Frame{-50, 0, 340, 760};
                   return s;
                 }()},
        ReadCase{"frame_array_form", R"({"frame":[1,2,3,4]})", with_frame({1, 2, 3, 4})},
        ReadCase{"frame_extra_key_skipped", R"({"frame":{"x":1,"y":2,"w":3,"h":4,"z":9}})",
                 with_frame({1, 2, 3, 4})},
        ReadCase{"frame_extremes", R"({"frame":{"x":-2147483648,"y":2147483647,"w":4294967295,"h":0}})",
                 with_frame({std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::uint32_t>::max(), 0})},
        ReadCase{"integer_opacity_is_float", R"({"opacity": 1})", make(1.0, {}, false)},
        ReadCase{"null_fields", R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null})",
                 Settings{}},
        ReadCase{"empty_token_is_text", R"({"overlay_token":""})", make({}, {}, false, "")},
        ReadCase{"unknown_key_any_value", R"({"theme":{"a":[1,{"b":null}]},"opacity":0.9,"other":1})",
                 make(0.9, {}, false)},
        ReadCase{"nesting_at_the_limit", nested(256), make(0.5, {}, false)},
        ReadCase{"nesting_past_the_limit", nested(257), std::nullopt},
        ReadCase{"objects_past_the_limit", R"({"opacity": 0.5, "z": )" + [] {
                   // 256 nested {"z": objects inside the outer object make 257 levels, one past
                   // the 256 that nesting_at_the_limit shows is accepted; the 256 closing braces
                   // end the inner objects and the last one ends the outer object.
                   std::string deep;
                   for (int i = 0; i < 256; ++i) deep += R"({"z":)";
                   return deep + "null" + std::string(256, '}') + "}";
                 }(), std::nullopt},
        ReadCase{"surrounding_white_space", " \t\r\n{}\n\n ", Settings{}},
        ReadCase{"array_five", "[null, 0.9, 1.1, null, true]", make(0.9, 1.1, true)},
        ReadCase{"array_four", "[null, 0.9, 1.1, null]", make(0.9, 1.1, false)},
        ReadCase{"array_three", "[null, 0.9, 1.1]", std::nullopt},
        ReadCase{"array_six", "[null, 0.9, 1.1, null, true, 1]", std::nullopt},
        ReadCase{"frame_missing_h", R"({"frame": {"x": 10, "y": 20, "w": 300}})", std::nullopt},
        ReadCase{"frame_negative_width", R"({"frame": {"x": 0, "y": 0, "w": -1, "h": 4}})", std::nullopt},
        ReadCase{"frame_fraction", R"({"frame": {"x": 60.5, "y": 0, "w": 1, "h": 4}})", std::nullopt},
        ReadCase{"frame_float_integer", R"({"frame": {"x": 60.0, "y": 0, "w": 1, "h": 4}})", std::nullopt},
        ReadCase{"frame_exponent", R"({"frame": {"x": 6e1, "y": 0, "w": 1, "h": 4}})", std::nullopt},
        ReadCase{"frame_x_out_of_range", R"({"frame": {"x": 2147483648, "y": 0, "w": 1, "h": 4}})", std::nullopt},
        ReadCase{"frame_w_out_of_range", R"({"frame": {"x": 0, "y": 0, "w": 4294967296, "h": 4}})", std::nullopt},
        ReadCase{"frame_array_three", R"({"frame": [1, 2, 3]})", std::nullopt},
        ReadCase{"frame_string", R"({"frame": "60,60"})", std::nullopt},
        ReadCase{"sync_null", R"({"sync_enabled": null})", std::nullopt},
        ReadCase{"sync_number", R"({"sync_enabled": 1})", std::nullopt},
        ReadCase{"opacity_string", R"({"opacity": "0.5"})", std::nullopt},
        ReadCase{"token_number", R"({"overlay_token": 5})", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        ReadCase{"text_after_value", "{} x", std::nullopt},
        ReadCase{"nul_after_value", "{\"opacity\":0.5}\0garbage"s, std::nullopt},
        ReadCase{"nul_alone_after_value", "{}\0"s, std::nullopt},
        ReadCase{"nul_before_value", "\0{}"s, std::nullopt},
        ReadCase{"nul_inside_a_string", "{\"overlay_token\":\"a\0b\"}"s, std::nullopt},
        ReadCase{"two_values", "{}{}", std::nullopt},
        ReadCase{"cut_short", R"({"opacity": 0.5)", std::nullopt},
        ReadCase{"empty", "", std::nullopt},
        ReadCase{"top_level_number", "1", std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A repeated key is an error only among the keys the reader takes: the record's and its frame's.
// What a skipped key holds is not looked into, so a repeat there keeps every other setting.
class RepeatedKeys : public testing::TestWithParam<ReadCase> {};

// Same body as ReadsOrRefuses, except a refusal must also name a duplicate field, so a row cannot
// pass by failing for some other reason.
TEST_P(RepeatedKeys, RefusedOnlyWhereKeysAreRead) {
  const ReadCase& c = GetParam();
  const auto result = deserialize_settings(c.json);
  if (c.expected) {
    ASSERT_TRUE(result) << result.error.message;
    EXPECT_EQ(*result.value, *c.expected);
  } else {
    // ASSERT rather than EXPECT: on an unexpected success result.error would not describe a
    // failure, so the message check is skipped.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error.message.find("duplicate field"), std::string::npos) << result.error.message;
  }
}

// The record every accepted row with repeats in skipped values must still give: opacity 0.9, sync
// on, frame 1,2,3,4, no font scale and no token.
Settings kept() {
  Settings s = make(0.9, {}, true);
  s.frame = Frame{1, 2, 3, 4};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatedKeys,
    testing::Values(
        ReadCase{"top_level_known", R"({"opacity": 0.5, "opacity": 0.5})", std::nullopt},
        ReadCase{"top_level_unknown", R"({"q":1,"q":2})", std::nullopt},
        ReadCase{"top_level_after_a_nested_object", R"({"frame":null,"theme":{"a":1},"frame":null})", std::nullopt},
        ReadCase{"frame_coordinate", R"({"frame": {"x": 1, "x": 1, "y": 2, "w": 3, "h": 4}})", std::nullopt},
        ReadCase{"frame_unknown_key", R"({"frame": {"x": 1, "y": 2, "w": 3, "h": 4, "z": 0, "z": 0}})",
                 std::nullopt},
        ReadCase{"frame_in_the_array_form", R"([{"x": 1, "y": 2, "x": 1, "w": 3, "h": 4}, 0.9, null, null])",
                 std::nullopt},
        ReadCase{"inside_an_unknown_object",
                 R"({"theme":{"a":1,"a":1},"opacity":0.9,"frame":{"x":1,"y":2,"w":3,"h":4},"sync_enabled":true})",
                 kept()},
        ReadCase{"inside_an_unknown_array_of_objects",
                 R"({"frame":[1,2,3,4],"themes":[{"a":1},{"a":1,"b":2,"a":2}],"opacity":0.9,"sync_enabled":true})",
                 kept()},
        ReadCase{"nested_deeper",
                 R"({"opacity":0.9,"x":{"y":[0,{"z":{"a":[],"a":{}}}]},"sync_enabled":true,"frame":[1,2,3,4]})",
                 kept()},
        ReadCase{"an_unknown_key_named_frame",
                 R"({"theme":{"frame":{"x":1,"x":1}},"frame":[1,2,3,4],"opacity":0.9,"sync_enabled":true})",
                 kept()},
        ReadCase{"inside_an_unknown_key_of_the_frame",
                 R"({"frame":{"x":1,"y":2,"w":3,"h":4,"extra":{"a":1,"a":1}},"opacity":0.9,"sync_enabled":true})",
                 kept()},
        ReadCase{"inside_the_array_form_frame_unknown_key",
                 R"([{"x":1,"y":2,"w":3,"h":4,"extra":[{"a":1,"a":1}]}, 0.9, null, null, true])", kept()},
        ReadCase{"same_key_in_different_objects", R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})", Settings{}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Both inputs are a million levels deep, far past the 256-level limit; the second has no enclosing
// object, so the bare top-level array must be refused without recursion too.
TEST(DeserializeSettings, AMillionLevelsDeepIsRefusedWithoutRecursion) {
  // Built and freed recursively, a tree this deep overflows the stack.
  EXPECT_FALSE(deserialize_settings(nested(1'000'000)));
  EXPECT_FALSE(deserialize_settings(std::string(1'000'000, '[') + std::string(1'000'000, ']')));
}

TEST(DeserializeFrame, OptionAndPlainForms) {
  // The option form takes null as no frame; the plain form below refuses null and needs four
  // coordinates, in either the object or the array form.
  EXPECT_EQ(*deserialize_frame_option("null").value, std::nullopt);
  EXPECT_EQ(*deserialize_frame_option("[1,2,3,4]").value, (Frame{1, 2, 3, 4}));
  EXPECT_FALSE(deserialize_frame("null"));
  EXPECT_EQ(*deserialize_frame(R"({"w":3,"h":4,"x":1,"y":2})").value, (Frame{1, 2, 3, 4}));
  // Its own keys may not repeat; "frame" is no key of a frame, so what it holds is skipped.
  EXPECT_FALSE(deserialize_frame(R"({"w":3,"h":4,"x":1,"y":2,"y":2})"));
  EXPECT_FALSE(deserialize_frame_option(R"({"w":3,"h":4,"x":1,"y":2,"y":2})"));
  // The repeated "x" sits inside the skipped "frame" value, so it is never checked and the four
  // coordinates still read.
  EXPECT_EQ(*deserialize_frame(R"({"w":3,"h":4,"x":1,"y":2,"frame":{"x":0,"x":0}})").value, (Frame{1, 2, 3, 4}));
}

// Whole values keep a ".0" so they read back as floats; 1e21 switches to exponent form; values
// that are not finite become the text null.
TEST(FormatFloat, ShortestRoundTripWithFraction) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {0.9, "0.9"}, {1.25, "1.25"}, {-2.0, "-2.0"}, {0.0, "0.0"},
      {1e21, "1e+21"}, {123456789.0, "123456789.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  // Streaming the value prints the failing input beside the mismatch.
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.value;
  // For values with no short exact text, only the round trip is checked: strtod of the output must
  // give back the same bits, down to the smallest subnormal and up to the largest finite double.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(format_float(v).c_str(), nullptr), v);
  }
}

// The replies as the page receives them: keys in declared order, scales always with a fraction.
TEST(SettingsReply, AsThePageReceivesIt) {
  // The token holds a quote, a backslash and a newline, so the expected text shows each escaped;
  // the width is the largest uint32 value.
  Settings full = make(0.9, 1.0, true, "a\"b\\c\n");
  full.frame = Frame{-60, 60, 4294967295u, 760};
  const struct {
    const char* name;
    Settings settings;
    const char* text;
  } cases[] = {
      {"defaults", Settings{},
       R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})"},
      {"every field", full,
       R"({"frame":{"x":-60,"y":60,"w":4294967295,"h":760},"opacity":0.9,"font_scale":1.0,)"
       R"("overlay_token":"a\"b\\c\n","sync_enabled":true})"},
      {"whole and large scales stay floating-point", make(2.0, 1e21, false),
       R"({"frame":null,"opacity":2.0,"font_scale":1e+21,"overlay_token":null,"sync_enabled":false})"},
      {"scales that are not finite are null",
       make(std::numeric_limits<double>::infinity(), std::nan(""), false),
       R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = settings_reply(c.settings);
    EXPECT_EQ(reply.dump(), c.text);
    // The scales must stay floating-point numbers or null, never integers, so 2.0 is sent as 2.0
    // and not 2.
    for (const char* scale : {"opacity", "font_scale"}) {
      EXPECT_TRUE(reply[scale].is_null() || reply[scale].is_number_float()) << scale;
    }
  }
}

TEST(SettingsReply, SyncConfigIsTokenOrNullThenTheFlag) {
  // A default SyncConfig gives a null token and false; the token is written as text when present.
  EXPECT_EQ(sync_config_reply({}).dump(), R"({"token":null,"enabled":false})");
  EXPECT_EQ(sync_config_reply({"t0k", true}).dump(), R"({"token":"t0k","enabled":true})");
}

TEST(SerializeSettingsFile, ExactLayout) {
  Settings s = make(1.0, 1.1, true, "secret");
  s.frame = Frame{60, 60, 340, 760};
  // The file form is indented by two spaces per level, with a space after each colon and no final
  // newline, keys in the same declared order as the reply.
  EXPECT_EQ(serialize_settings_file(s, /*token_in_store=*/false),
            "{\n"
            "  \"frame\": {\n"
            "    \"x\": 60,\n"
            "    \"y\": 60,\n"
            "    \"w\": 340,\n"
            "    \"h\": 760\n"
            "  },\n"
            "  \"opacity\": 1.0,\n"
            "  \"font_scale\": 1.1,\n"
            "  \"overlay_token\": \"secret\",\n"
            "  \"sync_enabled\": true\n"
            "}");
  // With the token held in the credential store, the file must not contain it anywhere.
  EXPECT_EQ(serialize_settings_file(s, /*token_in_store=*/true).find("secret"), std::string::npos);
  // Missing values are written as null, and sync_enabled as false.
  EXPECT_EQ(serialize_settings_file(Settings{}, false),
            "{\n  \"frame\": null,\n  \"opacity\": null,\n  \"font_scale\": null,\n"
            "  \"overlay_token\": null,\n  \"sync_enabled\": false\n}");
}

TEST(SerializeSettingsFile, ReadsBackToTheSameRecord) {
  // 0.1 + 0.2 has no short decimal form, so an exact match after reading back shows the written
  // float lost nothing; the frame uses a negative x and the largest width.
  Settings s = make(0.1 + 0.2, 5.0, false, "tok\xC3\xA9n\x01");
  s.frame = Frame{-50, 0, 4294967295u, 1};
  const auto back = deserialize_settings(serialize_settings_file(s, false));
  ASSERT_TRUE(back) << back.error.message;
  EXPECT_EQ(*back.value, s);
}

}  // namespace
}  // namespace qlm_overlay::settings
