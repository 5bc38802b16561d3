// Deep links: which links store a token, what is stored, and how a notification's list is taken,
// on the fake shell with its in-memory credential store.
#include "deep_links/deep_links.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
using Emitted = std::vector<std::pair<std::string, std::string>>;

const Emitted kConnected = {{"qlm://connected", "null"}};

class DeepLinksTest : public testing::FakeAppTest {};

// A link that stores a token and one that does not, padded so that the payload is `size` bytes.
std::string padded_payload(std::size_t size) {
  const std::string head = R"(["qlm://connect?token=first","qlm://elsewhere?x=)";
  const std::string tail = R"("])";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(DeepLinksTest, WhichLinksStoreWhichToken) {
  struct Case {
    const char* link;
    std::optional<std::string> token;
  } cases[] = {
      {"qlm://connect?token=abc", "abc"},
      {"QLM://connect?token=abc", "abc"},
      {"qlm://connect?source=web&token=abc&token=def", "abc"},
      {"qlm://connect/any/path?token=abc#token=zzz", "abc"},
      {"qlm://user@connect:8080?token=abc", "abc"},
      {"qlm://connect?token=a+b%2Bc%20d%26e", "a b+c d&e"},
      {"qlm://connect?token=%20abc%09", " abc\t"},  // stored untrimmed
      {"qlm://connect?token=caf%C3%A9", "caf\u00e9"},
      {"qlm://CONNECT?token=abc", std::nullopt},
      {"qlm://Connect?token=abc", std::nullopt},
      {"qlm://connected?token=abc", std::nullopt},
      {"https://connect?token=abc", std::nullopt},
      {"qlmx://connect?token=abc", std::nullopt},
      {"qlm:connect?token=abc", std::nullopt},  // no host
      {"qlm://connect", std::nullopt},
      {"qlm://connect?Token=abc&tokens=abc", std::nullopt},
      {"qlm://connect?token=&token=abc", std::nullopt},  // the first token pair is empty
      {"qlm://connect?token", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    start();
    handle_deep_link(app(), std::string_view(c.link));
    auto settings = stored();
    EXPECT_EQ(settings.overlay_token, c.token);
    EXPECT_EQ(settings.sync_enabled, c.token.has_value());
    EXPECT_EQ(fake_->emitted(), c.token ? kConnected : Emitted{});
  }
}

TEST_F(DeepLinksTest, NotificationListIsHandledInOrderOrNotAtAll) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> token;
    std::size_t connected;
  } cases[] = {
      {"two links, the later one wins", R"(["qlm://connect?token=first","qlm://connect?token=second"])", "second", 2},
      {"a link of another host is skipped", R"(["qlm://connect?token=first","qlm://elsewhere?token=x"])", "first", 1},
      {"one text is no URL: none handled", R"(["qlm://connect?token=first","no url at all"])", std::nullopt, 0},
      {"one element is no text: none handled", R"(["qlm://connect?token=first",5])", std::nullopt, 0},
      {"not a list", R"({"url":"qlm://connect?token=first"})", std::nullopt, 0},
      {"a bare text", R"("qlm://connect?token=first")", std::nullopt, 0},
      {"not JSON", "qlm://connect?token=first", std::nullopt, 0},
      {"empty list", "[]", std::nullopt, 0},
      {"a list inside the list", R"([["qlm://connect?token=first"]])", std::nullopt, 0},
      {"text after the list", R"(["qlm://connect?token=first"] ["qlm://connect?token=second"])", std::nullopt, 0},
      {"at the size bound", padded_payload(kMaxDeepLinkPayloadBytes), "first", 1},
      {"past the size bound", padded_payload(kMaxDeepLinkPayloadBytes + 1), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    start();
    on_deep_link_event(app(), c.payload);
    EXPECT_EQ(stored().overlay_token, c.token);
    EXPECT_EQ(fake_->emitted().size(), c.connected);
  }
}

TEST_F(DeepLinksTest, TokenGoesToTheCredentialStoreAndSyncIsSwitchedOn) {
  start();
  handle_deep_link(app(), std::string_view("qlm://connect?token=t%2Bk"));
  settings::wait_for_token_written(app());
  EXPECT_EQ(fake_->credential("com.quillmoor.overlay"), "t+k");
  ASSERT_TRUE(saved());
  EXPECT_EQ((*saved())["sync_enabled"], true);
  EXPECT_EQ(fake_->emitted(), kConnected);
}

TEST_F(DeepLinksTest, SetUpHandlesStartLinksBeforeShowingMainAndListensForNewOnes) {
  setenv("LOCALAPPDATA", root_.c_str(), 1);  // the watcher thread finds no game logs here
  fake_->start_links = std::vector<std::string>{"qlm://connect?token=at-start"};
  ASSERT_TRUE(shell::run_shell(shell_config(), build_app_context(), fake_));
  auto all = calls();
  auto connected = std::find(all.begin(), all.end(), "emit qlm://connected");
  auto shown = std::find(all.begin(), all.end(), "show main");
  ASSERT_NE(connected, all.end());
  EXPECT_LT(connected, shown);
  EXPECT_EQ(stored().overlay_token, "at-start");

  fake_->deliver_deep_links({"qlm://connect?token=later"});
  EXPECT_EQ(stored().overlay_token, "later");
}

}  // namespace
}  // namespace qlm_overlay
