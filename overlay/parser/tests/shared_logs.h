// Where the real game logs for tests live: $QLM_SHARED_LOGS, the folder beside the repository, or
// the machine's shared copy.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qlm::parser::testing_support {

// The first existing folder; `tried` collects the ones that were not there.
inline std::optional<std::filesystem::path> shared_logs_dir(std::string* tried = nullptr) {
  std::vector<std::filesystem::path> candidates;
  if (const char* env = std::getenv("QLM_SHARED_LOGS"); env != nullptr && *env != '\0') {
    candidates.emplace_back(env);
  }
#ifdef QLM_SHARED_LOGS_DIR
  candidates.emplace_back(QLM_SHARED_LOGS_DIR);
#endif
  candidates.emplace_back("/work/shared/logs");
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    if (tried != nullptr) *tried += " " + dir.string();
  }
  return std::nullopt;
}

}  // namespace qlm::parser::testing_support
