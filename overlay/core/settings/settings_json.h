// The settings record and its two JSON forms: the compact reply of get_settings and the indented
// settings.json file, plus the strict reader of that file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Compact JSON of the record, keys in declared order (the reply of get_settings).
std::string serialize_settings(const Settings& settings);
std::string serialize_frame(const Frame& frame);
// The frame object inside settings.json, its members at `indent` + 1 levels of two spaces.
void serialize_frame_pretty(const Frame& frame, int indent, std::string& out);
// The whole text of settings.json; "overlay_token" is null when the store holds the token.
std::string serialize_settings_file(const Settings& settings, bool token_in_store);
// {"token":...,"enabled":...}
std::string serialize_sync_config(const SyncConfig& config);

// Shortest text that reads back to `value`, always with a fraction part or an exponent; null
// for values that are not finite.
std::string format_float(double value);

}  // namespace qlm_overlay::settings
