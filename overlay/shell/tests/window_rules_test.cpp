// The time rules of a window's workarounds: how many reloads a crashing page gets, and how long a
// resize drag may hold the page's window calls, in the pure rules and in the fake shell's drag.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/fake/fake_backend.h"
#include "shell/window_rules.h"

namespace qlm::shell {
namespace {

using namespace std::chrono_literals;

TEST(CrashBudget, ThreeReloadsAMinuteThenTheNextCrashGivesUp) {
  // A step is a crash at `at` seconds and whether it reloads, or (clear) the page loaded afresh.
  struct Step {
    int at = 0;
    bool reloads = false;
    bool clear = false;
  };
  const Step clear{0, false, true};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"three reloads, then the fourth crash gives up", {{0, true}, {1, true}, {2, true}, {3, false}}},
      {"crashes a minute apart always reload", {{0, true}, {61, true}, {122, true}, {183, true}, {244, true}}},
      {"a reload exactly a minute ago still counts", {{0, true}, {1, true}, {2, true}, {60, false}}},
      {"a reload just over a minute ago counts no more", {{0, true}, {1, true}, {2, true}, {61, true}, {61, false}}},
      {"a crash given up takes none of the budget", {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {61, true}}},
      {"a fresh load gives the whole budget back",
       {{0, true}, {1, true}, {2, true}, {3, false}, clear, {4, true}, {5, true}, {6, true}, {7, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashBudget budget;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.clear) {
        budget.clear();
        continue;
      }
      EXPECT_EQ(budget.reload_after_crash(Millis(step.at * 1000)), step.reloads) << "step " << i << " at " << step.at << " s";
    }
  }
}

TEST(ResizeDragWait, EndsWithTheReleaseOrAfterItsBound) {
  struct Case {
    bool down;
    Millis waited;
    DragWait expected;
  } cases[] = {
      {false, 0ms, DragWait::released},  // no button down: answered at once
      {false, 45s, DragWait::released},
      {true, 0ms, DragWait::waiting},
      {true, 29'999ms, DragWait::waiting},
      {true, 30s, DragWait::timed_out},
      {true, 10min, DragWait::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "down " << c.down << ", waited " << c.waited.count() << " ms");
    EXPECT_EQ(resize_drag_wait(c.down, c.waited), c.expected);
  }
}

// The fake shell's drag follows the same rule, on a pointer and a clock the test moves.
TEST(ResizeDragWait, FakeShellAnswersTheDragOnceItsWaitEnds) {
  // Before the drag the button is `down`; then each step moves the clock and may set the button.
  struct Step {
    Millis advance;
    std::optional<bool> button;
  };
  struct Case {
    const char* name;
    bool down;
    std::vector<Step> steps;
    int answered_at;  // the step after which the drag is answered; -1: at once
  } cases[] = {
      {"no button down: at once", false, {{1s, {}}}, -1},
      {"the button let go", true, {{5s, {}}, {0ms, false}}, 1},
      {"no release within the bound", true, {{29'999ms, {}}, {1ms, {}}}, 1},
      {"held past the bound in steps", true, {{10s, {}}, {10s, {}}, {10s, {}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeBackend backend;
    WindowConfig config;
    config.label = "main";
    auto created = backend.create_window(config);
    ASSERT_TRUE(created);
    auto window = std::dynamic_pointer_cast<fake::FakeWindow>(created.value());
    ASSERT_TRUE(window);
    backend.set_button_down(c.down);

    int answers = 0;
    window->start_resize_dragging([&](base::Result<void> r) {
      EXPECT_TRUE(r);
      ++answers;
    });
    EXPECT_EQ(answers, c.answered_at == -1 ? 1 : 0) << "at the start";
    for (int i = 0; i < static_cast<int>(c.steps.size()); ++i) {
      backend.advance_clock(c.steps[i].advance);
      if (c.steps[i].button) backend.set_button_down(*c.steps[i].button);
      EXPECT_EQ(answers, c.answered_at <= i ? 1 : 0) << "after step " << i;
    }
  }
}

TEST(ResizeDragWait, FakeShellAnswersAnEarlierDragAndFailsAsSwitched) {
  fake::FakeBackend backend;
  WindowConfig config;
  config.label = "main";
  auto window = std::dynamic_pointer_cast<fake::FakeWindow>(backend.create_window(config).value());
  backend.set_button_down(true);
  std::vector<std::string> answers;
  auto note = [&answers](const char* which) {
    return [&answers, which](base::Result<void> r) { answers.push_back(std::string(which) + (r ? " ok" : " failed")); };
  };
  window->start_resize_dragging(note("first"));
  window->start_resize_dragging(note("second"));
  EXPECT_EQ(answers, std::vector<std::string>{"first ok"});
  backend.fail("start_resize_dragging main");
  window->start_resize_dragging(note("third"));
  EXPECT_EQ(answers, (std::vector<std::string>{"first ok", "second ok", "third failed"}));
  backend.advance_clock(kLongestResizeDragWait);
  EXPECT_EQ(answers.size(), 3u) << "a failed drag is answered once";
}

}  // namespace
}  // namespace qlm::shell
