#include "settings/settings_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qlm_overlay::settings {

namespace {

// A JSON tree that keeps repeated keys, so the typed readers can refuse them.
struct Node {
  enum class Kind { kNull, kBool, kInt, kUInt, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

Node of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Deeper nesting is refused: no file this program writes or a person edits comes near it, and
// the tree (freed recursively) stays shallow whatever the file holds.
constexpr std::size_t kMaxDepth = 256;

// Builds the tree while the library's (non-recursive) parser reads the text, and stops the parse
// at a repeated key in any object or at nesting past kMaxDepth, before anything deeper is built.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return put(Node{}); }
  bool boolean(bool value) override {
    Node n = of(Node::Kind::kBool);
    n.boolean = value;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t value) override {
    Node n = of(Node::Kind::kInt);
    n.integer = value;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Node n = of(Node::Kind::kUInt);
    n.unsigned_integer = value;
    return put(std::move(n));
  }
  bool number_float(number_float_t value, const string_t&) override {
    Node n = of(Node::Kind::kFloat);
    n.floating = value;
    return put(std::move(n));
  }
  bool string(string_t& value) override {
    Node n = of(Node::Kind::kString);
    n.text = std::move(value);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::kObject); }
  bool key(string_t& value) override {
    Open& open = stack_.back();
    if (!open.keys.insert(value).second) {
      error = "duplicate field `" + value + "`";
      return false;
    }
    open.key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    Node node;
    std::string key;                       // the key whose value comes next, for objects
    std::unordered_set<std::string> keys;  // the keys seen so far, for objects
  };

  bool open(Node::Kind kind) {
    if (stack_.size() == kMaxDepth) {
      error = "nested too deeply";
      return false;
    }
    stack_.push_back({of(kind), {}, {}});
    return true;
  }
  bool put(Node node) {
    if (stack_.empty()) {
      root = std::move(node);
    } else if (Open& open = stack_.back(); open.node.kind == Node::Kind::kObject) {
      open.node.members.emplace_back(std::move(open.key), std::move(node));
    } else {
      open.node.items.push_back(std::move(node));
    }
    return true;
  }
  bool close() {
    Node done = std::move(stack_.back().node);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> stack_;
};

std::optional<Node> parse_tree(std::string_view json, ReadError& error) {
  // The JSON library skips a byte-order mark on its own, and takes a NUL byte for the end of the
  // text; the file format allows neither (a NUL is never valid JSON text, not even in a string).
  if (json.starts_with("\xEF\xBB\xBF")) {
    error.message = "expected value at line 1 column 1";
    return std::nullopt;
  }
  if (json.find('\0') != std::string_view::npos) {
    error.message = "NUL byte in the text";
    return std::nullopt;
  }
  TreeBuilder builder;
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                 nlohmann::json::input_format_t::json, /*strict=*/true)) {
    error.message = builder.error.empty() ? "invalid JSON" : std::move(builder.error);
    return std::nullopt;
  }
  return std::move(builder.root);
}

// Readers return false and set the error text on the first fault.
class Reader {
 public:
  ReadError error;

  bool fail(std::string message) {
    error.message = std::move(message);
    return false;
  }

  template <class Int>
  bool read_integer(const Node& n, const char* field, Int& out) {
    if (n.kind == Node::Kind::kInt && std::in_range<Int>(n.integer)) {
      out = static_cast<Int>(n.integer);
      return true;
    }
    if (n.kind == Node::Kind::kUInt && std::in_range<Int>(n.unsigned_integer)) {
      out = static_cast<Int>(n.unsigned_integer);
      return true;
    }
    return fail(std::string("invalid value for field `") + field + "` of struct Frame");
  }

  bool read_float(const Node& n, const char* field, std::optional<double>& out) {
    switch (n.kind) {
      case Node::Kind::kNull: out.reset(); return true;
      case Node::Kind::kInt: out = static_cast<double>(n.integer); return true;
      case Node::Kind::kUInt: out = static_cast<double>(n.unsigned_integer); return true;
      case Node::Kind::kFloat: out = n.floating; return true;
      default: return fail(std::string("invalid type for field `") + field + "`, expected f64");
    }
  }

  bool read_token(const Node& n, std::optional<std::string>& out) {
    if (n.kind == Node::Kind::kNull) {
      out.reset();
      return true;
    }
    if (n.kind != Node::Kind::kString) return fail("invalid type for `overlay_token`, expected a string");
    out = n.text;
    return true;
  }

  bool read_bool(const Node& n, bool& out) {
    if (n.kind != Node::Kind::kBool) return fail("invalid type for `sync_enabled`, expected a boolean");
    out = n.boolean;
    return true;
  }

