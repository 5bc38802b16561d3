/*
 * Wraps PCRE2 regular expressions in Pattern and builds the fixed set the Power log parser uses.
 * Each Pattern owns its compiled code, its JIT state and one match-data block made at
 * construction; find reuses that block on every call and copies captured ranges out as views into
 * the subject, so captures stay valid as long as the subject does, not just until the next find.
 * PowerLogPatterns compiles every pattern once when constructed, and a pattern that fails to
 * compile stops the program.
 */
#include "parser/patterns.h"

// Must come before pcre2.h so its generic names map to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <cstdio>
#include <utility>

namespace qlm::parser {

namespace {

pcre2_code* compile(std::string_view text) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // `.` stops only at a line feed, as the lines may still carry "\r\n".
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_UTF and PCRE2_UCP make \w, \d and \s follow Unicode properties; PCRE2_DOLLAR_ENDONLY
  // lets "$" match only at the very end, never before a final line feed.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    // The patterns are constants: a failure here is a programming error.
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "pattern %.*s does not compile at %zu: %s\n",
                 static_cast<int>(text.size()), text.data(), static_cast<size_t>(offset),
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
  return code;
}

}  // namespace

// The match data is sized from the pattern, so its ovector holds every group.
Pattern::Pattern(std::string_view text)
    : code_(compile(text)),
      // Without JIT support the interpreter still gives the same matches.
      jit_(pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0),
      match_data_(pcre2_match_data_create_from_pattern(code_, nullptr)) {}

Pattern::~Pattern() {
  pcre2_match_data_free(match_data_);
  pcre2_code_free(code_);
}

// The moved-from Pattern keeps null pointers, which its destructor hands to the PCRE2 free
// functions; they return at once on null.
Pattern::Pattern(Pattern&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      jit_(other.jit_),
      match_data_(std::exchange(other.match_data_, nullptr)) {}

// Swapping gives this object's old resources to other, which frees them when destroyed.
Pattern& Pattern::operator=(Pattern&& other) noexcept {
  std::swap(code_, other.code_);
  std::swap(jit_, other.jit_);
  std::swap(match_data_, other.match_data_);
  return *this;
}

bool Pattern::find(std::string_view subject, Captures* out, size_t from) const {
  // The caller has validated the line once; checking again per pattern would dominate the cost.
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // pcre2_jit_match does no UTF check, and the interpreter is told to skip it as well.
  const int rc = jit_ ? pcre2_jit_match(code_, data, subject.size(), from, 0, match_data_, nullptr)
                      : pcre2_match(code_, data, subject.size(), from, PCRE2_NO_UTF_CHECK,
                                    match_data_, nullptr);
  if (rc < 0) return false;
  if (out != nullptr) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_);
    const int pairs = static_cast<int>(pcre2_get_ovector_count(match_data_));
    for (int i = 0; i < Captures::kMax; ++i) {
      // Groups at or past rc, or left unset, become empty views, so no capture from an earlier
      // match remains. Example: rc 3 fills groups 0 to 2 and clears the rest.
      if (i < pairs && i < rc && ovector[2 * i] != PCRE2_UNSET) {
        out->group[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
      } else {
        out->group[i] = {};
      }
    }
  }
  return true;
}

// Lazy .*? keeps a match inside its bracket; (\S*) accepts an empty card id where (\S+) demands
// one.
PowerLogPatterns::PowerLogPatterns()
    : create_game_re(R"(GameState\.DebugPrintPower\(\) - CREATE_GAME)"),
      tag_line_re(R"(-\s+tag=([A-Z0-9_]+) value=(\S+))"),
      full_entity_creating_re(R"(FULL_ENTITY - Creating ID=(\d+) CardID=(\S*))"),
      full_entity_updating_re(
          R"(FULL_ENTITY - Updating \[entityName=.*? id=(\d+) zone=(\w+) zonePos=\d+ cardId=(\S*) player=(\d+)\])"),
      show_entity_by_id_re(R"(SHOW_ENTITY - Updating Entity=(\d+) CardID=(\S*))"),
      show_entity_bracketed_re(R"(SHOW_ENTITY - Updating Entity=\[entityName=.*? id=(\d+) .*?\] CardID=(\S*))"),
      change_entity_re(
          R"(CHANGE_ENTITY - Updating Entity=\[entityName=.*? id=(\d+) zone=\w+ zonePos=\d+ cardId=(\S*) player=\d+\] CardID=(\S+))"),
      tag_change_bracketed_re(
          R"(TAG_CHANGE Entity=\[entityName=.*? id=(\d+) zone=(\w+) zonePos=\d+ cardId=(\S*) player=(\d+)\] tag=([A-Z0-9_]+) value=(\S+))"),
      tag_change_by_id_re(R"(TAG_CHANGE Entity=(\d+) tag=([A-Z0-9_]+) value=(\S+))"),
      send_choices_header_re(R"(GameState\.SendChoices\(\) - id=\d+ ChoiceType=(\w+))"),
      chosen_entity_re(R"(m_chosenEntities\[\d+\]=\[entityName=.*? id=(\d+) .*?cardId=(\S*) )"),
      entity_choices_header_re(R"(GameState\.DebugPrintEntityChoices\(\) - id=\d+ .*?ChoiceType=(\w+))"),
      entity_choices_entity_re(
          R"(GameState\.DebugPrintEntityChoices\(\) -\s+Entities\[\d+\]=\[entityName=.*? cardId=(\S*) )"),
      options_header_re(R"(GameState\.DebugPrintOptions\(\) - id=\d+\s*$)"),
      option_line_re(R"(option \d+ type=\w+ mainEntity=\[entityName=.*? cardId=(\S+) player=\d+\])"),
      option_target_re(R"(target \d+ entity=\[entityName=.*? id=(\d+) .*?cardId=(\S+) player=\d+\])") {}

}  // namespace qlm::parser
