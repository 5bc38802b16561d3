/*
 * Reads and writes the overlay's settings and window frame as JSON. Each deserialize function runs
 * read_json, which parses the text through read_bounded_json (limits on depth and on repeated
 * keys) and then hands the tree to a Reader method; the first fault becomes the result's error and
 * no value is set. A Settings or Frame is accepted either as an object or as a positional array.
 * Writing goes two ways: the settings file is built by hand as indented text with a fixed key
 * order, and the page's replies are ordered_json objects.
 */
#include "settings/settings_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace qlm_overlay::settings {

namespace {

using Json = nlohmann::json;

using Place = std::span<const qlm::base::JsonStep>;

// A repeated key is an error only among the keys read: the record's own and its frame's, in the
// object form ({"frame": {...}}) or the array form ([{...}, ...]). Whatever a key the reader
// skips holds is not looked into, so a repeat in there costs the user nothing.
bool settings_keys_read_in(Place place) {
  // An empty place is the record's own top level. A place one step deep is read only when it is
  // the frame: element 0 in the array form, or the "frame" key in the object form.
  if (place.empty()) return true;
  return place.size() == 1 && (place[0].in_array ? place[0].index == 0 : place[0].key == "frame");
}
// A lone frame is read from its top-level keys only.
bool frame_keys_read_in(Place place) { return place.empty(); }

// Deeper nesting is refused: no file this program writes or a person edits comes near it.
constexpr qlm::base::JsonBounds kSettingsBounds{.max_depth = 256, .refuse_repeated_keys_in = settings_keys_read_in};
constexpr qlm::base::JsonBounds kFrameBounds{.max_depth = 256, .refuse_repeated_keys_in = frame_keys_read_in};

// Maps the refusal onto the caller's error text and returns nullopt. Every reason other than a
// repeat or excess depth is reported as invalid JSON, with the reader's own detail.
std::optional<Json> parse_tree(std::string_view json, const qlm::base::JsonBounds& bounds, ReadError& error) {
  auto read = qlm::base::read_bounded_json<Json>(json, bounds);
  if (read) return std::move(read.value);
  using Reason = qlm::base::JsonRefusal::Reason;
  switch (read.refusal.reason) {
    case Reason::kRepeatedKey: error.message = "duplicate field `" + read.refusal.detail + "`"; break;
    case Reason::kTooDeep: error.message = "nested too deeply"; break;
    default: error.message = "invalid JSON: " + read.refusal.detail; break;
  }
  return std::nullopt;
}

// Readers return false and set the error text on the first fault.
class Reader {
 public:
  // Set by fail and never cleared: each read method returns false at the first fault, and the &&
  // chains stop there, so this keeps the first fault's text.
  ReadError error;

  bool fail(std::string message) {
    error.message = std::move(message);
    return false;
  }

  template <class Int>
  bool read_integer(const Json& n, const char* field, Int& out) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values. A
    // float such as 1.5 passes neither test and fails. Example: for a 32-bit field, 3000000000
    // fails in_range and is refused rather than wrapped, while -5 passes through the int64 branch.
    if (n.is_number_unsigned() && std::in_range<Int>(n.get<std::uint64_t>())) {
      out = static_cast<Int>(n.get<std::uint64_t>());
      return true;
    }
    if (n.is_number_integer() && !n.is_number_unsigned() && std::in_range<Int>(n.get<std::int64_t>())) {
      out = static_cast<Int>(n.get<std::int64_t>());
      return true;
    }
    return fail(std::string("invalid value for field `") + field + "` of struct Frame");
  }

  // Null clears the value. Any JSON number is accepted, including an integer such as 1, which
  // becomes 1.0.
  bool read_float(const Json& n, const char* field, std::optional<double>& out) {
    if (n.is_null()) {
      out.reset();
      return true;
    }
    if (!n.is_number()) return fail(std::string("invalid type for field `") + field + "`, expected f64");
    out = n.get<double>();
    return true;
  }

