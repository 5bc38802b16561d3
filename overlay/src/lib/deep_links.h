// Deep links of the qlm scheme.
#pragma once

#include <string>

#include "shell/shell.h"

namespace qlm_overlay {

// The deep-link facility's new-URL notification; `payload` is a JSON list of URL texts.
void on_deep_link_event(qlm::shell::App& app, const std::string& payload);

// Handles one link. Never fails.
void handle_deep_link(qlm::shell::App& app, const std::string& url);

}  // namespace qlm_overlay
