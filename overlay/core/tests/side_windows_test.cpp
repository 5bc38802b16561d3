// The comp and pool windows: slug cleaning, placement beside window main, opening, closing and
// the active comp's events, on the fake shell.
#include "windows/side_windows.h"
#include "tests/fake_app.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using Emitted = std::vector<std::pair<std::string, std::string>>;

// Each case shows sanitize_slug keeping only a-z, 0-9 and '-' and dropping, not lowering,
// everything else: "Beast-Synergy_2" loses B, S and the underscore, an all-capital slug comes out
// empty, and the bytes of non-ASCII letters go too.
TEST(SanitizeSlug, KeepsHyphensDigitsAndLowerCaseLetters) {
  struct Case {
    const char* slug;
    const char* cleaned;
  } cases[] = {
      {"Beast-Synergy_2", "east-ynergy2"},
      {"mech-\u00fc", "mech-"},
      {"ABC", ""},
      {"", ""},
      {"undead-0-9-az", "undead-0-9-az"},
      {" a/b?c=d&e#f ", "abcdef"},
      {"\u0430\u0431\u0432-1", "-1"},  // Cyrillic letters are no a-z
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(sanitize_slug(c.slug), c.cleaned);
  }
}

class SideWindowsTest : public testing::FakeAppTest {
 protected:
  // Reads the slug in the app's shared ActiveComp through its Locked wrapper; nullopt means no
  // comp is active.
  std::optional<std::string> active_comp() {
    return shell::get_state<base::Locked<ActiveComp>>(app()).with([](const ActiveComp& comp) { return comp.slug; });
  }
  // Events the fake shell recorded as a name and a JSON payload, so a slug arrives quoted and a
  // cleared comp arrives as null.
  Emitted emitted() { return fake_->emitted(); }
};