  bool read_token(const Json& n, std::optional<std::string>& out) {
    if (n.is_null()) {
      out.reset();
      return true;
    }
    if (!n.is_string()) return fail("invalid type for `overlay_token`, expected a string");
    out = n.get<std::string>();
    return true;
  }

  bool read_bool(const Json& n, bool& out) {
    if (!n.is_boolean()) return fail("invalid type for `sync_enabled`, expected a boolean");
    out = n.get<bool>();
    return true;
  }

  bool read_frame(const Json& n, Frame& out) {
    static constexpr const char* kFields[] = {"x", "y", "w", "h"};
    const Json* values[4] = {};
    if (n.is_array()) {
      // The array form is positional: x, y, w, h, and exactly four of them.
      if (n.size() != 4) return fail("invalid length, expected struct Frame with 4 elements");
      for (int i = 0; i < 4; ++i) values[i] = &n[i];
    } else if (n.is_object()) {
      for (int i = 0; i < 4; ++i) {
        auto it = n.find(kFields[i]);  // keys are unique: the parse refuses repeats
        // Keys other than x, y, w and h are ignored in the object form.
        if (it == n.end()) return fail(std::string("missing field `") + kFields[i] + "`");
        values[i] = &*it;
      }
    } else {
      return fail("invalid type, expected struct Frame");
    }
    return read_integer(*values[0], "x", out.x) && read_integer(*values[1], "y", out.y) &&
           read_integer(*values[2], "w", out.w) && read_integer(*values[3], "h", out.h);
  }

  bool read_frame_option(const Json& n, std::optional<Frame>& out) {
    if (n.is_null()) {
      out.reset();
      return true;
    }
    Frame frame;
    if (!read_frame(n, frame)) return false;
    out = frame;
    return true;
  }

  bool read_settings(const Json& n, Settings& out) {
    static constexpr const char* kFields[] = {"frame", "opacity", "font_scale", "overlay_token",
                                              "sync_enabled"};
    const Json* values[5] = {};
    if (n.is_array()) {
      // Four or five elements are accepted. With four, sync_enabled keeps the value that a
      // default-constructed Settings holds, just as any key missing from the object form does.
      if (n.size() < 4) return fail("invalid length, expected struct Settings with 5 elements");
      if (n.size() > 5) return fail("trailing elements in struct Settings");
      for (std::size_t i = 0; i < n.size(); ++i) values[i] = &n[i];
    } else if (n.is_object()) {
      for (int i = 0; i < 5; ++i) {
        auto it = n.find(kFields[i]);  // keys are unique: the parse refuses repeats
        if (it != n.end()) values[i] = &*it;
      }
    } else {
      return fail("invalid type, expected struct Settings");
    }
    // Filled in separately and moved into out only at the end, so out is left untouched when any
    // field fails.
    Settings s;
    if (values[0] && !read_frame_option(*values[0], s.frame)) return false;
    if (values[1] && !read_float(*values[1], "opacity", s.opacity)) return false;
    if (values[2] && !read_float(*values[2], "font_scale", s.font_scale)) return false;
    if (values[3] && !read_token(*values[3], s.overlay_token)) return false;
    if (values[4] && !read_bool(*values[4], s.sync_enabled)) return false;
    out = std::move(s);
    return true;
  }
};

template <class T, class ReadFn>
ReadResult<T> read_json(std::string_view json, const qlm::base::JsonBounds& bounds, ReadFn read) {
  ReadResult<T> result;
  const auto tree = parse_tree(json, bounds, result.error);
  if (!tree) return result;
  Reader reader;
  // Value-initialised, and copied into the result only when the read succeeds.
  T value{};
  if (read(reader, *tree, value)) {
    result.value = std::move(value);
  } else {
    result.error = std::move(reader.error);
  }
  return result;
}

// Dumps the text compactly as a quoted, escaped JSON string with non-ASCII left as it is; any
// invalid UTF-8 byte is replaced with U+FFFD rather than throwing.
std::string json_string(const std::string& text) {
  // A token from a link may hold any bytes; keep the file valid UTF-8 whatever it holds.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put_optional_float(const std::optional<double>& value, std::string& out) {
  out += value ? format_float(*value) : "null";
}

