#include "base/text.h"

#include <emmintrin.h>

#include <algorithm>

namespace qlm::base {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Utf8Char decode_utf8(std::string_view bytes) {
  if (bytes.empty()) return {0xFFFD, 0, false};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t trailing = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t seen = 0;
  while (seen < trailing && 1 + seen < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[1 + seen]);
    if (next < low || next > high) break;
    code_point = (code_point << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++seen;
  }
  // The byte that broke a sequence is not part of it: it starts the next character.
  if (seen < trailing) return {0xFFFD, seen + 1, false};
  return {code_point, trailing + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const auto ascii16 = [](const char* at) {
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) == 0;
  };
  // Almost every log line is ASCII: settle those sixteen bytes at a time, the tail by one
  // overlapping load.
  if (bytes.size() >= 16) {
    while (end - p >= 16 && ascii16(p)) p += 16;
    if (p == end || (end - p < 16 && ascii16(end - 16))) return true;
  }
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const Utf8Char c = decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (!c.valid) return false;
    p += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes.substr(i));
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out.append(kReplacement);
    }
    i += c.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;  // one past the last character that is not white space
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text.substr(i));
    if (!c.valid || !is_white_space(c.code_point)) {
      start = std::min(start, i);
      end = i + c.length;
    }
    i += c.length;
  }
  return start < end ? std::string(text.substr(start, end - start)) : std::string();
}

}  // namespace qlm::base
