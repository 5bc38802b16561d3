// The command router on the fake shell: which names it takes, how it decodes arguments and what
// each command answers and changes.
#include <future>

#include "commands/commands.h"
#include "qlm_deployment.h"
#include "tests/core_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;
using testing::kEntry;

// Each test starts from a started app on the fake shell, because SetUp chains the base setup and
// then start(); tests that need a fresh app call TearDown and SetUp again.
class CommandsTest : public testing::CoreAppTest {
 protected:
  void SetUp() override {
    CoreAppTest::SetUp();
    start();
  }

  // Arguments default to an empty object and the call comes from the window labelled "main" unless
  // `from` names another label.
  base::Result<json> invoke(const std::string& name, json args = json::object(), const std::string& from = "main") {
    return fake_->invoke(from, name, std::move(args));
  }

  // A call whose arguments are a raw byte payload, which the fake's invoke cannot send.
  base::Result<json> invoke_bytes(const std::string& name) {
    // The promise is shared with the responder's callback, so the callback can fill it from
    // wherever the dispatched call replies.
    auto done = std::make_shared<std::promise<base::Result<json>>>();
    auto reply = done->get_future();
    auto responder =
        std::make_shared<shell::Responder>([done](const base::Result<json>& r) { done->set_value(r); });
    // The two-byte string is the payload; the call goes out as if sent by the main window.
    shell::CommandCall call{name, std::string("\x01\x02"), *shell::get_window(app(), "main"),
                            app().shared_from_this(), responder};
    // dispatch_command accepting the call means the name was routed; the reply itself comes only
    // through the responder.
    EXPECT_TRUE(dispatch_command(std::move(call)));
    // Drops the test's own handle before blocking, so the responder is held only by the dispatched
    // call.
    responder.reset();
    // Blocks until the responder's callback has set the result.
    return reply.get();
  }

  // Nothing a refused call may have done: no file, the default record, no event, no window or
  // browser call after `mark`.
  void expect_nothing_changed(std::size_t mark) {
    // No settings file on disk means nothing was saved.
    EXPECT_EQ(settings_text(), std::nullopt);
    EXPECT_EQ(stored(), settings::Settings{});
    EXPECT_EQ(fake_->credential(kEntry), std::nullopt);
    EXPECT_TRUE(fake_->emitted().empty());
    auto calls = fake_->calls();
    // Compares the calls made after `mark` as a vector so a failure prints each unexpected call by
    // name.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + mark, calls.end()), std::vector<std::string>{});
    EXPECT_EQ(fake_->exit_code(), std::nullopt);
  }
};

// Only routing is checked for the real names: some of these arguments are refused, but the error
// must never be the unknown-command one.
TEST_F(CommandsTest, OnlyTheExactNamesAreCommands) {
  const std::pair<const char*, json> commands[] = {
      {"get_settings", json::object()},
      {"set_settings", {{"opacity", 0.5}, {"fontScale", 1.0}}},
      {"get_sync_config", json::object()},
      {"set_sync_enabled", {{"enabled", false}}},
      {"set_overlay_token", {{"token", " "}}},
      {"get_game_snapshot", json::object()},
      {"get_link_prompt", json::object()},
      {"get_log_state", json::object()},
      {"answer_link_prompt", {{"connect", false}}},
      {"get_desktop_report", json::object()},
      {"open_account", json::object()},
      {"open_live_lobby", json::object()},
      {"open_comp_window", {{"slug", "beasts"}}},
      {"open_pool_window", json::object()},
      {"close_overlay_window", json::object()},
      {"reset_frame", json::object()},
      {"begin_hero_pick_layout", json::object()},
      {"end_hero_pick_layout", json::object()},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", -1}}},
      {"quit_app", json::object()},
  };
  for (const auto& [name, args] : commands) {
    auto reply = invoke(name, args);
    // A reply that succeeded passes, and so does any error whose text lacks "not found".
    EXPECT_TRUE(reply || reply.error().message.find("not found") == std::string::npos) << name;
  }
  // Snapshots are taken after the real commands, since they do make shell calls and emit events of
  // their own.
  const auto mark = fake_->calls().size();
  const auto events = fake_->emitted().size();
  // Case changes, surrounding blanks, a trailing newline, a prefix, an embedded NUL (13 bytes) and
  // the empty name all miss, so matching is on the exact bytes.
  const std::string near_misses[] = {"Quit_app", "quit_app ", " quit_app", "quit", "quit_app\n", "QUIT_APP",
                                     "card_art", std::string("get_settings\0", 13), ""};
  for (const auto& name : near_misses) {
    auto reply = invoke(name);
    ASSERT_FALSE(reply) << name;
    // The unknown name is echoed verbatim between "Command " and " not found".
    EXPECT_EQ(reply.error().message, "Command " + name + " not found");
  }
  auto calls = fake_->calls();
  // An unknown name reaches no window or browser call; on failure the last call is printed.
  EXPECT_EQ(calls.size(), mark) << calls.back();
  EXPECT_EQ(fake_->emitted().size(), events);
}

