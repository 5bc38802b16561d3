// URL parsing as deep links need it: scheme, host, query pairs; and what counts as no URL.
#include <gtest/gtest.h>

#include "shell/url.h"

namespace qlm::shell {
namespace {

using Pairs = std::vector<QueryPair>;

TEST(ParseUrl, SchemeHostAndQuery) {
  struct Case {
    const char* text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::string> query;
  } cases[] = {
      {"qlm://connect?token=abc", "qlm", "connect", "token=abc"},
      {"QLM://connect?token=abc", "qlm", "connect", "token=abc"},
      {"Qlm://CONNECT?token=abc", "qlm", "CONNECT", "token=abc"},  // a non-special host keeps its case
      {"HTTPS://Example.COM/a?b", "https", "example.com", "b"},
      {"qlm://connect", "qlm", "connect", std::nullopt},
      {"qlm://connect?", "qlm", "connect", ""},
      {"qlm:connect?token=x", "qlm", std::nullopt, "token=x"},  // no authority: no host
      {"qlm://user:pw@connect:4000/some/path?token=x#token=y", "qlm", "connect", "token=x"},
      {"qlm://connect?token=a%2Bb+c", "qlm", "connect", "token=a%2Bb+c"},
      {"qlm://connect?token=q%zz", "qlm", "connect", "token=q%25zz"},  // a stray "%" is kept as text
      {"  qlm://connect?to\tken=x\n ", "qlm", "connect", "token=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->query, c.query);
  }
}

TEST(ParseUrl, RejectsWhatIsNoAbsoluteUrl) {
  for (const char* text : {"", "   ", "connect?token=x", "//connect?token=x", "1qlm://connect", "qlm//connect",
                           "qlm://connect:port?token=x", "qlm://[zz]/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text));
  }
}

TEST(FormDecode, PairsAsABrowserReadsAFormBody) {
  struct Case {
    const char* body;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"token=abc", {{"token", "abc"}}},
      {"a=1&token=x&token=y", {{"a", "1"}, {"token", "x"}, {"token", "y"}}},
      {"token=&token=y", {{"token", ""}, {"token", "y"}}},
      {"&&token&=v&", {{"token", ""}, {"", "v"}}},
      {"token=a=b", {{"token", "a=b"}}},
      {"token=+ab+c+", {{"token", " ab c "}}},
      {"token=a%2Bb%20c%26d%3De", {{"token", "a+b c&d=e"}}},
      {"%74oken=x", {{"token", "x"}}},
      {"token=100%&x=%4", {{"token", "100%"}, {"x", "%4"}}},
      {"token=caf%C3%A9%E2%9C%93", {{"token", "caf\u00e9\u2713"}}},
      {"token=%FF%C3x%E0%80", {{"token", "\uFFFD\uFFFDx\uFFFD\uFFFD"}}},
      {"token=%ED%A0%80", {{"token", "\uFFFD\uFFFD\uFFFD"}}},  // a surrogate is no UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(form_decode(c.body), c.pairs);
  }
}

TEST(FormDecode, QueryPairsOfAUrl) {
  EXPECT_EQ(parse_url("qlm://connect?x=1&token=a+b%21#frag")->query_pairs(),
            (Pairs{{"x", "1"}, {"token", "a b!"}}));
  EXPECT_EQ(parse_url("qlm://connect")->query_pairs(), Pairs{});
  EXPECT_EQ(parse_url("qlm://connect?token=a b")->query_pairs(), (Pairs{{"token", "a b"}}));
}

TEST(MaskToken, EveryTokenValueIsHiddenAndTheRestKept) {
  struct Case {
    const char* link;
    const char* printed;
  } cases[] = {
      {"qlm://connect?token=abc", "qlm://connect?token=***"},
      {"qlm://connect?x=1&token=a+b%21&token=2#frag", "qlm://connect?x=1&token=***&token=***#frag"},
      {"qlm://connect?%74oken=abc&t+oken=k", "qlm://connect?%74oken=***&t+oken=k"},
      {"qlm://connect?to\tken=abc", "qlm://connect?to\tken=***"},  // read as "token" by the parser
      {"qlm://connect#token=abc", "qlm://connect#token=***"},
      {"qlm://connect?a=token=abc&tokens=x&token", "qlm://connect?a=token=abc&tokens=x&token"},
      {"qlm://connect/token=abc", "qlm://connect/token=abc"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(mask_token(c.link), c.printed);
  }
}

}  // namespace
}  // namespace qlm::shell