// The cases trace one rule: the window goes 12 logical pixels right of main's outer frame, with
// gap and width scaled by main's scale and rounded, and flips to main's left when it would pass
// its monitor's right edge. For "flip to the left", 1500 + 340 + 12 + 360 = 2212 passes 1920, so x
// = 1500 - 12 - 360 = 1128. A window ending exactly on the edge stays right, and the window is
// also kept on its monitor at the left and bottom.
TEST_F(SideWindowsTest, PlacementBesideWindowMain) {
  const std::vector<Monitor> one = {{"m", {0, 0}, {1920, 1080}, 1.0}};
  const std::vector<Monitor> two = {{"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {1920, 0}, {600, 800}, 1.0}};
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    double scale;
    PhysicalPosition main_at;
    PhysicalSize main_size;
    double width;
    PhysicalPosition expected;
  } cases[] = {
      {"room on the right", one, 1.0, {100, 50}, {340, 760}, 360, {452, 50}},
      {"flip to the left", one, 1.0, {1500, 50}, {340, 760}, 360, {1128, 50}},
      {"ending exactly at the edge stays right", one, 1.0, {1208, 50}, {340, 760}, 360, {1560, 50}},
      // Gap 13.5 -> 14, width 340 x 1.125 = 382.5 -> 383: 1414 + 383 = 1797.
      {"scale 1.125, edge at 1797", {{"m", {0, 0}, {1797, 1200}, 1.125}}, 1.125, {1000, 20}, {400, 700}, 340,
       {1414, 20}},
      {"scale 1.125, edge at 1796", {{"m", {0, 0}, {1796, 1200}, 1.125}}, 1.125, {1000, 20}, {400, 700}, 340,
       {603, 20}},
      // 640 high: its bottom on the 800 px monitor.
      {"flip stops at the monitor's left edge", two, 1.0, {1950, 300}, {340, 760}, 360, {1920, 160}},
      {"on the first of two monitors", two, 1.0, {1000, 300}, {340, 760}, 360, {1352, 300}},
      {"on no monitor: right, no flip", one, 1.0, {5000, 50}, {340, 760}, 360, {5352, 50}},
      {"main low on its monitor: lifted to end on it", one, 1.0, {100, 1000}, {340, 760}, 360, {452, 440}},
      {"ending exactly at the bottom stays", one, 1.0, {100, 440}, {340, 760}, 360, {452, 440}},
      // The desktop's scale 2 on every monitor: the 1080p one is 540 logical pixels high, lower
      // than the side window, which takes its height and its top.
      {"a monitor lower than the window, at scale 2",
       {{"4k", {0, 0}, {3840, 2160}, 2.0, true}, {"hd", {3840, 0}, {1920, 1080}, 2.0}},
       2.0,
       {3900, 300},
       {680, 700},
       340,
       {4604, 0}},
      {"unusable scale counts as 1", one, 0.0, {1500, 50}, {340, 760}, 360, {1128, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    let_token_writes_end();
    // Each case gets a new fake backend with its monitors set before start, so nothing from one
    // case reaches the next.
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    fake_->monitors = c.monitors;
    start();
    window("main").set_scale(c.scale);
    window("main").place(c.main_at, c.main_size);
    // width is logical, and the result is a physical outer position.
    EXPECT_EQ(place_side_window(app(), c.width), c.expected);
  }
}

// Opened beside a window main on a monitor lower than the side window: as high as that monitor
// and wholly on it; shown again after its monitor went, back onto the one left.
TEST_F(SideWindowsTest, SideWindowsStayOnTheirMonitor) {
  // Main at x 2600 is on the 1024 x 600 monitor. The pool window is 640 logical pixels high and
  // does not fit there, so it opens at y 0 with the monitor's height, at x 2600 + 340 + 12 = 2952.
  const Monitor big{"qhd", {0, 0}, {2560, 1440}, 1.0, true}, low{"low", {2560, 0}, {1024, 600}, 1.0};
  fake_->monitors = {big, low};
  start();
  window("main").place({2600, 100}, {340, 500});
  ASSERT_TRUE(open_pool_window(app()));
  EXPECT_EQ(window("pool").outer_position().value(), (PhysicalPosition{2952, 0}));
  EXPECT_EQ(window("pool").outer_size().value(), (PhysicalSize{340, 600}));

  // Closing only hides the pool window. The low monitor then goes, so the reopen must bring the
  // window back onto the one monitor left, with its right edge on that monitor's right edge: 2560
  // - 340 = 2220.
  close_overlay_window(app(), handle("pool"));
  fake_->monitors = {big};
  ASSERT_TRUE(open_pool_window(app()));
  EXPECT_TRUE(window("pool").is_visible().value());
  EXPECT_EQ(window("pool").outer_position().value(), (PhysicalPosition{2560 - 340, 0}));
}

// Main is at scale 2. Without main's position or size there is nothing to place against. A failed
// scale read counts as 1, giving the 12-pixel gap. A failed monitor read keeps the window on
// main's right with the scaled 24-pixel gap and no flip.
TEST_F(SideWindowsTest, PlacementWhenWindowMainCannotBeRead) {
  struct Case {
    const char* failing;
    PhysicalPosition main_at;  // 340 x 760 at scale 2
    std::optional<PhysicalPosition> expected;
  } cases[] = {
      {"outer_position main", {100, 50}, std::nullopt},
      {"outer_size main", {100, 50}, std::nullopt},
      {"scale_factor main", {100, 50}, PhysicalPosition{100 + 340 + 12, 50}},        // scale 1.0
      {"current_monitor main", {1500, 50}, PhysicalPosition{1500 + 340 + 24, 50}},  // no flip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    let_token_writes_end();
    fake_ = std::make_shared<shell::fake::FakeBackend>();
    start();
    window("main").set_scale(2.0);
    window("main").place(c.main_at, {340, 760});
    // The failure is armed after main is placed, so only placement's own read of main fails.
    fake_->fail(c.failing);
    EXPECT_EQ(place_side_window(app(), 360), c.expected);
  }
  fake_ = std::make_shared<shell::fake::FakeBackend>();
  // Started with no window configs, so no window main exists.
  start({}, std::vector<shell::WindowConfig>{});
  EXPECT_EQ(place_side_window(app(), 360), std::nullopt);
}

// The active comp is set and announced before any window call. The comp window is created hidden,
// moved beside main to 100 + 340 + 12 = 452, shown last and never focused.
TEST_F(SideWindowsTest, FirstOpenCreatesTheCompWindowBesideMainAndShowsItWithoutFocus) {
  start();
  window("main").place({100, 50}, {340, 760});
  // mark notes the current point in the call log, so calls(from) and called(..., from) see only
  // later calls.
  auto from = mark();
  ASSERT_TRUE(open_comp_window(app(), "Beast-Synergy_2"));
  EXPECT_EQ(active_comp(), "east-ynergy2");
  EXPECT_EQ(emitted(), (Emitted{{"qlm://active-comp", "\"east-ynergy2\""}}));
  auto made = calls(from);
  EXPECT_EQ(made.front(), "emit qlm://active-comp");  // before any window is touched
  EXPECT_TRUE(called("create_window comp", from));
  EXPECT_EQ(made.back(), "show comp");
  EXPECT_FALSE(called("focus comp", from));

  auto& comp = window("comp");
  const auto& config = comp.config();
  EXPECT_EQ(config.url, "index.html?comp=east-ynergy2");
  EXPECT_EQ(config.title, "Quillmoor \u2014 Comp");
  EXPECT_EQ(std::tie(config.width, config.height), std::make_tuple(360.0, 640.0));
  EXPECT_EQ(std::tie(config.min_width, config.min_height), std::make_tuple(std::optional(280.0), std::optional(320.0)));
  EXPECT_EQ(std::tie(config.x, config.y), std::make_tuple(std::optional(48.0), std::optional(48.0)));
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.transparent);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_FALSE(config.shadow);
  EXPECT_TRUE(config.resizable);
  EXPECT_EQ(comp.outer_position().value(), (PhysicalPosition{452, 50}));
  EXPECT_TRUE(comp.is_visible().value());
}

// A later open finds the hidden window and only emits, shows and focuses it, with no create and no
// move. So the window stays where it was put and its URL keeps the first slug, while the new slug
// goes out in the event and the state.
TEST_F(SideWindowsTest, ReopeningTheCompWindowShowsAndFocusesItWhereItIs) {
  start();
  ASSERT_TRUE(open_comp_window(app(), "elementals"));
  window("comp").place({700, 80}, {360, 640});
  close_overlay_window(app(), handle("comp"));
  auto from = mark();
  ASSERT_TRUE(open_comp_window(app(), "undead"));
  EXPECT_EQ(requests(from), (std::vector<std::string>{"emit qlm://active-comp", "show comp", "focus comp"}));
  EXPECT_EQ(window("comp").outer_position().value(), (PhysicalPosition{700, 80}));
  EXPECT_EQ(window("comp").config().url, "index.html?comp=elementals");  // not reloaded
  EXPECT_EQ(active_comp(), "undead");

  // The same slug again is announced again.
  ASSERT_TRUE(open_comp_window(app(), "undead"));
  auto events = emitted();
  ASSERT_GE(events.size(), 2u);
  // The same slug twice is not deduplicated: the last two events are equal.
  EXPECT_EQ(events[events.size() - 1], events[events.size() - 2]);
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"qlm://active-comp", "\"undead\""}));
}

