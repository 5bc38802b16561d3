// Where a window sits at a size: at its chosen place, or up from it just enough to end on its
// monitor, never above that monitor's top; and monitors' areas in logical pixels.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "shell/placement.h"

namespace qlm::shell {
namespace {

TEST(Placement, AWindowThatWouldPassItsMonitorsBottomSitsUpOnIt) {
  const std::vector<LogicalRect> screen = {{0, 0, 1280, 1024}};
  // Two monitors side by side, the right one shorter and lower; and two stacked.
  const std::vector<LogicalRect> side_by_side = {{0, 0, 1920, 1080}, {1920, 200, 1366, 768}};
  const std::vector<LogicalRect> stacked = {{0, 0, 1280, 1024}, {0, 1024, 1280, 1024}};
  struct Case {
    const char* name;
    std::vector<LogicalRect> monitors;
    LogicalPosition place;
    LogicalSize size;
    LogicalPosition expected;
  } cases[] = {
      {"fits: stays", screen, {60, 400}, {340, 567}, {60, 400}},
      {"ends exactly on the bottom: stays", screen, {60, 457}, {340, 567}, {60, 457}},
      {"grows 247 past the bottom: up by 247", screen, {60, 704}, {340, 567}, {60, 457}},
      {"one pixel past: up by one", screen, {60, 458}, {340, 567}, {60, 457}},
      {"taller than the monitor: its top on the monitor's top", screen, {60, 300}, {340, 1200}, {60, 0}},
      {"already above the bottom limit and too tall: not moved down", screen, {60, 0}, {340, 1100}, {60, 0}},
      {"the right monitor's own bottom", side_by_side, {2000, 700}, {442, 400}, {2000, 568}},
      {"the left monitor's bottom is lower", side_by_side, {1500, 700}, {340, 400}, {1500, 680}},
      {"the middle of the top edge decides: mostly on the right", side_by_side, {1800, 800}, {340, 300}, {1800, 668}},
      {"taller than the right monitor: its top", side_by_side, {2000, 700}, {442, 900}, {2000, 200}},
      {"stacked: the upper one's bottom", stacked, {60, 900}, {340, 300}, {60, 724}},
      {"stacked: on the base::lower one", stacked, {60, 1100}, {340, 300}, {60, 1100}},
      {"top edge on no monitor: stays", screen, {60, 1030}, {340, 300}, {60, 1030}},
      {"above every monitor: stays", screen, {60, -50}, {340, 1200}, {60, -50}},
      {"no monitors: stays", {}, {60, 900}, {340, 567}, {60, 900}},
      // Each size starts from the place: a shorter page sits lower, back at its place once it fits.
      {"shorter, still past the bottom: up less", screen, {60, 704}, {340, 400}, {60, 624}},
      {"short enough: back at its place", screen, {60, 704}, {340, 320}, {60, 704}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_bottom_on_monitor(c.place, c.size, c.monitors), c.expected);
  }
}

TEST(Placement, MonitorsInLogicalPixelsEachWithItsOwnScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(logical_rect({"a", {0, 0}, {3840, 2160}, 2.0}), (LogicalRect{0, 0, 1920, 1080}));
  EXPECT_EQ(logical_rect({"b", {3840, -200}, {2560, 1440}, 1.25}), (LogicalRect{3072, -160, 2048, 1152}));
  for (double unusable : {0.0, -1.0, nan, 1e-310}) {
    EXPECT_EQ(logical_rect({"c", {100, 100}, {800, 600}, unusable}), (LogicalRect{100, 100, 800, 600}));
  }
}

}  // namespace
}  // namespace qlm::shell
