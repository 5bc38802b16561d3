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

}  // namespace
}  // namespace qlm::base