// "ABC_!" cleans to an empty slug and is refused before any platform call, any event or any change
// to the active comp.
TEST_F(SideWindowsTest, RefusedOrFailedOpens) {
  start();
  auto from = mark();
  auto refused = open_comp_window(app(), "ABC_!");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid slug");
  EXPECT_EQ(calls(from), std::vector<std::string>{});
  EXPECT_EQ(active_comp(), std::nullopt);

  // Every later create_window fails, so both the comp open and the pool open below fail at
  // creation.
  fake_->fail("create_window");
  auto failed = open_comp_window(app(), "mech");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to create window comp");
  // Set and announced before the window was tried.
  EXPECT_EQ(active_comp(), "mech");
  EXPECT_EQ(emitted(), (Emitted{{"qlm://active-comp", "\"mech\""}}));

  auto pool = open_pool_window(app());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message, "failed to create window pool");
}

// Main at 1500 leaves no room on the right of the 1920-wide monitor, so the pool window flips
// left: 1500 - 340 - 12 = 1148. Opening it sends no event and leaves the active comp alone.
TEST_F(SideWindowsTest, PoolWindowOpensBesideMainAndLeavesTheActiveCompAlone) {
  fake_->monitors = {{"m", {0, 0}, {1920, 1080}, 1.0}};
  start();
  window("main").place({1500, 50}, {340, 760});
  ASSERT_TRUE(open_pool_window(app()));
  const auto& config = window("pool").config();
  EXPECT_EQ(config.url, "index.html");
  EXPECT_EQ(config.title, "Quillmoor \u2014 Minion pool");
  EXPECT_EQ(std::tie(config.width, config.height), std::make_tuple(340.0, 640.0));
  EXPECT_EQ(std::tie(config.min_width, config.min_height), std::make_tuple(std::optional(280.0), std::optional(320.0)));
  EXPECT_EQ(std::tie(config.x, config.y), std::make_tuple(std::optional(72.0), std::optional(72.0)));
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.transparent && !config.decorations && config.always_on_top && config.skip_taskbar &&
              !config.shadow && config.resizable);
  EXPECT_EQ(window("pool").outer_position().value(), (PhysicalPosition{1500 - 340 - 12, 50}));
  EXPECT_TRUE(window("pool").is_visible().value());
  EXPECT_EQ(emitted(), Emitted{});
  EXPECT_EQ(active_comp(), std::nullopt);

  close_overlay_window(app(), handle("pool"));
  auto from = mark();
  ASSERT_TRUE(open_pool_window(app()));
  // Reopening the hidden pool window only shows and focuses it.
  EXPECT_EQ(requests(from), (std::vector<std::string>{"show pool", "focus pool"}));
}

