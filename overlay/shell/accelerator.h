// Accelerator texts such as "CmdOrCtrl+Shift+B".
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/types.h"

namespace qlm::shell {

// Parses modifiers (CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Option, Super, Cmd,
// Command, Meta; any case) and one key (a letter, a digit, F1 to F24, or a named key such as
// Space, Enter, Tab, Escape) joined by "+". On Linux "CmdOrCtrl" means Ctrl. Fails with a text
// that names the part it could not read.
base::Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace qlm::shell
