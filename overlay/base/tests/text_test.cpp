// The shared text helpers, each as a table.
#include <gtest/gtest.h>

#include "base/text.h"

namespace qlm::base {
namespace {

TEST(ReplaceAll, EveryOccurrenceOnceFromTheLeft) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  } cases[] = {
      {"a $X b $X", "$X", "1", "a 1 b 1"},
      {"$X$X", "$X", "", ""},
      {"aaa", "a", "aa", "aaaaaa"},           // a replacement is not searched again
      {"$SERVICE", "$SERVICE", "$SERVICE!", "$SERVICE!"},
      {"abab", "aba", "x", "xb"},             // overlapping matches: the leftmost wins
      {"no match", "$X", "1", "no match"},
      {"", "$X", "1", ""},
      {"text", "", "1", "text"},              // an empty pattern changes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.from);
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out);
  }
}

TEST(Lower, AsciiLettersOnly) {
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"CmdOrCtrl+Shift+B", "cmdorctrl+shift+b"},
      {"HTTPS://Quillmoor.APP:443", "https://quillmoor.app:443"},
      {"@[`{", "@[`{"},                             // the neighbours of A-Z and a-z stay
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // "Été": bytes above ASCII stay as they are
      {"\xC0\xDE", "\xC0\xDE"},                      // Latin-1 capitals too
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower(c.text), c.out);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;
  } cases[] = {
      {"ascii", "card-art/BG31.png", "card-art/BG31.png"},
      {"well formed, one to four bytes", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x83\x8F",
       "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x83\x8F"},
      {"stray continuation byte", "a\x80" "b", "a" + r + "b"},
      {"Latin-1 byte", "caf\xE9", "caf" + r},
      {"cut short at the end", "x\xE2\x9C", "x" + r},
      {"cut short before ASCII", "\xF0\x9F\x83z", r + "z"},
      {"broken by a new lead byte", "\xE2\xC3\xA9", r + "\xC3\xA9"},
      {"overlong two bytes", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"never a lead byte", "\xFF\xFE", r + r},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.out);
  }
}

TEST(DecodeUtf8, StrictAboutEveryIllFormedSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    char32_t code_point;  // U+FFFD for an invalid piece
    std::size_t length;
  } cases[] = {
      {"ascii", "A", true, U'A', 1},
      {"two bytes", "\xC3\xA9x", true, 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x90\x89", true, 0x1F409, 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"U+FFFD written out", "\xEF\xBF\xBD", true, 0xFFFD, 3},
      {"last before the surrogates", "\xED\x9F\xBF", true, 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", true, 0xE000, 3},
      {"high surrogate", "\xED\xA0\x80", false, 0xFFFD, 1},
      {"low surrogate", "\xED\xBF\xBF", false, 0xFFFD, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0xFFFD, 1},
      {"lead byte above U+10FFFF", "\xF5\x80\x80\x80", false, 0xFFFD, 1},
      {"overlong two bytes", "\xC0\xAF", false, 0xFFFD, 1},
      {"overlong two bytes, C1", "\xC1\xBF", false, 0xFFFD, 1},
      {"overlong three bytes", "\xE0\x80\xAF", false, 0xFFFD, 1},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0xFFFD, 1},
      {"stray continuation byte", "\x80", false, 0xFFFD, 1},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false, 0xFFFD, 1},
      {"truncated two bytes", "\xC3", false, 0xFFFD, 1},
      {"truncated three bytes", "\xE2\x82", false, 0xFFFD, 2},
      {"truncated four bytes", "\xF0\x9F\x90", false, 0xFFFD, 3},
      {"broken by ASCII", "\xE2\x82" "A", false, 0xFFFD, 2},
      {"broken by a new lead", "\xF0\x9F\xC3\xA9", false, 0xFFFD, 2},
      {"empty", "", false, 0xFFFD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char got = decode_utf8(c.bytes);
    EXPECT_EQ(got.valid, c.valid);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
  }
}

TEST(IsValidUtf8, LogLinesAndMalformedSequences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"D 16:05:26.3702192 GameState.DebugPrintPower() - CREATE_GAME\r\n", true},
      {"\xef\xbb\xbf" "D 13:54:29.9441205", true},
      {"\u0417\u043e\u043c\u0431\u0438\u041f\u0435\u0441 \u20ac \U0001F409", true},
      {"\xff", false},
      {"\x80", false},
      {"a\xc3", false},
      {"\xe2\x82", false},
      {"\xf0\x9f\x90", false},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
  }
}

TEST(IsValidUtf8, WholeTextsOnTheShortAndTheSixteenBytePaths) {
  const std::string ascii32 = "D 16:05:26.3702192 GameState.Deb";
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"short ascii", "abc", true},
      {"long ascii", ascii32 + ascii32 + "x", true},
      {"long, non-ascii in the overlapping tail", ascii32 + "\xC3\xA9", true},
      {"long, surrogate in the tail", ascii32 + "\xED\xA0\x80", false},
      {"long, cut short at the very end", ascii32 + ascii32 + "\xE2\x82", false},
      {"long, above U+10FFFF in the middle", ascii32 + "\xF4\x90\x80\x80" + ascii32, false},
      {"mixed", "\xD0\x97\xD0\xBE \xE2\x82\xAC \xF0\x9F\x90\x89", true},
      {"overlong", "a\xC0\xAF", false},
      {"lone continuation byte", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"nothing to trim", "tok", "tok"},
      {"ascii blanks and controls", " \t\r\n\v\ftok \n", "tok"},
      {"inner white space stays", "  a b\xE3\x80\x80" "c  ", "a b\xE3\x80\x80" "c"},
      {"no-break space and NEL", "\xC2\xA0tok\xC2\x85", "tok"},
      {"ideographic space", "\xE3\x80\x80tok\xE3\x80\x80", "tok"},
      {"en quad to hair space, line and paragraph separators",
       "\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8tok\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "tok"},
      {"zero width space is not white space", "\xE2\x80\x8Btok", "\xE2\x80\x8Btok"},
      {"only white space", " \xC2\xA0\t", ""},
      {"empty", "", ""},
      {"invalid bytes are kept", " \xFF tok \x80 ", "\xFF tok \x80"},
      {"a truncated white space is not white space", "tok \xE3\x80", "tok \xE3\x80"},
      {"an encoded surrogate is kept whole", "\xED\xA0\x80 ", "\xED\xA0\x80"},
      {"bytes above U+10FFFF are kept whole", " \xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"an overlong blank is not a blank", "\xC0\xA0tok", "\xC0\xA0tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.out);
  }
}

}  // namespace
}  // namespace qlm::base
