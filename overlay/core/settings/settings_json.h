// The settings record and its JSON forms: the reply values of get_settings and get_sync_config,
// the indented settings.json file and the strict reader of that file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm_overlay::settings {

// Outer frame of window main in logical pixels.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Frame&) const = default;
};

struct Settings {
  std::optional<Frame> frame;
  std::optional<double> opacity;
  std::optional<double> font_scale;
  std::optional<std::string> overlay_token;
  bool sync_enabled = false;
  bool operator==(const Settings&) const = default;
};

struct SyncConfig {
  std::optional<std::string> token;
  bool enabled = false;
  bool operator==(const SyncConfig&) const = default;
};

// A reader error; its text is never shown, it only makes loading fall back to the defaults.
struct ReadError {
  std::string message;
};

template <class T>
struct ReadResult {
  std::optional<T> value;
  ReadError error;
  explicit operator bool() const { return value.has_value(); }
};

// Reads a Settings record from the object or array form; white space may surround the value,
// nothing else may (a byte-order mark included). Any fault is an error for the whole record.
ReadResult<Settings> deserialize_settings(std::string_view json);
// A Frame from {"x","y","w","h"} (any order) or [x, y, w, h].
ReadResult<Frame> deserialize_frame(std::string_view json);
// null gives none; anything else is read by deserialize_frame.
ReadResult<std::optional<Frame>> deserialize_frame_option(std::string_view json);

// The reply of get_settings: the record's keys in declared order, the frame's as "x", "y", "w",
// "h"; a missing value and a value that is not finite are null, and the two scales are always
// floating-point numbers. The token's bytes are as stored: whoever writes the value out as text
// makes it UTF-8.
nlohmann::ordered_json settings_reply(const Settings& settings);
// The reply of get_sync_config: {"token": the token or null, "enabled": the flag}, in this order.
nlohmann::ordered_json sync_config_reply(const SyncConfig& config);

// The frame object inside settings.json, its members at `indent` + 1 levels of two spaces.
void serialize_frame_pretty(const Frame& frame, int indent, std::string& out);
// The whole text of settings.json; "overlay_token" is null when the store holds the token.
std::string serialize_settings_file(const Settings& settings, bool token_in_store);

// Shortest text that reads back to `value`, always with a fraction part or an exponent; null
// for values that are not finite.
std::string format_float(double value);

}  // namespace qlm_overlay::settings
