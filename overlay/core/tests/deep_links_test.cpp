// Deep links: which links store a token, what is stored, and how a notification's list is taken,
// on the fake shell with its in-memory credential store.
#include "deep_links/deep_links.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
using Emitted = std::vector<std::pair<std::string, std::string>>;

// This is the single event sent after a token is stored. Its payload is JSON null.
const Emitted kConnected = {{"qlm://connected", "null"}};

class DeepLinksTest : public testing::FakeAppTest {};

// A link that stores a token and one that does not, padded so that the payload is `size` bytes.
std::string padded_payload(std::size_t size) {
  // size must be at least head.size() + tail.size(). The filler of 'a' characters makes the total
  // exactly size, so the second link's query grows while the first link keeps its token.
  const std::string head = R"(["qlm://connect?token=first","qlm://elsewhere?x=)";
  const std::string tail = R"("])";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// `count` links with the tokens link0, link1, ...
std::string many_links(std::size_t count) {
  // The array keeps insertion order, so link0 comes first and the last index comes last. dump()
  // gives compact JSON text.
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) links.push_back("qlm://connect?token=link" + std::to_string(i));
  return links.dump();
}

// The scheme matches in any case, but the host must be exactly "connect". Only the first token
// pair counts, and an empty first value stores nothing. Path, fragment, user info and port are
// ignored. The value is percent-decoded, and a decoded value with blanks, surrounding whitespace,
// non-ASCII bytes or control characters is refused.
TEST_F(DeepLinksTest, WhichLinksStoreWhichToken) {
  const Emitted invalid = {{"qlm://link-prompt", R"("invalid")"}};
  struct Case {
    const char* link;
    std::optional<std::string> token;
    bool refused = false;  // a token, but not one that can be stored: the overlay says so
  } cases[] = {
      {"qlm://connect?token=abc", "abc"},
      {"QLM://connect?token=abc", "abc"},
      {"qlm://connect?source=web&token=abc&token=def", "abc"},
      {"qlm://connect/any/path?token=abc#token=zzz", "abc"},
      {"qlm://user@connect:8080?token=abc", "abc"},
      {"qlm://connect?token=a%2Bb%3Dc%26d~", "a+b=c&d~"},
      {"qlm://connect?token=a+b", std::nullopt, true},  // a blank
      {"qlm://connect?token=%20abc%09", std::nullopt, true},  // not trimmed
      {"qlm://connect?token=caf%C3%A9", std::nullopt, true},
      {"qlm://connect?token=a%00b", std::nullopt, true},
      {"qlm://connect?token=a%0D%0Ab", std::nullopt, true},
      {"qlm://connect?token=a%1B%5B0m", std::nullopt, true},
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
    // Any credential write from the previous case is let finish before that case's app and fake
    // are dropped. Each case then starts a fresh backend.
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    start();
    handle_deep_link(app(), std::string_view(c.link));
    auto settings = stored();
    EXPECT_EQ(settings.overlay_token, c.token);
    // Sync is switched on exactly when a token was stored.
    EXPECT_EQ(settings.sync_enabled, c.token.has_value());
    // A stored token yields the connected event, a refused one the "invalid" prompt, and anything
    // else no event at all.
    EXPECT_EQ(fake_->emitted(), c.token ? kConnected : c.refused ? invalid : Emitted{});
    EXPECT_EQ(current_link_prompt(app()), c.refused ? LinkPromptKind::kInvalid : LinkPromptKind::kNone);
    // Window main is shown only to tell the user of a refused link.
    EXPECT_EQ(called("show main"), c.refused);
  }
}

