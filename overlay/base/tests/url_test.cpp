// URL parsing as deep links need it: scheme, host, query pairs; and what counts as no URL. The
// origins that the page checks, the content security policy and the card-art downloads compare.
#include <gtest/gtest.h>

#include "base/url.h"

namespace qlm::base {

void PrintTo(const Origin& origin, std::ostream* os) {
  *os << origin.scheme << " " << origin.host << " " << (origin.port ? std::to_string(*origin.port) : "no port");
}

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

TEST(ParseUrl, TheOtherPartsOfAnAddress) {
  auto url = parse_url("https://us%65r:p%40ss@Cards.Quillmoor.APP:8443/card%20art/x.png?a=%20#frag");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->user, "user");
  EXPECT_EQ(url->password, "p@ss");
  EXPECT_EQ(url->host, "cards.quillmoor.app");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/card%20art/x.png");
  EXPECT_EQ(url->query, "a=%20");
  url = parse_url("http://[::1]");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->user, std::nullopt);
  EXPECT_EQ(url->host, "::1");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->path, "");
}

TEST(OriginOf, SchemeHostAndPortAsABrowserComparesThem) {
  struct Case {
    const char* text;
    std::optional<Origin> origin;
    const char* written;  // Origin::text()
  } cases[] = {
      {"https://quillmoor.app/x", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"HTTPS://Quillmoor.APP", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"https://quillmoor.app:443/", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"https://quillmoor.app:0443/", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"https://quillmoor.app:8443/", Origin{"https", "quillmoor.app", 8443}, "https://quillmoor.app:8443"},
      {"http://quillmoor.app/", Origin{"http", "quillmoor.app", 80}, "http://quillmoor.app"},
      {"http://127.0.0.1:47831/card-data", Origin{"http", "127.0.0.1", 47831}, "http://127.0.0.1:47831"},
      {"http://127.0.0.1:80", Origin{"http", "127.0.0.1", 80}, "http://127.0.0.1"},
      // User info is no part of an origin, whatever it names.
      {"https://user:pw@quillmoor.app/", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"https://quillmoor.app:443@elsewhere.example/", Origin{"https", "elsewhere.example", 443},
       "https://elsewhere.example"},
      // IPv6: the address without brackets, written back with them.
      {"http://[::1]:5173/", Origin{"http", "::1", 5173}, "http://[::1]:5173"},
      {"http://[::FFFF:7f00:1]/", Origin{"http", "::ffff:7f00:1", 80}, "http://[::ffff:7f00:1]"},
      // A trailing dot names the same host.
      {"https://quillmoor.app./", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      {"https://Quillmoor.App.:443", Origin{"https", "quillmoor.app", 443}, "https://quillmoor.app"},
      // A scheme without a default port has none unless one is written; its host is lower-cased too.
      {"quillmoor://localhost/index.html", Origin{"quillmoor", "localhost", std::nullopt}, "quillmoor://localhost"},
      {"QUILLMOOR://LocalHost/", Origin{"quillmoor", "localhost", std::nullopt}, "quillmoor://localhost"},
      {"quillmoor://localhost:80/", Origin{"quillmoor", "localhost", 80}, "quillmoor://localhost:80"},
      // No origin: no host, an empty one, one no host may be, no URL.
      {"about:blank", std::nullopt, ""},
      {"blob:quillmoor://localhost/5c1e", std::nullopt, ""},
      {"http:///x", std::nullopt, ""},
      {"http://./", std::nullopt, ""},
      {"http://a b/", std::nullopt, ""},
      {"http://a@b@c/", std::nullopt, ""},
      {"http://[fe80::1%25eth0]/", std::nullopt, ""},
      {"quillmoor.app/x", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto origin = origin_of(c.text);
    EXPECT_EQ(origin, c.origin);
    if (origin) {
      EXPECT_EQ(origin->text(), c.written);
    }
  }
}

TEST(PercentDecode, LenientKeepsAStrayPercentStrictRefusesTheText) {
  const auto none = std::optional<std::string>();
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> lenient;
    std::optional<std::string> strict;
  } cases[] = {
      {"no escape", "/home/u/x.png", "/home/u/x.png", "/home/u/x.png"},
      {"escapes of either case", "a%20b%2fc%2F", "a b/c/", "a b/c/"},
      {"bytes are not checked for UTF-8", "%FF%00", std::string("\xFF\0", 2), std::string("\xFF\0", 2)},
      {"an escape is decoded once", "%2541", "%41", "%41"},
      {"a plus stays", "a+b", "a+b", "a+b"},
      {"percent at the end", "100%", "100%", none},
      {"one digit at the end", "x%4", "x%4", none},
      {"a non-hex digit", "%G1x", "%G1x", none},
      {"a stray percent before a good escape", "%%41", "%A", none},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_decode(c.text, Strictness::kLenient), c.lenient);
    EXPECT_EQ(percent_decode(c.text, Strictness::kStrict), c.strict);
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
}  // namespace qlm::base