  bool read_frame(const Node& n, Frame& out) {
    static constexpr const char* kFields[] = {"x", "y", "w", "h"};
    const Node* values[4] = {};
    if (n.kind == Node::Kind::kArray) {
      if (n.items.size() != 4) return fail("invalid length, expected struct Frame with 4 elements");
      for (int i = 0; i < 4; ++i) values[i] = &n.items[i];
    } else if (n.kind == Node::Kind::kObject) {
      for (const auto& [key, value] : n.members) {
        for (int i = 0; i < 4; ++i) {
          if (key == kFields[i]) values[i] = &value;  // keys are unique: the parse refuses repeats
        }
      }
      for (int i = 0; i < 4; ++i) {
        if (values[i] == nullptr) return fail(std::string("missing field `") + kFields[i] + "`");
      }
    } else {
      return fail("invalid type, expected struct Frame");
    }
    return read_integer(*values[0], "x", out.x) && read_integer(*values[1], "y", out.y) &&
           read_integer(*values[2], "w", out.w) && read_integer(*values[3], "h", out.h);
  }

  bool read_frame_option(const Node& n, std::optional<Frame>& out) {
    if (n.kind == Node::Kind::kNull) {
      out.reset();
      return true;
    }
    Frame frame;
    if (!read_frame(n, frame)) return false;
    out = frame;
    return true;
  }

  bool read_settings(const Node& n, Settings& out) {
    static constexpr const char* kFields[] = {"frame", "opacity", "font_scale", "overlay_token",
                                              "sync_enabled"};
    const Node* values[5] = {};
    if (n.kind == Node::Kind::kArray) {
      if (n.items.size() < 4) return fail("invalid length, expected struct Settings with 5 elements");
      if (n.items.size() > 5) return fail("trailing elements in struct Settings");
      for (size_t i = 0; i < n.items.size(); ++i) values[i] = &n.items[i];
    } else if (n.kind == Node::Kind::kObject) {
      for (const auto& [key, value] : n.members) {
        for (int i = 0; i < 5; ++i) {
          if (key == kFields[i]) values[i] = &value;  // keys are unique: the parse refuses repeats
        }
      }
    } else {
      return fail("invalid type, expected struct Settings");
    }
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
ReadResult<T> read_json(std::string_view json, ReadFn read) {
  ReadResult<T> result;
  const auto tree = parse_tree(json, result.error);
  if (!tree) return result;
  Reader reader;
  T value{};
  if (read(reader, *tree, value)) {
    result.value = std::move(value);
  } else {
    result.error = std::move(reader.error);
  }
  return result;
}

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
  return read_json<Settings>(json, [](Reader& r, const Node& n, Settings& out) { return r.read_settings(n, out); });
}

ReadResult<Frame> deserialize_frame(std::string_view json) {
  return read_json<Frame>(json, [](Reader& r, const Node& n, Frame& out) { return r.read_frame(n, out); });
}

ReadResult<std::optional<Frame>> deserialize_frame_option(std::string_view json) {
  return read_json<std::optional<Frame>>(
      json, [](Reader& r, const Node& n, std::optional<Frame>& out) { return r.read_frame_option(n, out); });
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string serialize_frame(const Frame& f) {
  return "{\"x\":" + std::to_string(f.x) + ",\"y\":" + std::to_string(f.y) +
         ",\"w\":" + std::to_string(f.w) + ",\"h\":" + std::to_string(f.h) + "}";
}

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

std::string serialize_settings(const Settings& s) {
  std::string out = "{\"frame\":";
  out += s.frame ? serialize_frame(*s.frame) : "null";
  out += ",\"opacity\":";
  put_optional_float(s.opacity, out);
  out += ",\"font_scale\":";
  put_optional_float(s.font_scale, out);
  out += ",\"overlay_token\":";
  put_token(s.overlay_token, out);
  out += ",\"sync_enabled\":";
  out += s.sync_enabled ? "true" : "false";
  out += "}";
  return out;
}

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
  put_token(token_in_store ? std::nullopt : s.overlay_token, out);
  out += ",\n  \"sync_enabled\": ";
  out += s.sync_enabled ? "true" : "false";
  out += "\n}";
  return out;
}

std::string serialize_sync_config(const SyncConfig& config) {
  std::string out = "{\"token\":";
  put_token(config.token, out);
  out += ",\"enabled\":";
  out += config.enabled ? "true" : "false";
  out += "}";
  return out;
}

}  // namespace qlm_overlay::settings
