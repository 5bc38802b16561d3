// JSON text read with bounds on what it may cost: its size, its depth and, where a reader asks,
// repeated keys. Built on nlohmann's own parser, which parses (and destroys a value) with explicit
// stacks; the depth bound is for what the caller does with the value afterwards, as copying and
// writing a value recurse once per level.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm::base {

// One step from the top value down into a nested one: a key of an object or an index of an array.
struct JsonStep {
  bool in_array = false;
  std::string key;        // in an object
  std::size_t index = 0;  // in an array
};

struct JsonBounds {
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();  // a longer text is refused unread
  std::size_t max_depth = 64;  // arrays and objects nested deeper are refused; nothing deeper is built
  // Repeated keys are refused in the objects this answers true for, given the steps from the top
  // value to the object (none for the top value itself): a reader that skips what it does not know
  // need not refuse it. Elsewhere, and without it, the last value of a repeated key is kept.
  bool (*refuse_repeated_keys_in)(std::span<const JsonStep> place) = nullptr;
};

// Why a text was refused.
struct JsonRefusal {
  enum class Reason { kTooLarge, kTooDeep, kRepeatedKey, kNotJson };
  Reason reason = Reason::kNotJson;
  std::string detail;  // kRepeatedKey: the key; kNotJson: what is wrong, for a log
};

template <class Json>
struct JsonRead {
  std::optional<Json> value;  // none when the text was refused
  JsonRefusal refusal;        // why, when there is no value
  explicit operator bool() const { return value.has_value(); }
};

// Reads one JSON value from `text` within `bounds`. White space (space, tab, line feed, carriage
// return) may surround the value, nothing else: no byte-order mark, no NUL byte, no second value.
// The parse stops at the first fault. `Json` is nlohmann::json or nlohmann::ordered_json.
template <class Json>
JsonRead<Json> read_bounded_json(std::string_view text, const JsonBounds& bounds);

}  // namespace qlm::base
