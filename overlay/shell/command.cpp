// The command channel: one reply per call, and named arguments decoded by type.
#include <cmath>
#include <cstdint>
#include <string>

#include "shell/shell.h"

namespace qlm::shell {

using json = nlohmann::ordered_json;

// A responder destroyed while it still holds its send function answers with an error, so a call
// whose handler drops it without replying still gets exactly one reply.
Responder::~Responder() {
  if (send_) send_(base::Error{"command dropped without a reply"});
}

// The send function is swapped out under the lock, leaving send_ empty. A second reply then
// returns false, and the destructor sends nothing. The send itself runs after the lock is
// released.
bool Responder::reply(const base::Result<json>& result) {
  Send send;
  {
    base::MutexLock lock(mutex_);
    if (!send_) return false;
    send.swap(send_);
  }
  send(result);
  return true;
}

// With no responder the result is dropped. A second answer is discarded silently, because reply's
// false is ignored.
void respond_command(const CommandCall& call, const base::Result<json>& result) {
  if (call.responder) call.responder->reply(result);
}

namespace {

// The reader's description of a value, as in `invalid type: string "x", expected u32`.
std::string describe(const json& value) {
  // A string is shown with its quotes, as `string "x"`; arrays and objects are named without their
  // content.
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

// For example, decoding 5 as a boolean gives "invalid type: integer `5`, expected a boolean".
std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Only the specializations below are defined, so a type without one has no decoder.
template <class T>
base::Result<T> decode(const json& value);

template <>
base::Result<std::string> decode<std::string>(const json& value) {
  if (!value.is_string()) return base::Error{invalid_type(value, "a string")};
  return value.get<std::string>();
}
template <>
base::Result<bool> decode<bool>(const json& value) {
  if (!value.is_boolean()) return base::Error{invalid_type(value, "a boolean")};
  return value.get<bool>();
}
template <>
base::Result<double> decode<double>(const json& value) {
  // Accepts integers as well as floats, converting them to double.
  if (!value.is_number()) return base::Error{invalid_type(value, "f64")};
  return value.get<double>();
}
template <>
base::Result<std::uint32_t> decode<std::uint32_t>(const json& value) {
  // For example, 4294967296 gives "invalid value: integer `4294967296`, expected u32". A float
  // such as 3.0 fails as "floating point `3.0`, expected u32".
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > UINT32_MAX) return base::Error{"invalid value: integer `" + value.dump() + "`, expected u32"};
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    // Signed storage holds a whole number too: "-0" read from text, or a value built in code.
    auto n = value.get<std::int64_t>();
    if (n < 0 || n > std::int64_t{UINT32_MAX}) {
      return base::Error{"invalid value: integer `" + value.dump() + "`, expected u32"};
    }
    return static_cast<std::uint32_t>(n);
  }
  return base::Error{invalid_type(value, "u32")};
}
template <>
base::Result<std::optional<std::string>> decode<std::optional<std::string>>(const json& value) {
  // Null gives none, as a missing key does in read_command_arg.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return base::Error{invalid_type(value, "a string or null")};
  return std::optional<std::string>(value.get<std::string>());
}

}  // namespace

// Every failure is prefixed "invalid args `<arg>` for command `<name>`: ", followed by the detail.
template <class T>
base::Result<T> read_command_arg(const CommandCall& call, std::string_view arg) {
  auto fail = [&](const std::string& detail) -> base::Result<T> {
    return base::Error{"invalid args `" + std::string(arg) + "` for command `" + call.name + "`: " + detail};
  };
  // A bytes payload carries no named keys, so every named read fails on it.
  if (const auto* bytes = std::get_if<std::string>(&call.args)) {
    (void)bytes;
    return fail("command " + call.name + " expected a value for key " + std::string(arg) +
                " but the IPC call used a bytes payload");
  }
  const json& args = std::get<json>(call.args);
  const json* value = nullptr;
  // Args that are not an object, such as an array or null, count as missing every key.
  if (args.is_object()) {
    auto it = args.find(arg);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    // Only the optional string accepts a missing key. For example, reading "b" as a string from
    // {"a":1} in command x fails with "command x missing required key b".
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return std::optional<std::string>();
    return fail("command " + call.name + " missing required key " + std::string(arg));
  }
  auto decoded = decode<T>(*value);
  if (!decoded) return fail(decoded.error().message);
  return decoded;
}

// The template body lives only in this file, so these five types are the only ones callers can
// read.
template base::Result<std::string> read_command_arg<std::string>(const CommandCall&, std::string_view);
template base::Result<bool> read_command_arg<bool>(const CommandCall&, std::string_view);
template base::Result<double> read_command_arg<double>(const CommandCall&, std::string_view);
template base::Result<std::uint32_t> read_command_arg<std::uint32_t>(const CommandCall&, std::string_view);
template base::Result<std::optional<std::string>> read_command_arg<std::optional<std::string>>(
    const CommandCall&, std::string_view);

}  // namespace qlm::shell
