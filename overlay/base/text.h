// Small text helpers shared by the shell and the core.
#pragma once

#include <string>
#include <string_view>

namespace qlm::base {

// `text` with every occurrence of `from` replaced by `to`, found left to right; a replacement is
// not searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// `text` with the ASCII letters A to Z lower-cased; every other byte as it is, whatever the locale.
std::string lower(std::string_view text);

// `bytes` as UTF-8: each maximal ill-formed subsequence (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, a code point above U+10FFFF) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qlm::base
