/*
 * Turns accelerator text such as "Ctrl+Shift+B" into a Shortcut by reading its '+'-separated
 * parts, and maps a parsed key back to the X keysym name. parse_accelerator stores letters and
 * digits uppercased, function keys as "F<n>" and named keys in the spelling of kNamedKeys.
 * keysym_name undoes exactly those forms: it lowercases one character, looks up named keys in the
 * same table and passes function keys through. A key added to kNamedKeys is therefore both
 * accepted by the parser and translated for GTK and keybinder.
 */
#include "shell/accelerator.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <charconv>
#include <string>

#include "base/text.h"

namespace qlm::shell {

namespace {

// The names a user writes, and the X keysym names GDK and keybinder know them by.
constexpr NamedKey kNamedKeys[] = {
    {"Space", "space"},   {"Enter", "Return"},  {"Tab", "Tab"},       {"Escape", "Escape"},
    {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
    {"End", "End"},       {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Plus", "plus"}};

}  // namespace

std::span<const NamedKey> named_keys() { return kNamedKeys; }

std::string keysym_name(std::string_view key) {
  // A one-character key is a letter or digit as the parser stored it; its keysym is the lowercase
  // form, so "B" gives "b" and "7" stays "7".
  if (key.size() == 1) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  for (const auto& named : kNamedKeys) {
    if (named.name == key) return std::string(named.keysym);
  }
  return std::string(key);  // F1 to F24 are keysym names already
}

base::Result<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  shortcut.text = std::string(text);
  std::size_t start = 0;
  bool have_key = false;
  // Each pass reads one part; "Ctrl+B" is read as "Ctrl" and then "B", and the loop ends on the
  // part with no '+' after it.
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    // A leading, trailing or doubled '+' gives an empty part, so "Ctrl++" fails and the plus key
    // can only be written as "Plus".
    if (part.empty()) return base::Error{"invalid accelerator \"" + std::string(text) + "\": empty part"};
    // Only the last part may be the key: "B+Ctrl" fails when "Ctrl" is read.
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
      // Named keys match in any case and are stored in the table's spelling, so "pageup" becomes
      // "PageUp", which keysym_name maps to "Page_Up".
      auto named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                [&](const NamedKey& k) { return base::lower(k.name) == name; });
      if (named == std::end(kNamedKeys)) {
        return base::Error{"invalid accelerator \"" + std::string(text) + "\": unknown key \"" +
                     std::string(part) + "\""};
      }
      shortcut.key = std::string(named->name);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", leave have_key false.
  if (!have_key) return base::Error{"invalid accelerator \"" + std::string(text) + "\": no key"};
  return shortcut;
}

}  // namespace qlm::shell
