// The Power.log patterns, compiled once per Parser (PCRE2, UTF + Unicode classes, JIT).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace qlm::parser {

// Capture groups of the last successful match; views into the subject line, valid while it lives.
struct Captures {
  static constexpr int kMax = 7;
  std::array<std::string_view, kMax> group{};
  std::string_view operator[](int i) const { return group[i]; }
};

class Pattern {
 public:
  explicit Pattern(std::string_view text);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Leftmost match in `subject` starting at or after `from`, which must be valid UTF-8 and lie
  // on a character boundary. Fills `out` on a match.
  bool find(std::string_view subject, Captures* out = nullptr, size_t from = 0) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;  // compiled to machine code: matched through the JIT's own fast entry
  pcre2_real_match_data_8* match_data_ = nullptr;  // reused for every match; not thread-safe
};

struct PowerLogPatterns {
  PowerLogPatterns();
  Pattern create_game_re;
  Pattern tag_line_re;
  Pattern full_entity_creating_re;
  Pattern full_entity_updating_re;
  Pattern show_entity_by_id_re;
  Pattern show_entity_bracketed_re;
  Pattern change_entity_re;
  Pattern tag_change_bracketed_re;
  Pattern tag_change_by_id_re;
  Pattern send_choices_header_re;
  Pattern chosen_entity_re;
  Pattern entity_choices_header_re;
  Pattern entity_choices_entity_re;
  Pattern options_header_re;
  Pattern option_line_re;
  Pattern option_target_re;
};

}  // namespace qlm::parser