// Each refusal names the first bad key in the form "invalid args `key` for command `name`:
// detail". A missing key has a fixed detail, while a wrong type gets a detail whose text is not
// pinned. Keys are checked in order, so an empty object reports opacity before fontScale. The
// snake_case font_scale does not stand in for fontScale. For dbfId, -1, 2^32, 12.5, 1e3 (a float
// even though integral) and the string "7" are all refused. The "-0" case fails on proxyUrl, so
// that dbfId passes and the next argument is reached. A non-string proxyUrl is refused even after
// valid earlier arguments.
TEST_F(CommandsTest, ArgumentErrorsNameTheArgumentAndChangeNothing) {
  struct Case {
    const char* command;
    json args;
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {"set_settings", json::object(),
       "invalid args `opacity` for command `set_settings`: command set_settings missing required key opacity"},
      {"set_settings", {{"opacity", 1}},
       "invalid args `fontScale` for command `set_settings`: command set_settings missing required key fontScale"},
      {"set_settings", {{"opacity", 1}, {"font_scale", 1}},
       "invalid args `fontScale` for command `set_settings`: command set_settings missing required key fontScale"},
      {"set_settings", {{"opacity", "0.5"}, {"fontScale", 1}}, "invalid args `opacity` for command `set_settings`: "},
      {"set_settings", {{"opacity", nullptr}, {"fontScale", 1}}, "invalid args `opacity` for command `set_settings`: "},
      {"set_settings", {{"opacity", 0.5}, {"fontScale", true}}, "invalid args `fontScale` for command `set_settings`: "},
      {"set_sync_enabled", {{"enabled", 1}}, "invalid args `enabled` for command `set_sync_enabled`: "},
      {"set_sync_enabled", {{"enabled", "true"}}, "invalid args `enabled` for command `set_sync_enabled`: "},
      {"set_sync_enabled", json::object(),
       "invalid args `enabled` for command `set_sync_enabled`: command set_sync_enabled missing required key enabled"},
      {"set_overlay_token", json::object(),
       "invalid args `token` for command `set_overlay_token`: command set_overlay_token missing required key token"},
      {"set_overlay_token", {{"token", 5}}, "invalid args `token` for command `set_overlay_token`: "},
      {"set_overlay_token", {{"token", nullptr}}, "invalid args `token` for command `set_overlay_token`: "},
      {"open_comp_window", json::object(),
       "invalid args `slug` for command `open_comp_window`: command open_comp_window missing required key slug"},
      {"open_comp_window", {{"slug", json::array()}}, "invalid args `slug` for command `open_comp_window`: "},
      {"card_art_path", {{"dbfId", 1}},
       "invalid args `cardId` for command `card_art_path`: command card_art_path missing required key cardId"},
      {"card_art_path", {{"cardId", "BG_a"}},
       "invalid args `dbfId` for command `card_art_path`: command card_art_path missing required key dbfId"},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", -1}}, "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", 4294967296u}}, "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", 12.5}}, "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", 1e3}}, "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", "7"}}, "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", json::parse("-1")}},
       "invalid args `dbfId` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", json::parse("-0")}, {"proxyUrl", 3}},
       "invalid args `proxyUrl` for command `card_art_path`: "},
      {"card_art_path", {{"cardId", "BG_a"}, {"dbfId", 7}, {"proxyUrl", 3}},
       "invalid args `proxyUrl` for command `card_art_path`: "},
  };
  // One mark before all cases, so the final check covers every refused call together.
  const auto mark = fake_->calls().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    auto reply = invoke(c.command, c.args);
    ASSERT_FALSE(reply);
    // Type errors end in ": " in the table; only the prefix is matched, and some detail must
    // follow it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(reply.error().message.starts_with(c.error)) << reply.error().message;
      EXPECT_GT(reply.error().message.size(), c.error.size()) << "a detail follows";
    } else {
      // Missing-key errors are compared in full.
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
  // After every refusal there is still no file, no credential, no event, no exit code and the
  // default record.
  expect_nothing_changed(mark);
}

