// Small text helpers shared by the parser's sections.
#pragma once

#include <charconv>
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

inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace qlm::parser::text