void put_token(const std::optional<std::string>& token, std::string& out) {
  out += token ? json_string(*token) : "null";
}

}  // namespace

ReadResult<Settings> deserialize_settings(std::string_view json) {
  return read_json<Settings>(json, kSettingsBounds, [](Reader& r, const Json& n, Settings& out) { return r.read_settings(n, out); });
}

ReadResult<Frame> deserialize_frame(std::string_view json) {
  return read_json<Frame>(json, kFrameBounds, [](Reader& r, const Json& n, Frame& out) { return r.read_frame(n, out); });
}

ReadResult<std::optional<Frame>> deserialize_frame_option(std::string_view json) {
  return read_json<std::optional<Frame>>(
      json, kFrameBounds, [](Reader& r, const Json& n, std::optional<Frame>& out) { return r.read_frame_option(n, out); });
}

// Infinity and NaN become null, because JSON has no spelling for them. to_chars gives the shortest
// text that reads back to the same value, and ".0" marks integral values as floats. For example, 2
// becomes "2" and then "2.0", while 1e+20 keeps its exponent and gets no suffix.
std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// indent is a nesting level worth two spaces per level. At level 1, the fields sit at four spaces
// and the closing brace at two, with no trailing newline.
void serialize_frame_pretty(const Frame& f, int indent, std::string& out) {
  const std::string inner(2 * (indent + 1), ' ');
  const std::string outer(2 * indent, ' ');
  out += "{\n";
  out += inner + "\"x\": " + std::to_string(f.x) + ",\n";
  out += inner + "\"y\": " + std::to_string(f.y) + ",\n";
  out += inner + "\"w\": " + std::to_string(f.w) + ",\n";
  out += inner + "\"h\": " + std::to_string(f.h) + "\n";
  out += outer + "}";
}

nlohmann::ordered_json settings_reply(const Settings& s) {
  using Reply = nlohmann::ordered_json;
  // A non-finite value is sent as null, matching what format_float writes to the file.
  auto scale = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? Reply(*v) : Reply(nullptr); };
  Reply reply;
  reply["frame"] = s.frame ? Reply{{"x", s.frame->x}, {"y", s.frame->y}, {"w", s.frame->w}, {"h", s.frame->h}}
                           : Reply(nullptr);
  reply["opacity"] = scale(s.opacity);
  reply["font_scale"] = scale(s.font_scale);
  reply["overlay_token"] = s.overlay_token ? Reply(*s.overlay_token) : Reply(nullptr);
  reply["sync_enabled"] = s.sync_enabled;
  return reply;
}

nlohmann::ordered_json sync_config_reply(const SyncConfig& config) {
  using Reply = nlohmann::ordered_json;
  Reply reply;
  reply["token"] = config.token ? Reply(*config.token) : Reply(nullptr);
  reply["enabled"] = config.enabled;
  return reply;
}

// Writes the object form with the keys in the same order as read_settings' array form, so the file
// reads back through deserialize_settings.
std::string serialize_settings_file(const Settings& s, bool token_in_store) {
  std::string out = "{\n  \"frame\": ";
  if (s.frame) {
    serialize_frame_pretty(*s.frame, 1, out);
  } else {
    out += "null";
  }
  out += ",\n  \"opacity\": ";
  put_optional_float(s.opacity, out);
  out += ",\n  \"font_scale\": ";
  put_optional_float(s.font_scale, out);
  out += ",\n  \"overlay_token\": ";
  // When token_in_store is true, the file holds null in place of the token, so the token is not
  // written to this file.
  put_token(token_in_store ? std::nullopt : s.overlay_token, out);
  out += ",\n  \"sync_enabled\": ";
  out += s.sync_enabled ? "true" : "false";
  out += "\n}";
  return out;
}

}  // namespace qlm_overlay::settings
