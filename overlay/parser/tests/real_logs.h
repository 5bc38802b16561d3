// Where the real game logs for tests live: the build unpacks them from tests/logs.
#pragma once

#include <filesystem>

namespace qlm::parser::testing_support {

inline std::filesystem::path real_logs_dir() { return QLM_REAL_LOGS_DIR; }

}  // namespace qlm::parser::testing_support