// With a raw bytes payload, the error names the first argument the command reads and carries a
// fixed detail about the bytes payload.
TEST_F(CommandsTest, ABytePayloadFailsTheFirstArgumentOnly) {
  const auto mark = fake_->calls().size();
  EXPECT_EQ(invoke_bytes("set_settings").error().message,
            "invalid args `opacity` for command `set_settings`: command set_settings expected a value for key "
            "opacity but the IPC call used a bytes payload");
  EXPECT_EQ(invoke_bytes("set_overlay_token").error().message,
            "invalid args `token` for command `set_overlay_token`: command set_overlay_token expected a value for "
            "key token but the IPC call used a bytes payload");
  expect_nothing_changed(mark);
  // A command that reads no argument does not look at the payload.
  EXPECT_TRUE(invoke_bytes("get_sync_config"));
}

// Before any write, get_settings holds null for every optional field and false for sync_enabled.
TEST_F(CommandsTest, SettingsCommandsStoreSaveAndReply) {
  EXPECT_EQ(invoke("get_settings").value(),
            json::parse(R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})"));
  // The integer 1 for opacity is saved as 1.0. The file is indented two spaces and writes
  // font_scale right after opacity.
  EXPECT_EQ(invoke("set_settings", {{"opacity", 1}, {"fontScale", 1.25}}).value(), json(nullptr));
  EXPECT_NE(settings_text()->find("\"opacity\": 1.0,\n  \"font_scale\": 1.25,"), std::string::npos);
  // A further member is ignored.
  EXPECT_EQ(invoke("set_sync_enabled", {{"enabled", true}, {"extra", "x"}}).value(), json(nullptr));
  EXPECT_NE(settings_text()->find("\"sync_enabled\": true"), std::string::npos);
  auto settings = invoke("get_settings").value();
  EXPECT_EQ(settings["opacity"], json(1.0));
  // Read back, opacity stays a float even though the page sent an integer.
  EXPECT_TRUE(settings["opacity"].is_number_float());
  EXPECT_EQ(settings["font_scale"], json(1.25));
  // get_sync_config answers the stored token and the sync flag under the names token and enabled.
  EXPECT_EQ(invoke("get_sync_config").value(), json::parse(R"({"token":null,"enabled":true})"));
  // Records reach the page with their keys in declared order, not sorted.
  EXPECT_EQ(invoke("get_settings").value().dump(),
            R"({"frame":null,"opacity":1.0,"font_scale":1.25,"overlay_token":null,"sync_enabled":true})");
}