// With no window main, the comp window keeps its configured 48, 48. called with no mark searches
// the whole log.
TEST_F(SideWindowsTest, NewWindowStaysAtItsInitialPlaceWithoutWindowMain) {
  start({}, std::vector<shell::WindowConfig>{});
  ASSERT_TRUE(open_comp_window(app(), "beasts"));
  EXPECT_FALSE(called("set_position comp"));
  EXPECT_EQ(window("comp").outer_position().value(), (PhysicalPosition{48, 48}));
}

// Closing hides only the window it is given. Only the comp window's close clears the active comp
// and announces null, and that window stays in the app to be shown again.
TEST_F(SideWindowsTest, CloseHidesTheCallerAndOnlyTheCompWindowClearsTheActiveComp) {
  start();
  ASSERT_TRUE(open_comp_window(app(), "pirates"));
  ASSERT_TRUE(open_pool_window(app()));
  ASSERT_TRUE(shell::show_window(handle("main")));

  auto before = emitted().size();
  close_overlay_window(app(), handle("pool"));
  EXPECT_FALSE(window("pool").is_visible().value());
  EXPECT_EQ(emitted().size(), before);
  EXPECT_EQ(active_comp(), "pirates");

  close_overlay_window(app(), handle("main"));
  EXPECT_FALSE(window("main").is_visible().value());
  EXPECT_EQ(active_comp(), "pirates");

  close_overlay_window(app(), handle("comp"));
  EXPECT_FALSE(window("comp").is_visible().value());
  EXPECT_EQ(active_comp(), std::nullopt);
  EXPECT_EQ(emitted().back(), (std::pair<std::string, std::string>{"qlm://active-comp", "null"}));
  EXPECT_TRUE(shell::get_window(app(), "comp"));  // hidden, not destroyed
}

}  // namespace
}  // namespace qlm_overlay
