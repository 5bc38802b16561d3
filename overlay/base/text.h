// Text helpers shared by every layer: ASCII case, replacement, and one strict UTF-8 reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qlm::base {

// `text` with every occurrence of `from` replaced by `to`, found left to right; a replacement is
// not searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// `text` with the ASCII letters A to Z lower-cased; every other byte as it is, whatever the locale.
std::string lower(std::string_view text);

// One character read from the front of UTF-8 bytes.
struct Utf8Char {
  char32_t code_point = 0;  // U+FFFD when not `valid`
  std::size_t length = 0;   // bytes taken; at least 1 for bytes that are not empty
  bool valid = false;
};

// The character that `bytes` starts with; a zero length for empty bytes. Only well-formed
// UTF-8 is valid: no overlong form, no surrogate, nothing above U+10FFFF. Anything else is
// one invalid piece as long as its maximal ill-formed subsequence (a stray continuation byte or
// a byte that leads nothing is one byte; a sequence cut short or broken is the bytes up to the
// one that broke it).
Utf8Char decode_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (decode_utf8's rule throughout).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8: each maximal ill-formed subsequence (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, a code point above U+10FFFF) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without the White_Space characters at either end; a byte sequence that is not UTF-8
// is never white space and stays as it is.
std::string trim_white_space(std::string_view text);

}  // namespace qlm::base