// The settings view offers opacity from 0.5 to 1 and UI scale from 0.9 to 1.3; whatever another
// page sends is stored as the settings view would use it.
TEST_F(CommandsTest, SetSettingsStoresValuesWithinTheSettingsViewsRanges) {
  // Each case gives the raw request text and the values expected both in the reply and in the
  // saved file. Values outside a range snap to its nearer end: 1e308 becomes 1.0 and -1e308
  // becomes 0.9. -0.0 counts as below 0.5, and 5e-324 as below 0.9.
  const struct {
    const char* name;
    const char* args;
    double opacity;
    double font_scale;
  } cases[] = {
      {"within both ranges", R"({"opacity": 0.75, "fontScale": 1.1})", 0.75, 1.1},
      {"the ranges' ends", R"({"opacity": 0.5, "fontScale": 1.3})", 0.5, 1.3},
      {"huge numbers", R"({"opacity": 1e308, "fontScale": -1e308})", 1.0, 0.9},
      {"below both", R"({"opacity": 0.1, "fontScale": 0})", 0.5, 0.9},
      {"above both", R"({"opacity": 1.01, "fontScale": 5})", 1.0, 1.3},
      {"negative zero and a tiny number", R"({"opacity": -0.0, "fontScale": 5e-324})", 0.5, 0.9},
  };
  // Cases run in order on one app, so each write overwrites the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(invoke("set_settings", json::parse(c.args)).value(), json(nullptr));
    const auto settings = invoke("get_settings").value();
    EXPECT_EQ(settings["opacity"], json(c.opacity));
    EXPECT_EQ(settings["font_scale"], json(c.font_scale));
    // The saved file is parsed back so the clamped values are checked on disk too, not only in
    // memory.
    const auto saved = settings::deserialize_settings(*settings_text());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value->opacity, c.opacity);
    EXPECT_EQ(saved.value->font_scale, c.font_scale);
  }
}

// The records' replies as the page receives them: the reply written out as the bridge writes it.
TEST_F(CommandsTest, RecordRepliesReachThePageInDeclaredOrder) {
  // The settings file may be a positional array (frame, opacity, font_scale, token, sync flag) or
  // an object with keys in any order. Either way the reply lists keys in declared order.
  const struct {
    const char* name;
    std::optional<std::string> file;
    const char* settings;
    const char* sync;
  } cases[] = {
      {"no file", std::nullopt,
       R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})",
       R"({"token":null,"enabled":false})"},
      {"every field, in the array form",
       R"([[-5, 6, 340, 760], 1, 1.15, "t\"k\u00e9", true])",
       R"({"frame":{"x":-5,"y":6,"w":340,"h":760},"opacity":1.0,"font_scale":1.15,"overlay_token":"t\"ké",)"
       R"("sync_enabled":true})",
       R"({"token":"t\"ké","enabled":true})"},
      {"keys in any order, a scale in exponent form",
       R"({"sync_enabled": false, "font_scale": 25e-1, "frame": {"h": 2, "w": 1, "y": 0, "x": 0}, "opacity": 1e15})",
       R"({"frame":{"x":0,"y":0,"w":1,"h":2},"opacity":1e+15,"font_scale":2.5,"overlay_token":null,)"
       R"("sync_enabled":false})",
       R"({"token":null,"enabled":false})"},
  };
  // A compact dump that keeps non-ASCII as UTF-8 bytes (é stays é) and replaces invalid UTF-8
  // instead of throwing. In this dump an opacity of 1 reads "1.0" and 1e15 reads "1e+15".
  const auto as_text = [](const json& reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's SetUp already calls start(), so the base setup is run alone. That way the file
    // exists before start() loads it.
    TearDown();
    CoreAppTest::SetUp();
    if (c.file) write_settings_file(*c.file);
    start();
    EXPECT_EQ(as_text(invoke("get_settings").value()), c.settings);
    EXPECT_EQ(as_text(invoke("get_sync_config").value()), c.sync);
  }
}

