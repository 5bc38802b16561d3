#include "shell/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "base/text.h"

namespace qlm::shell {

namespace {

constexpr std::array<std::string_view, 12> kNamedKeys = {
    "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert",
    "Home",  "End",   "PageUp", "PageDown", "Plus"};

}  // namespace

base::Result<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  shortcut.text = std::string(text);
  std::size_t start = 0;
  bool have_key = false;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (part.empty()) return base::Error{"invalid accelerator \"" + std::string(text) + "\": empty part"};
    if (have_key) {
      return base::Error{"invalid accelerator \"" + std::string(text) + "\": the key must come last"};
    }
    std::string name = base::lower(part);
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
      shortcut.ctrl = true;
    } else if (name == "shift") {
      shortcut.shift = true;
    } else if (name == "alt" || name == "option") {
      shortcut.alt = true;
    } else if (name == "super" || name == "cmd" || name == "command" || name == "meta") {
      shortcut.super = true;
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      shortcut.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
      have_key = true;
    } else if (int number = 0; name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
               std::from_chars(name.data() + 1, name.data() + name.size(), number).ptr ==
                   name.data() + name.size() &&
               number >= 1 && number <= 24) {
      // Built by append: "F" + name.substr(1) trips a false -Wrestrict in GCC 12 at -O3.
      shortcut.key = std::string("F").append(name, 1);
      have_key = true;
    } else {
      auto named = std::find_if(kNamedKeys.begin(), kNamedKeys.end(),
                                [&](std::string_view k) { return base::lower(k) == name; });
      if (named == kNamedKeys.end()) {
        return base::Error{"invalid accelerator \"" + std::string(text) + "\": unknown key \"" +
                     std::string(part) + "\""};
      }
      shortcut.key = std::string(*named);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return base::Error{"invalid accelerator \"" + std::string(text) + "\": no key"};
  return shortcut;
}

}  // namespace qlm::shell
