// The application context built from the compiled-in manifest, web UI and icon.
#pragma once

#include <string_view>

#include "shell/result.h"
#include "shell/types.h"

namespace qlm_overlay {

// The context for the shell. The manifest is a constant checked by the tests, so this cannot
// fail in a built program.
qlm::shell::Context build_app_context();

// Reads a manifest text into a context (without the embedded files and icon); an error names the
// first setting that could not be read.
qlm::shell::Result<qlm::shell::Context> parse_manifest(std::string_view manifest);

}  // namespace qlm_overlay
