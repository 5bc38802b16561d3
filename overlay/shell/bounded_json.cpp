#include "shell/bounded_json.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace qlm::shell {

namespace {

// nlohmann's own tree builder, with the depth and the keys of every open object checked on the
// way: returning false stops the parse before anything past the fault is built.
template <class Json>
class BoundedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  BoundedBuilder(Json& result, const JsonBounds& bounds) : tree_(result, /*allow_exceptions=*/false), bounds_(bounds) {}

  std::optional<JsonRefusal> refusal;

  bool null() { return tree_.null(); }
  bool boolean(bool value) { return tree_.boolean(value); }
  bool number_integer(number_integer_t value) { return tree_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return tree_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return tree_.number_float(value, text); }
  bool string(string_t& value) { return tree_.string(value); }
  bool binary(binary_t& value) { return tree_.binary(value); }

  bool start_object(std::size_t size) {
    if (!enter()) return false;
    if (bounds_.refuse_repeated_keys) keys_.emplace_back();
    return tree_.start_object(size);
  }
  bool key(string_t& value) {
    if (bounds_.refuse_repeated_keys && !keys_.back().insert(value).second) {
      refusal = JsonRefusal{JsonRefusal::Reason::kRepeatedKey, value};
      return false;
    }
    return tree_.key(value);
  }
  bool end_object() {
    --depth_;
    if (bounds_.refuse_repeated_keys) keys_.pop_back();
    return tree_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && tree_.start_array(size); }
  bool end_array() {
    --depth_;
    return tree_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    refusal = JsonRefusal{JsonRefusal::Reason::kNotJson, error.what()};
    return tree_.parse_error(position, token, error);
  }

 private:
  bool enter() {
    if (++depth_ <= bounds_.max_depth) return true;
    refusal = JsonRefusal{JsonRefusal::Reason::kTooDeep, ""};
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  const JsonBounds& bounds_;
  std::size_t depth_ = 0;  // arrays and objects open now
  // The keys seen so far in each open object, innermost last; kept only to refuse repeats.
  std::vector<std::unordered_set<string_t>> keys_;
};

}  // namespace

template <class Json>
JsonRead<Json> read_bounded_json(std::string_view text, const JsonBounds& bounds) {
  JsonRead<Json> read;
  const auto refuse = [&read](JsonRefusal::Reason reason, std::string detail) {
    read.refusal = JsonRefusal{reason, std::move(detail)};
    return std::move(read);
  };
  if (text.size() > bounds.max_bytes) return refuse(JsonRefusal::Reason::kTooLarge, "");
  // The parser skips a byte-order mark on its own and takes a NUL byte for the end of the text;
  // neither belongs in a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return refuse(JsonRefusal::Reason::kNotJson, "a byte-order mark");
  if (text.find('\0') != std::string_view::npos) return refuse(JsonRefusal::Reason::kNotJson, "a NUL byte");
  Json value;
  BoundedBuilder<Json> builder(value, bounds);
  if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    read.refusal = builder.refusal.value_or(JsonRefusal{JsonRefusal::Reason::kNotJson, "invalid JSON"});
    return read;
  }
  read.value = std::move(value);
  return read;
}

template JsonRead<nlohmann::json> read_bounded_json(std::string_view, const JsonBounds&);
template JsonRead<nlohmann::ordered_json> read_bounded_json(std::string_view, const JsonBounds&);

}  // namespace qlm::shell
