// The comp the comp window shows, shared by the window and the game snapshot.
#pragma once

#include <optional>
#include <string>

namespace qlm_overlay {

struct ActiveComp {
  std::optional<std::string> slug;
  bool operator==(const ActiveComp&) const = default;
};

}  // namespace qlm_overlay
