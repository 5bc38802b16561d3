// Which display backend the program allows GDK, from DISPLAY and whether an X server answers it.
#include <gtest/gtest.h>

#include "shell/display_choice.h"

namespace qlm::shell {
namespace {

TEST(DisplayChoice, X11OnlyWhereAnXDisplayAnswers) {
  struct Case {
    const char* name;
    std::optional<std::string> display;
    bool answers;
    std::optional<std::string> allowed;
    bool asked;  // whether the X server was asked at all
  } cases[] = {
      {"an X session", ":0", true, "x11", true},
      {"a Wayland session with XWayland", ":1", true, "x11", true},
      {"DISPLAY names a server that is gone", ":9", false, std::nullopt, true},
      {"a Wayland session without XWayland", std::nullopt, true, std::nullopt, false},
      {"DISPLAY set but empty", "", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    auto allowed = allowed_display_backends(c.display, [&](const std::string& name) {
      asked.push_back(name);
      return c.answers;
    });
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(asked.empty(), !c.asked);
    if (c.asked) {
      EXPECT_EQ(asked, std::vector<std::string>{*c.display});
    }
  }
}

}  // namespace
}  // namespace qlm::shell