// A different non-empty token is held behind a "replace" prompt. The same token, none or an empty
// one connects at once. A later link replaces an open question, and the stored token's own link
// closes it.
TEST_F(DeepLinksTest, ALinkToAnotherAccountAsksBeforeItReplacesTheToken) {
  const std::pair<std::string, std::string> asked = {"qlm://link-prompt", R"("replace")"};
  const std::pair<std::string, std::string> closed = {"qlm://link-prompt", "null"};
  const std::pair<std::string, std::string> connected = kConnected[0];
  struct Case {
    const char* name;
    std::optional<std::string> stored_before;
    std::vector<std::string> links;
    // The answer is given once, after all the links have been handled.
    std::optional<bool> answer;  // the user's answer after the links: connect or keep
    std::optional<std::string> stored_after;
    Emitted emitted;
    bool shown;  // window main was shown to ask
  } cases[] = {
      {"no token stored", std::nullopt, {"qlm://connect?token=new"}, std::nullopt, "new", {connected}, false},
      {"an empty token stored", "", {"qlm://connect?token=new"}, std::nullopt, "new", {connected}, false},
      {"the same token again", "old", {"qlm://connect?token=old"}, std::nullopt, "old", {connected}, false},
      {"another token, not answered yet", "old", {"qlm://connect?token=new"}, std::nullopt, "old", {asked}, true},
      {"another token, the user connects", "old", {"qlm://connect?token=new"}, true, "new",
       {asked, closed, connected}, true},
      {"another token, the user keeps the account", "old", {"qlm://connect?token=new"}, false, "old",
       {asked, closed}, true},
      {"the stored token's link closes the question", "old",
       {"qlm://connect?token=new", "qlm://connect?token=old"}, true, "old", {asked, closed, connected}, true},
      {"a newer link's question replaces the open one", "old",
       {"qlm://connect?token=new", "qlm://connect?token=newer"}, true, "newer",
       {asked, asked, closed, connected}, true},
      {"an invalid link's question closes with any answer", "old", {"qlm://connect?token=a%0Ab"}, true,
       "old", {{"qlm://link-prompt", R"("invalid")"}, closed}, true},
      {"an answer without a question", "old", {}, true, "old", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->config_dir = root_ / "config";
    settings::Settings before;
    before.overlay_token = c.stored_before;
    // The stored token is seeded through the settings record, not through a file.
    start(before);
    for (const auto& link : c.links) handle_deep_link(app(), std::string_view(link));
    if (c.answer) answer_link_prompt(app(), *c.answer);
    EXPECT_EQ(stored().overlay_token, c.stored_after);
    EXPECT_EQ(fake_->emitted(), c.emitted);
    EXPECT_EQ(called("show main"), c.shown);
    // A question stays open (kReplace) only if main was shown to ask and no answer followed. The
    // "invalid" prompt also closes on any answer.
    EXPECT_EQ(current_link_prompt(app()), !c.shown || c.answer ? LinkPromptKind::kNone : LinkPromptKind::kReplace);
  }
}

// The same flow is driven through the page commands that window main invokes.
TEST_F(DeepLinksTest, ThePagesAskForTheQuestionAndAnswerIt) {
  settings::Settings before;
  before.overlay_token = "old";
  start(before);
  // With no open question the command returns JSON null.
  EXPECT_EQ(fake_->invoke("main", "get_link_prompt").value(), nlohmann::ordered_json(nullptr));
  handle_deep_link(app(), std::string_view("qlm://connect?token=new"));
  EXPECT_EQ(fake_->invoke("main", "get_link_prompt").value(), "replace");
  // A non-boolean connect value makes the command fail and leaves the stored token unchanged.
  EXPECT_FALSE(fake_->invoke("main", "answer_link_prompt", {{"connect", "yes"}}));
  EXPECT_EQ(stored().overlay_token, "old");
  // A boolean answer succeeds, returns null, stores the pending token and closes the question.
  EXPECT_EQ(fake_->invoke("main", "answer_link_prompt", {{"connect", true}}).value(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(stored().overlay_token, "new");
  EXPECT_EQ(fake_->invoke("main", "get_link_prompt").value(), nlohmann::ordered_json(nullptr));
}

// The payload must be exactly one JSON array of URL strings within kMaxDeepLinkPayloadBytes, with
// that bound itself allowed. Any bad element or any trailing text rejects the whole list.
// Otherwise only the last link that carries a token for host connect is handled.
TEST_F(DeepLinksTest, NotificationListIsHandledInOrderOrNotAtAll) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> token;
    std::size_t connected;
  } cases[] = {
      {"two links, only the later one is handled", R"(["qlm://connect?token=first","qlm://connect?token=second"])", "second", 1},
      {"many links, only the last is handled", many_links(10000), "link9999", 1},
      {"the last link with a token is handled", R"(["qlm://connect?token=first","qlm://connect?x=1"])", "first", 1},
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
    // The raw notification text is passed in, not an already parsed list.
    on_deep_link_event(app(), c.payload);
    EXPECT_EQ(stored().overlay_token, c.token);
    // No other events are sent on these paths, so the count of emitted events equals the number of
    // connections.
    EXPECT_EQ(fake_->emitted().size(), c.connected);
  }
}

// The token is percent-decoded before it is written to the credential store under the app
// identifier.
TEST_F(DeepLinksTest, TokenGoesToTheCredentialStoreAndSyncIsSwitchedOn) {
  start();
  handle_deep_link(app(), std::string_view("qlm://connect?token=t%2Bk"));
  // The credential write completes in the background, so it is waited for before the store is
  // read.
  settings::wait_for_token_written(app());
  EXPECT_EQ(fake_->credential("com.quillmoor.overlay"), "t+k");
  ASSERT_TRUE(saved());
  // The settings file must record sync as switched on.
  EXPECT_EQ((*saved())["sync_enabled"], true);
  EXPECT_EQ(fake_->emitted(), kConnected);
}

// shell_config() is used unchanged here, so set-up runs, unlike the fixture's start().
TEST_F(DeepLinksTest, SetUpHandlesStartLinksBeforeShowingMainAndListensForNewOnes) {
  // LOCALAPPDATA points at the temporary root, so the watcher thread started by set-up reads an
  // empty folder.
  setenv("LOCALAPPDATA", root_.c_str(), 1);  // the watcher thread finds no game logs here
  fake_->start_links = std::vector<std::string>{"qlm://connect?token=at-start"};
  ASSERT_TRUE(shell::run_shell(shell_config(), build_app_context(), fake_));
  auto all = calls();
  auto connected = std::find(all.begin(), all.end(), "emit qlm://connected");
  auto shown = std::find(all.begin(), all.end(), "show main");
  ASSERT_NE(connected, all.end());
  // The start link is handled before main is shown. Comparing the iterators checks that order in
  // the list of calls.
  EXPECT_LT(connected, shown);
  EXPECT_EQ(stored().overlay_token, "at-start");

  // A later link to another account waits for the user.
  fake_->deliver_deep_links({"qlm://connect?token=later"});
  // A link to another account leaves the start token stored until the user answers.
  EXPECT_EQ(stored().overlay_token, "at-start");
  // Answering true stores the waiting token.
  answer_link_prompt(app(), true);
  EXPECT_EQ(stored().overlay_token, "later");
}

}  // namespace
}  // namespace qlm_overlay
