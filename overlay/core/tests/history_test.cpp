// The current game's events kept for pages that load in the middle of it: numbering, the reset at
// a game start, the cap, the reply, and window main's hero-pick layout ended with its page.
#include "events/history.h"

#include <string>
#include <vector>

#include "events/watcher.h"
#include "windows/side_windows.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace p = qlm::parser;
namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

// The table's expected strings show where the member lands: just before the final closing brace,
// with a comma only when the object already has members, so `{}` gives `{"seq":7}` and `{ }` keeps
// its inner space. Trailing space after the brace is dropped, and input that is not an object
// comes back unchanged.
TEST(JsonMember, IsAppendedAsTheObjectsLastMember) {
  const struct {
    const char* object;
    const char* expected;
  } cases[] = {
      {R"({"type":"anomaly","dbf_id":9})", R"({"type":"anomaly","dbf_id":9,"seq":7})"},
      {R"({})", R"({"seq":7})"},
      {R"({ })", R"({ "seq":7})"},
      {R"({"a":{"b":1}})", R"({"a":{"b":1},"seq":7})"},
      {R"({"a":1} )", R"({"a":1,"seq":7})"},
      {"not an object", "not an object"},
  };
  // SCOPED_TRACE puts the input on every failure, so a failing case names itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(append_json_member(c.object, "seq", "7"), c.expected);
  }
}

