// The page bridge's native half, as both backends answer a page: the pure rules (addresses,
// permissions, the reply and event texts), then whole messages through the fake shell.
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/fake/fake_backend.h"

namespace qlm::shell {
namespace {

using json = nlohmann::ordered_json;

// The development server's address is used when one is set, gaining a trailing slash when it lacks
// one; otherwise pages load from the application's own scheme.
TEST(PageBase, TheDevelopmentServerOrTheApplicationsScheme) {
  struct Case {
    const char* name;
    std::optional<std::string> dev_url;
    std::string base;
  } cases[] = {
      {"release", std::nullopt, "quillmoor://localhost/"},
      {"development server", "http://127.0.0.1:5173", "http://127.0.0.1:5173/"},
      {"development server with its slash", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    context.dev_url = c.dev_url;
    EXPECT_EQ(page_base(context), c.base);
  }
}

// Scheme and host compare without regard to case, a trailing dot on the host names the same host,
// any port differs from none, and unparsable text is no page.
TEST(IsAppPage, SameOriginOnly) {
  const base::Origin app{"quillmoor", "localhost", std::nullopt};
  struct Case {
    const char* address;
    bool app_page;
  } cases[] = {
      {"quillmoor://localhost/index.html?comp=x", true},
      {"QUILLMOOR://LOCALHOST/", true},
      {"quillmoor://localhost./index.html", true},  // an absolute name is the same host
      {"quillmoor://evil/index.html", false},
      {"quillmoor://localhost:1/index.html", false},
      {"qlm://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_page(app, c.address), c.app_page) << c.address;
  }
}

// A permission is granted when a capability listing the window names it or names core:default,
// which brings scale_factor, repaint and event:listen but not start_resize_dragging.
TEST(Permitted, ByNameOrThroughTheDefaults) {
  const std::vector<Capability> capabilities = {
      {"default", {"main", "comp"}, false, {"app:commands", "core:default", "window:start_dragging"}},
      {"side", {"pool"}, false, {"window:set_size"}},
  };
  struct Case {
    const char* label;
    const char* permission;
    bool granted;
  } cases[] = {
      {"main", "app:commands", true},
      {"comp", "window:start_dragging", true},
      {"main", "window:scale_factor", true},  // through core:default
      {"main", "window:repaint", true},
      {"main", "event:listen", true},
      {"main", "window:set_size", false},  // granted to another window
      {"main", "window:start_resize_dragging", false},
      {"pool", "window:set_size", true},
      {"pool", "app:commands", false},
      {"pool", "window:scale_factor", false},  // no core:default there
      {"nowhere", "app:commands", false},
      {"main", "core:default", true},  // the name itself is granted
      {"main", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permitted(capabilities, c.label, c.permission), c.granted) << c.label << " " << c.permission;
  }
  // An empty capability list grants nothing.
  EXPECT_FALSE(permitted({}, "main", "app:commands"));
}

// The reply stays on one line and keeps the value's member order ("b" before "a"); an error byte
// that is not valid UTF-8 becomes U+FFFD, written as EF BF BD.
TEST(PageReply, ValueOrErrorByIdAsOneLine) {
  struct Case {
    const char* name;
    base::Result<json> result;
    std::string text;
  } cases[] = {
      {"value", json{{"b", 1}, {"a", "x"}}, R"({"kind":"reply","id":7,"ok":true,"value":{"b":1,"a":"x"}})"},
      {"null", json(nullptr), R"({"kind":"reply","id":7,"ok":true,"value":null})"},
      {"error", base::Error{"invalid slug"}, R"({"kind":"reply","id":7,"ok":false,"error":"invalid slug"})"},
      {"bytes that are not UTF-8", base::Error{"caf\xE9"},
       "{\"kind\":\"reply\",\"id\":7,\"ok\":false,\"error\":\"caf\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_reply(7, c.result), c.text);
  }
}

// The event name is escaped as a JSON string, while the payload text goes in as it stands, so the
// caller must pass valid JSON.
TEST(PageEvent, NameEscapedPayloadAsGiven) {
  EXPECT_EQ(page_event("qlm://game-state", R"({"phase":"shop"})"),
            R"({"kind":"event","event":"qlm://game-state","payload":{"phase":"shop"}})");
  EXPECT_EQ(page_event("a\"b", "null"), R"({"kind":"event","event":"a\"b","payload":null})");
}

// The fake shell with a window that may call commands and drag, and one that may only size itself.
class PageMessageTest : public testing::Test {
 protected:
  // The handler takes "keep" by handing its responder to the test through the promise without
  // replying, answers "echo" with the calling window's label and its args, and declines every
  // other name, so the shell answers not found.
  void SetUp() override {
    ShellConfig config;
    config.command_handler = [this](CommandCall call) {
      if (call.name == "keep") {
        kept_.set_value(call.responder);  // answered later, from another thread
        return true;
      }
      if (call.name != "echo") return false;
      const json* args = std::get_if<json>(&call.args);
      call.responder->reply(json{{"window", call.window ? call.window->label() : ""}, {"args", *args}});
      return true;
    };
    Context context;
    for (const char* label : {"main", "side"}) {
      WindowConfig window;
      window.label = label;
      // Each window's URL ends in its own label as the query, e.g. index.html?main.
      window.url = std::string("index.html?") + label;
      context.windows.push_back(window);
    }
    // main may call commands, drag, size itself and set its input region; side may only size
    // itself, so its commands and scale factor are refused below.
    context.capabilities = {
        {"main",
         {"main"},
         false,
         {"app:commands", "core:default", "window:start_dragging", "window:set_size", "window:set_input_region"}},
        {"side", {"side"}, false, {"window:set_size"}},
    };
    // Each test body starts only after run_shell has succeeded on the fake backend, with both
    // windows in place.
    ASSERT_TRUE(run_shell(std::move(config), std::move(context), fake_));
  }

  // Hands the text to the named window's page and returns the reply as JSON, or none when no reply
  // is sent.
  std::optional<json> send(const std::string& text, const std::string& label = "main") {
    return fake_->page_message(label, text);
  }

  std::shared_ptr<fake::FakeBackend> fake_ = std::make_shared<fake::FakeBackend>();
  // Set once, by the "keep" command, and read only by the late-reply test.
  std::promise<std::shared_ptr<Responder>> kept_;
};

// Expected replies are built as JSON objects and compared by value with what send returns.
json error_reply(std::uint64_t id, const std::string& error) {
  return {{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", error}};
}
json value_reply(std::uint64_t id, const json& value) {
  return {{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", value}};
}

// Messages with no usable id (unparsable, not an object, no id, a negative id, the ready notice)
// get no reply; an unknown or non-string kind falls to the responder's dropped-reply text, and a
// non-string cmd reads as an empty name.
TEST_F(PageMessageTest, KindsAndBoundsOfAMessage) {
  // With the enclosing object this nests 66 levels and is refused; the 63-bracket row below nests
  // 64, the deepest accepted.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  // A megabyte of blanks keeps the JSON valid while pushing the message past 1048576 bytes; only a
  // message whose id comes first still gets an answer.
  const std::string large_args = std::string(1 << 20, ' ');
  struct Case {
    const char* name;
    std::string text;
    std::optional<json> reply;
  } cases[] = {
      {"a command", R"({"id":1,"kind":"invoke","cmd":"echo","args":{"x":[1]}})",
       value_reply(1, {{"window", "main"}, {"args", {{"x", {1}}}}})},
      {"a command without args gets an empty object", R"({"id":2,"kind":"invoke","cmd":"echo"})",
       value_reply(2, {{"window", "main"}, {"args", json::object()}})},
      {"a command no handler takes", R"({"id":3,"kind":"invoke","cmd":"nope"})",
       error_reply(3, "Command nope not found")},
      {"a command name that is no string", R"({"id":4,"kind":"invoke","cmd":5})", error_reply(4, "Command  not found")},
      {"the ready notice", R"({"kind":"ready"})", std::nullopt},
      {"not JSON", R"({"id":5,"kind":)", std::nullopt},
      {"not an object", R"([1,2])", std::nullopt},
      {"no id", R"({"kind":"invoke","cmd":"echo"})", std::nullopt},
      {"a negative id", R"({"id":-1,"kind":"invoke","cmd":"echo"})", std::nullopt},
      {"a kind no one reads", R"({"id":6,"kind":"other"})", error_reply(6, "command dropped without a reply")},
      {"a kind that is no string", R"({"id":7,"kind":1})", error_reply(7, "command dropped without a reply")},
      {"too deep, answered by its leading id", R"({"id":8,"kind":"invoke","cmd":"echo","args":)" + deep + "}",
       error_reply(8, "bridge message nested deeper than 64 levels")},
      {"too large, answered by its leading id", R"({"id":9,"kind":"invoke","cmd":"echo","args":1)" + large_args + "}",
       error_reply(9, "bridge message larger than 1048576 bytes")},
      {"too large without a leading id", R"({"kind":"invoke","id":10,"args":1)" + large_args + "}", std::nullopt},
      {"just deep enough", R"({"id":11,"kind":"invoke","cmd":"echo","args":)" + std::string(63, '[') +
                               std::string(63, ']') + "}",
       value_reply(11, {{"window", "main"}, {"args", json::parse(std::string(63, '[') + std::string(63, ']'))}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.text), c.reply);
  }
}

TEST_F(PageMessageTest, OnlyTheApplicationsPageIsHeard) {
  struct Case {
    const char* address;
    bool heard;
  } cases[] = {
      {"quillmoor://localhost/index.html?main", true},
      {"quillmoor://localhost/other.html", true},
      {"https://example.com/", false},
      {"quillmoor://elsewhere/index.html", false},
      {"about:blank", false},
      {"", false},  // the view shows nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    fake_->show_page("main", c.address);
    // "nope" is answered with not found whenever the page is heard, so whether a reply comes tells
    // whether the message was heard.
    auto reply = send(R"({"id":1,"kind":"invoke","cmd":"nope"})");
    EXPECT_EQ(reply.has_value(), c.heard);
  }
}

TEST_F(PageMessageTest, TheWindowsCapabilitiesDecide) {
  // Commands and window operations are checked against the calling window's capabilities before
  // any handler runs; side may set its size but nothing else.
  EXPECT_EQ(fake_->invoke("side", "echo").error().message, "command echo not allowed on window side");
  EXPECT_EQ(fake_->window_operation("side", "scale_factor").error().message,
            "window.scale_factor not allowed on window side");
  EXPECT_EQ(fake_->window_operation("main", "start_resize_dragging").error().message,
            "window.start_resize_dragging not allowed on window main");
  EXPECT_EQ(fake_->window_operation("main", "close").error().message, "window.close not allowed on window main");
  EXPECT_TRUE(fake_->window_operation("side", "set_size", {{"width", 10}, {"height", 20}}));
  // A call from outside any web view has no window and no page: straight to the handler.
  EXPECT_EQ(fake_->invoke("nowhere", "echo").value(), (json{{"window", ""}, {"args", json::object()}}));
}

TEST_F(PageMessageTest, WindowOperationsAndTheirReplies) {
  auto window = std::dynamic_pointer_cast<fake::FakeWindow>(*fake_->get_window("main"));
  // At scale 2 the 1600×1200 physical inner size is 800×600 logical.
  window->set_scale(2);
  window->place({0, 0}, {1600, 1200});
  struct Case {
    const char* name;
    const char* op;
    json args;
    base::Result<json> reply;
    const char* recorded;  // the window call it makes, if any
  } cases[] = {
      {"scale factor", "scale_factor", json::object(), json(2.0), "scale_factor main"},
      {"inner size, physical", "inner_size", json::object(), json{{"width", 1600}, {"height", 1200}}, "inner_size main"},
      {"set size, logical, as fit_size", "set_size", {{"width", 300}, {"height", 200.5}}, json(nullptr), "fit_size main"},
      {"set size without a height", "set_size", {{"width", 300}}, base::Error{"set_size needs a width and a height"},
       nullptr},
      {"set size with a text", "set_size", {{"width", "300"}, {"height", 2}},
       base::Error{"set_size needs a width and a height"}, nullptr},
      {"set size without an object", "set_size", json::array({300, 200}),
       base::Error{"set_size needs a width and a height"}, nullptr},
      {"start dragging", "start_dragging", json::object(), json(nullptr), "start_dragging main"},
      {"repaint", "repaint", json::object(), json(nullptr), "repaint main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls recorded before the mark belong to earlier rows, so only this row's calls are
    // compared.
    const auto mark = fake_->calls().size();
    auto reply = fake_->window_operation("main", c.op, c.args);
    ASSERT_EQ(reply.ok(), c.reply.ok()) << (reply ? reply.value().dump() : reply.error().message);
    if (reply) {
      EXPECT_EQ(reply.value(), c.reply.value());
    } else {
      EXPECT_EQ(reply.error().message, c.reply.error().message);
    }
    auto calls = fake_->calls();
    std::vector<std::string> made(calls.begin() + mark, calls.end());
    EXPECT_EQ(made, c.recorded ? std::vector<std::string>{c.recorded} : std::vector<std::string>{});
  }
  // The set_size row gave 300×200.5 logical at scale 2: 300×2 = 600 and 200.5×2 = 401 physical
  // pixels.
  auto size = window->inner_size();
  EXPECT_EQ(size->width, 600u);
  EXPECT_EQ(size->height, 401u);

  // From here the recorded window call "start_dragging main" fails, and the page receives the
  // operation's name with "failed".
  fake_->fail("start_dragging main");
  EXPECT_EQ(fake_->window_operation("main", "start_dragging").error().message, "start_dragging failed");
}

// The page tells where it draws; the window then takes the pointer only there.
TEST_F(PageMessageTest, TheInputRegionIsTheRectanglesThePageTells) {
  auto window = std::dynamic_pointer_cast<fake::FakeWindow>(*fake_->get_window("main"));
  using Rects = std::optional<std::vector<LogicalRect>>;
  const json many = json::array();
  json sixty_five = json::array();
  // Sixty-five one-pixel rectangles, one more than the 64 allowed.
  for (int i = 0; i < 65; ++i) sixty_five.push_back({{"x", i}, {"y", 0}, {"width", 1}, {"height", 1}});
  const std::string refused = R"(set_input_region needs "rects": null or a list of at most 64 rectangles)";
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> error;
    // A refused request leaves the region as it was, so every refused row still sees the empty
    // list the fourth row set.
    Rects region;  // the window's afterwards
  } cases[] = {
      {"one rectangle", {{"rects", {{{"x", 8}, {"y", 8}, {"width", 220.5}, {"height", 36}}}}}, std::nullopt,
       Rects{{{8, 8, 220.5, 36}}}},
      {"two", {{"rects", {{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}, {{"x", 5}, {"y", 20}, {"width", 1}, {"height", 2}}}}},
       std::nullopt, Rects{{{0, 0, 10, 10}, {5, 20, 1, 2}}}},
      {"none: the window is all pointer again", {{"rects", nullptr}}, std::nullopt, Rects{}},
      {"an empty list: the pointer passes everywhere", {{"rects", many}}, std::nullopt, Rects{std::vector<LogicalRect>{}}},
      {"no rects key", json::object(), refused, Rects{std::vector<LogicalRect>{}}},
      {"a text for a number", {{"rects", {{{"x", "8"}, {"y", 8}, {"width", 1}, {"height", 1}}}}}, refused,
       Rects{std::vector<LogicalRect>{}}},
      {"a negative width", {{"rects", {{{"x", 8}, {"y", 8}, {"width", -1}, {"height", 1}}}}}, refused,
       Rects{std::vector<LogicalRect>{}}},
      {"a missing height", {{"rects", {{{"x", 8}, {"y", 8}, {"width", 1}}}}}, refused, Rects{std::vector<LogicalRect>{}}},
      {"more than 64", {{"rects", sixty_five}}, refused, Rects{std::vector<LogicalRect>{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = fake_->window_operation("main", "set_input_region", c.args);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, *c.error);
    } else {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply.value(), json(nullptr));
    }
    EXPECT_EQ(window->input_region(), c.region);
  }
  // side was never granted set_input_region, so even a null region is refused there.
  EXPECT_EQ(fake_->window_operation("side", "set_input_region", {{"rects", nullptr}}).error().message,
            "window.set_input_region not allowed on window side");
}

TEST_F(PageMessageTest, AReplyMayComeLaterFromWhoeverHoldsTheResponder) {
  // This thread waits until the "keep" handler stores its responder, then replies; send returns
  // that later reply under id 12, so an answer may come from any thread that holds the responder.
  std::thread later([kept = kept_.get_future()]() mutable { kept.get()->reply(json{{"late", true}}); });
  EXPECT_EQ(send(R"({"id":12,"kind":"invoke","cmd":"keep"})"), value_reply(12, {{"late", true}}));
  later.join();
}

}  // namespace
}  // namespace qlm::shell