// Leading and trailing Unicode White_Space is trimmed, including U+3000, U+0085 and NBSP;
// zero-width space and BOM are not. What remains must be visible ASCII from '!' to '~' with no
// inner blanks, at most kMaxOverlayTokenBytes bytes (inclusive). Nothing left after trimming gives
// "empty token"; anything else gives "invalid token".
TEST_F(CommandsTest, SetOverlayTokenTrimsWhiteSpaceAndTakesOnlyAVisibleAsciiTokenOfBoundedSize) {
  std::string every_visible;
  // All 94 characters from '!' to '~', which must survive unchanged.
  for (char c = '!'; c <= '~'; ++c) every_visible += c;
  const struct {
    const char* name;
    std::string given;
    std::optional<std::string> stored;  // none: refused with `error`
    const char* error = "";
  } cases[] = {
      {"blanks and a line break", "  abc \n", "abc"},
      {"ideographic spaces", "\u3000abc\u3000\u3000", "abc"},
      {"every other White_Space character",
       "\t\v\f\r\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F"
       "abc"
       "\u205F\u202F\u2029\u2028\u200A\u1680\u00A0\u0085\r\f\v\t",
       "abc"},
      {"every visible ASCII character", every_visible, every_visible},
      {"at the size bound", std::string(settings::kMaxOverlayTokenBytes, 'k'),
       std::string(settings::kMaxOverlayTokenBytes, 'k')},
      {"past the size bound", std::string(settings::kMaxOverlayTokenBytes + 1, 'k'), std::nullopt,
       "invalid token"},
      {"inner white space", "a \t b", std::nullopt, "invalid token"},
      {"a NUL", std::string("a\0b", 3), std::nullopt, "invalid token"},
      {"a line break inside", "a\r\nb", std::nullopt, "invalid token"},
      {"an escape sequence", "a\x1b[0mb", std::nullopt, "invalid token"},
      {"DEL", "a\x7f", std::nullopt, "invalid token"},
      {"not ASCII", "caf\u00e9", std::nullopt, "invalid token"},
      {"zero-width space and BOM are not white space", "\u200Bx\uFEFF", std::nullopt, "invalid token"},
      {"empty", "", std::nullopt, "empty token"},
      {"only blanks", "   ", std::nullopt, "empty token"},
      {"only ideographic spaces", "\u3000\u3000", std::nullopt, "empty token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case, so the credential, events and file of one case cannot leak into the
    // next.
    TearDown();
    SetUp();
    const auto mark = fake_->calls().size();
    auto reply = invoke("set_overlay_token", {{"token", c.given}});
    if (!c.stored) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
      expect_nothing_changed(mark);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply.value(), json(nullptr));
    // Storing a token also switches sync on.
    EXPECT_EQ(stored().overlay_token, c.stored);
    EXPECT_TRUE(stored().sync_enabled);
    // Waits until the token's write has finished before the credential store is read.
    settings::wait_for_token_written(app());
    EXPECT_EQ(fake_->credential(kEntry), c.stored);
    // Exactly one connected event, with a null payload, per accepted token.
    EXPECT_EQ(emitted("qlm://connected"), std::vector<std::string>{"null"});
  }
}

// Both the credential store and event emission fail, yet the command still replies null.
TEST_F(CommandsTest, ARefusedTokenIsStillAcceptedAndKeptInTheFile) {
  fake_->fail("store_credential");
  fake_->fail("emit");
  EXPECT_EQ(invoke("set_overlay_token", {{"token", "tok"}}).value(), json(nullptr));
  settings::wait_for_token_written(app());
  // The token still reaches the settings file and the sync config despite the failures.
  EXPECT_NE(settings_text()->find("\"overlay_token\": \"tok\""), std::string::npos);
  EXPECT_EQ(invoke("get_sync_config").value(), json::parse(R"({"token":"tok","enabled":true})"));
}

