// The command router: the pages' 16 commands.
#pragma once

#include "shell/shell.h"

namespace qlm_overlay {

// Answers the 16 command names (exactly one reply each) and returns true; returns false without
// replying for any other name.
bool dispatch_command(qlm::shell::CommandCall call);

}  // namespace qlm_overlay
