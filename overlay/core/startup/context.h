// The application context built from the compiled-in manifest, web UI and icon.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/types.h"

namespace qlm_overlay {

// The context for the shell. The manifest is a constant checked by the tests, so this cannot
// fail in a built program.
qlm::shell::Context build_app_context();

// Reads a manifest text into a context (without the embedded files and icon); an error names the
// first setting that could not be read.
qlm::base::Result<qlm::shell::Context> parse_manifest(std::string_view manifest);

// The manifest's content security policy with the deployment's service put in: "$SERVICE"
// becomes the service's origin as browsers write it (base::Origin::text), or nothing when the
// address has none. Card pictures need no host here: the pages load them through the shell's
// "remote-image" scheme.
std::string fill_content_security_policy(std::string policy, std::string_view service);

}  // namespace qlm_overlay
