// Small text helpers shared by the parser's sections.
#pragma once

#include <emmintrin.h>

#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qlm::parser::text {

inline constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

// Plain decimal: ASCII digits, optionally after one "+" (or one "-" for signed types); the whole
// text must be used and the value must fit.
template <class Int>
std::optional<Int> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  if constexpr (std::is_unsigned_v<Int>) {
    if (s.front() == '-') return std::nullopt;
  }
  Int value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Entity ids and player numbers that do not parse read as 4294967295.
inline std::uint32_t parse_id(std::string_view s) {
  return parse_number<std::uint32_t>(s).value_or(kNoId);
}

// First position of `needle` (not empty) in `haystack` at or after `from`, or npos. The lines
// are short, so an inline 16-byte scan for the first byte beats calling memchr and memmem.
inline size_t find(std::string_view haystack, std::string_view needle, size_t from = 0) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const size_t last = haystack.size() - needle.size();  // last possible start
  const char* const data = haystack.data();
  const auto matches_at = [&](size_t at) {
    return std::memcmp(data + at + 1, needle.data() + 1, needle.size() - 1) == 0;
  };
  const __m128i first = _mm_set1_epi8(needle[0]);
  size_t at = from;
  while (at + 16 <= haystack.size() && at <= last) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), first)));
    while (mask != 0) {
      const size_t hit = at + static_cast<size_t>(__builtin_ctz(mask));
      if (hit > last) return std::string_view::npos;
      if (matches_at(hit)) return hit;
      mask &= mask - 1;
    }
    at += 16;
  }
  for (; at <= last; ++at) {
    if (data[at] == needle[0] && matches_at(at)) return at;
  }
  return std::string_view::npos;
}

// Where the bytes 'T' and 'Y' stand in one line, found in a single pass: the texts that every
// power line is searched for begin with them ("TAG_CHANGE") or hinge on them ("_ENTITY - ").
// Lines too long for the index fall back to plain scans.
class LineScan {
 public:
  explicit LineScan(std::string_view line) : line_(line), indexed_(line.size() <= kMaxLength) {
    if (!indexed_) return;
    const __m128i t = _mm_set1_epi8('T'), y = _mm_set1_epi8('Y');
    const size_t size = line.size();
    // Words are built in registers and stored whole: clearing the arrays first costs more than
    // the scan itself on these short lines.
    for (size_t word = 0; word * 64 < size; ++word) {
      std::uint64_t tw = 0, yw = 0;
      for (size_t at = word * 64; at < word * 64 + 64 && at < size; at += 16) {
        __m128i block;
        unsigned shift = 0;
        if (at + 16 <= size) {
          block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
        } else if (size >= 16) {
          // The tail through one load that ends with the line; bits before `at` are known.
          block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + size - 16));
          shift = static_cast<unsigned>(at - (size - 16));
        } else {
          alignas(16) char tail[16] = {};
          std::memcpy(tail, line.data() + at, size - at);
          block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const unsigned offset = static_cast<unsigned>(at % 64);
        tw |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, t))) >> shift} << offset;
        yw |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, y))) >> shift} << offset;
      }
      t_[word] = tw;
      y_[word] = yw;
    }
  }

  // First position at or after `from` where `needle` stands with its byte `needle[key]` 'T' or
  // 'Y'; npos when there is none.
  size_t find(std::string_view needle, size_t key, size_t from = 0) const {
    if (!indexed_) return text_find(needle, from);
    const std::uint64_t* bits = needle[key] == 'T' ? t_ : y_;
    const size_t words = (line_.size() + 63) / 64;
    for (size_t w = (from + key) / 64; w < words; ++w) {
      std::uint64_t mask = bits[w];
      while (mask != 0) {
        const size_t hit = w * 64 + static_cast<size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        if (hit < from + key) continue;
        const size_t start = hit - key;
        if (start + needle.size() > line_.size()) return std::string_view::npos;
        if (same_head(line_.data() + start, needle.data()) &&
            std::memcmp(line_.data() + start, needle.data(), needle.size()) == 0) {
          return start;
        }
      }
    }
    return std::string_view::npos;
  }

 private:
  static constexpr size_t kMaxLength = 512;
  // The first four bytes, compared as one word: most hits fail there, without a memcmp call.
  // Every needle is at least four bytes long.
  static bool same_head(const char* a, const char* b) {
    std::uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
  }
  size_t text_find(std::string_view needle, size_t from) const;

  std::string_view line_;
  bool indexed_;
  std::uint64_t t_[kMaxLength / 64];  // bit i of word w: line[64 * w + i] == 'T'

  std::uint64_t y_[kMaxLength / 64];
};

inline size_t LineScan::text_find(std::string_view needle, size_t from) const {
  return text::find(line_, needle, from);
}

inline bool contains(std::string_view haystack, std::string_view needle) {
  return find(haystack, needle) != std::string_view::npos;
}

}  // namespace qlm::parser::text