// Each page is the service base address plus a fixed path: /account and /lobby/live.
TEST_F(CommandsTest, BrowserPagesOpenUnderTheServiceAddress) {
  const std::string base(service_web_base);
  EXPECT_EQ(invoke("open_account").value(), json(nullptr));
  EXPECT_EQ(invoke("open_live_lobby").value(), json(nullptr));
  auto calls = fake_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"open_in_browser " + base + "/account", "open_in_browser " + base + "/lobby/live"}));
  // A browser failure comes back as "no handler for " followed by the full address.
  fake_->fail("open_in_browser");
  EXPECT_EQ(invoke("open_account").error().message, "no handler for " + base + "/account");
}

// The reply is null and the shell is asked to exit with status 0.
TEST_F(CommandsTest, QuitAppAsksTheShellToExitWithZero) {
  EXPECT_EQ(invoke("quit_app").value(), json(nullptr));
  EXPECT_EQ(fake_->exit_code(), 0);
}

// begin_hero_pick_layout clears the FramePersist flag and end_hero_pick_layout sets it again.
TEST_F(CommandsTest, WindowCommandsActOnTheCallingWindowAndReplyNull) {
  auto& persist = shell::get_state<settings::FramePersist>(app()).value;
  EXPECT_EQ(invoke("begin_hero_pick_layout").value(), json(nullptr));
  EXPECT_FALSE(persist.load());
  EXPECT_EQ(invoke("end_hero_pick_layout").value(), json(nullptr));
  EXPECT_TRUE(persist.load());
  EXPECT_EQ(invoke("reset_frame").value(), json(nullptr));
  // reset_frame leaves no stored frame.
  EXPECT_EQ(stored().frame, std::nullopt);
  const auto mark = fake_->calls().size();
  EXPECT_EQ(invoke("close_overlay_window").value(), json(nullptr));
  auto calls = fake_->calls();
  // Closing from main hides the main window, found among the calls made after the mark.
  EXPECT_NE(std::find(calls.begin() + mark, calls.end(), "hide main"), calls.end());
  EXPECT_TRUE(emitted("qlm://active-comp").empty()) << "only the comp window clears the active comp";

  // A call that comes from no web-view window cannot name one.
  for (const char* command : {"reset_frame", "begin_hero_pick_layout", "end_hero_pick_layout", "close_overlay_window"}) {
    // A call from a label with no web-view window fails on a `window` argument, which the page
    // never sends.
    auto reply = invoke(command, json::object(), "nowhere");
    ASSERT_FALSE(reply) << command;
    EXPECT_TRUE(reply.error().message.starts_with(std::string("invalid args `window` for command `") + command + "`: "));
  }
}

TEST_F(CommandsTest, SideWindowCommandsReplyNullOrTheirErrorText) {
  // "--" is accepted as a slug while "ABC !" is refused with "invalid slug".
  EXPECT_EQ(invoke("open_comp_window", {{"slug", "--"}}).value(), json(nullptr));
  EXPECT_EQ(invoke("open_comp_window", {{"slug", "ABC !"}}).error().message, "invalid slug");
  EXPECT_EQ(invoke("open_pool_window").value(), json(nullptr));
  EXPECT_TRUE(shell::get_window(app(), "comp"));
  EXPECT_TRUE(shell::get_window(app(), "pool"));
  // Closing from the comp window emits a null active comp as the latest such event.
  EXPECT_EQ(invoke("close_overlay_window", json::object(), "comp").value(), json(nullptr));
  EXPECT_EQ(emitted("qlm://active-comp").back(), "null");
  // A fresh app so the earlier windows are gone and creation must actually be attempted.
  TearDown();
  SetUp();
  fake_->fail("create_window");
  // Each side window reports its own label when creation fails.
  EXPECT_EQ(invoke("open_pool_window").error().message, "failed to create window pool");
  EXPECT_EQ(invoke("open_comp_window", {{"slug", "beasts"}}).error().message, "failed to create window comp");
}

}  // namespace
}  // namespace qlm_overlay
