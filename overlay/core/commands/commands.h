// The command router: the commands the pages invoke, by exact name.
#pragma once

#include "shell/shell.h"

namespace qlm_overlay {

// Answers a call of one of the pages' commands (exactly one reply each) and returns true; returns
// false without replying for any other name.
bool dispatch_command(qlm::shell::CommandCall call);

}  // namespace qlm_overlay
