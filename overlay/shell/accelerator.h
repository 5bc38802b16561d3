// Accelerator texts such as "CmdOrCtrl+Shift+B".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/types.h"

namespace qlm::shell {

// Parses modifiers (CmdOrCtrl, CommandOrControl, Ctrl, Control, Shift, Alt, Option, Super, Cmd,
// Command, Meta; any case) and one key (a letter, a digit, F1 to F24, or one of named_keys())
// joined by "+". On Linux "CmdOrCtrl" means Ctrl. Fails with a text
// that names the part it could not read.
base::Result<Shortcut> parse_accelerator(std::string_view text);

// A key that parse_accelerator takes by name: as the user writes it (any case) and as the
// shortcut's key holds it, and the X keysym name of that key.
struct NamedKey {
  std::string_view name;
  std::string_view keysym;
};
// Every key taken by name; letters, digits and F1 to F24 are not among them.
std::span<const NamedKey> named_keys();

// The X keysym name of a parsed shortcut's key, as GTK and keybinder read accelerators: "b" for
// "B", "F5" for "F5", "BackSpace" for "Backspace".
std::string keysym_name(std::string_view key);

}  // namespace qlm::shell
