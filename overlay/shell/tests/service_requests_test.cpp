#include "shell/service_requests.h"

#include <gtest/gtest.h>

namespace qlm::shell {
namespace {

TEST(ServiceTarget, TakesWhatFollowsTheServicePathWithItsQuery) {
  struct Case {
    const char* name;
    const char* uri;
    std::optional<std::string> target;
  } cases[] = {
      {"a path with a query", "quillmoor://localhost/service/api/v1/lobby?cards=A%2CB", "/api/v1/lobby?cards=A%2CB"},
      {"an empty query is kept", "quillmoor://localhost/service/api/v1/comps/a%20b?", "/api/v1/comps/a%20b?"},
      {"a path without a query", "quillmoor://localhost/service/api/v1/matches", "/api/v1/matches"},
      {"dot segments are resolved first", "quillmoor://localhost/service/api/../api/v1/matches", "/api/v1/matches"},
      {"no way out of the service path", "quillmoor://localhost/service/../index.html", std::nullopt},
      {"a page of the application", "quillmoor://localhost/index.html", std::nullopt},
      {"a file named like the path", "quillmoor://localhost/service.html", std::nullopt},
      {"the service path alone", "quillmoor://localhost/service", std::nullopt},
      {"not an address", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service_target(c.uri), c.target);
  }
}

}  // namespace
}  // namespace qlm::shell