// Each step records one event; the history then holds the events named by their numbers.
TEST(GameHistoryTest, KeepsTheEventsFromTheLastGameStartUpToTheCap) {
  // `kept` lists the sequence numbers the reply must hold right after this step's event is
  // recorded.
  struct Step {
    const char* type;
    std::vector<std::uint64_t> kept;
  };
  const struct {
    const char* name;
    std::size_t cap;
    std::vector<Step> steps;
  } cases[] = {
      {"before any game start, all",
       100,
       {{"anomaly", {1}}, {"tech_level", {1, 2}}, {"shop_changed", {1, 2, 3}}}},
      {"a game start forgets the earlier game",
       100,
       {{"game_start", {1}}, {"hero_picked", {1, 2}}, {"game_over", {1, 2, 3}}, {"game_start", {4}},
        {"anomaly", {4, 5}}}},
      {"past the cap the oldest go",
       3,
       {{"game_start", {1}}, {"anomaly", {1, 2}}, {"tech_level", {1, 2, 3}}, {"shop_changed", {2, 3, 4}},
        {"shop_changed", {3, 4, 5}}, {"game_start", {6}}}},
      {"a cap of one keeps the last", 1, {{"anomaly", {1}}, {"tech_level", {2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh history per case makes the numbering start again at 1.
    GameHistory history(c.cap);
    std::uint64_t seq = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.type);
      const std::string event = std::string(R"({"type":")") + step.type + R"("})";
      // Only the second argument marks a game start. In "past the cap", cap 3 holds {2,3,4} after
      // the fourth record, and the game_start numbered 6 leaves {6}.
      const std::string numbered = history.record(event, std::string(step.type) == "game_start");
      ++seq;
      // Numbers keep counting across game starts: the second game_start in "a game start forgets
      // the earlier game" gets 4, not 1.
      EXPECT_EQ(numbered, std::string(R"({"type":")") + step.type + R"(","seq":)" + std::to_string(seq) + "}");
      json reply = history.reply();
      // last_seq is the latest number handed out, even when older events were dropped for the cap
      // or a game start.
      EXPECT_EQ(reply["last_seq"], seq);
      std::vector<std::uint64_t> kept;
      for (const auto& e : reply["events"]) kept.push_back(e["seq"].get<std::uint64_t>());
      EXPECT_EQ(kept, step.kept);
      // The reply's last event must be byte for byte the string record returned, so both paths
      // produce the same text.
      ASSERT_FALSE(reply["events"].empty());
      EXPECT_EQ(reply["events"].back().dump(), numbered);
    }
  }
}

// A history that recorded nothing still answers with the same two members, with number zero.
TEST(GameHistoryTest, AnEmptyHistoryAnswersNumberZero) {
  EXPECT_EQ(GameHistory().reply().dump(), R"({"last_seq":0,"events":[]})");
}

class HistoryBridgeTest : public testing::FakeAppTest {
 protected:
  // Each state is wrapped in base::Locked and put into the app's managed state. The test at 122
  // skips this to check the bridge when no history exists.
  void start() {
    FakeAppTest::start();
    shell::manage_state<base::Locked<GameState>>(app(), GameState{});
    shell::manage_state<base::Locked<GameHistory>>(app(), GameHistory{});
  }
};

TEST_F(HistoryBridgeTest, PagesGetNumberedEventsAndTheHistoryAnswersWhatTheyGotSinceTheGameStarted) {
  start();
  // Two games in one run: the GameStart at index 4 must drop the first game's four events from the
  // reply.
  const p::GameEvent events[] = {p::GameStart{1},         p::HeroesOffered{{"H1", "H2"}}, p::HeroPicked{"H1"},
                                 p::GameOver{4},          p::GameStart{2},                p::Anomaly{77},
                                 p::ShopChanged{{"BG_a"}}};
  // Index of the latest GameStart; the reply must list exactly the emitted events from it through
  // i.
  std::size_t game_started_at = 0;
  for (std::size_t i = 0; i < std::size(events); ++i) {
    SCOPED_TRACE(i);
    if (std::holds_alternative<p::GameStart>(events[i])) game_started_at = i;
    forward_game_event(app(), events[i]);
    const auto sent = emitted("qlm://event");
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(json::parse(sent[i])["seq"], i + 1);
    // The event's own fields first, as the parser writes them, then "live" and its number.
    EXPECT_EQ(sent[i].rfind(p::game_event_json(events[i]).substr(0, p::game_event_json(events[i]).size() - 1), 0), 0u);

    // For example at i = 5 (the Anomaly) this is sent[4] and sent[5], numbered 5 and 6.
    json expected_events = json::array();
    for (std::size_t k = game_started_at; k <= i; ++k) expected_events.push_back(json::parse(sent[k]));
    // The history is asked for through window main, as a page would ask for it.
    const json reply = fake_->invoke("main", "get_game_history").value();
    EXPECT_EQ(reply["last_seq"], i + 1);
    EXPECT_EQ(reply["events"], expected_events);
  }
  // Shows the full layout of one message: the parser's fields, then "live", then the number last.
  EXPECT_EQ(emitted("qlm://event")[5], R"({"type":"anomaly","dbf_id":77,"live":true,"seq":6})");
}

TEST_F(HistoryBridgeTest, WithoutAHistoryEventsGoOutUnnumberedAndTheReplyIsEmpty) {
  // Only the base start runs here, so no GameHistory is managed. The event still goes out, just
  // without "seq", and the command gives the empty-history answer.
  FakeAppTest::start();
  forward_game_event(app(), p::Anomaly{5});
  EXPECT_EQ(emitted("qlm://event"), std::vector<std::string>{R"({"type":"anomaly","dbf_id":5,"live":true})"});
  EXPECT_EQ(fake_->invoke("main", "get_game_history").value().dump(), R"({"last_seq":0,"events":[]})");
}

// A page that began the hero-pick layout and then lost its web process cannot end the layout:
// the core ends it, so that frames are saved again; other windows' pages and a page that ends
// outside the layout move nothing.
TEST_F(HistoryBridgeTest, TheHeroPickLayoutEndsWhenWindowMainsPageEnds) {
  fake_->monitors = {{"m", {0, 0}, {1920, 1080}, 1.0}};
  settings::Settings settings;
  settings.frame = settings::Frame{100, 120, 340, 700};
  FakeAppTest::start(settings);
  ASSERT_TRUE(shell::show_window(handle("main")));
  settings::restore_main_frame(app(), handle("main"));
  const struct {
    const char* name;
    bool in_layout;
    const char* label;
    bool ends_layout;
  } cases[] = {
      {"main during the hero pick", true, "main", true},
      {"main outside the hero pick", false, "main", false},
      {"another window during the hero pick", true, "pool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pool window is opened only for the case whose page-end comes from it.
    if (c.label != std::string("main")) {
      ASSERT_TRUE(open_pool_window(app()));
    }
    if (c.in_layout) settings::begin_hero_pick_layout(app(), handle("main"));
    // Main's size before the page ends; the cases that must not touch main compare against it.
    const auto strip_size = window("main").outer_size().value();
    // mark() notes where the fake's call log stands, so calls(from) lists only the calls made
    // after the event.
    const auto from = mark();
    fake_->window_event(c.label, shell::WindowPageEnded{});
    // Frames are saved unless the layout was begun and this page-end did not end it.
    EXPECT_EQ(persisting(), c.ends_layout || !c.in_layout);
    if (c.ends_layout) {
      EXPECT_EQ(window("main").outer_position().value(), (shell::PhysicalPosition{100, 120}));
      EXPECT_EQ(window("main").outer_size().value(), (shell::PhysicalSize{340, 700}));
    } else {
      EXPECT_EQ(calls(from), std::vector<std::string>{});
      EXPECT_EQ(window("main").outer_size().value(), strip_size);
    }
    // Ending the layout here makes each case start outside it.
    settings::end_hero_pick_layout(app(), handle("main"));
  }
}

}  // namespace
}  // namespace qlm_overlay
