#include "base/bounded_json.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace qlm::base {

namespace {

// nlohmann's own tree builder, with the depth and the keys of the open objects checked on the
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

  bool null() { return value() && tree_.null(); }
  bool boolean(bool v) { return value() && tree_.boolean(v); }
  bool number_integer(number_integer_t v) { return value() && tree_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value() && tree_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& text) { return value() && tree_.number_float(v, text); }
  bool string(string_t& v) { return value() && tree_.string(v); }
  bool binary(binary_t& v) { return value() && tree_.binary(v); }

  bool start_object(std::size_t size) {
    if (!value() || !enter()) return false;
    const bool checked = tracks_place() && bounds_.refuse_repeated_keys_in(place_);
    objects_.push_back(checked ? std::optional<std::unordered_set<string_t>>(std::in_place) : std::nullopt);
    if (tracks_place()) place_.push_back(JsonStep{});
    return tree_.start_object(size);
  }
  bool key(string_t& k) {
    auto& keys = objects_.back();
    if (keys && !keys->insert(k).second) {
      refusal = JsonRefusal{JsonRefusal::Reason::kRepeatedKey, k};
      return false;
    }
    if (tracks_place()) place_.back().key = k;
    return tree_.key(k);
  }
  bool end_object() {
    objects_.pop_back();
    leave();
    return tree_.end_object();
  }
  bool start_array(std::size_t size) {
    if (!value() || !enter()) return false;
    if (tracks_place()) place_.push_back(JsonStep{.in_array = true, .key = {}, .index = kNoElementYet});
    return tree_.start_array(size);
  }
  bool end_array() {
    leave();
    return tree_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    refusal = JsonRefusal{JsonRefusal::Reason::kNotJson, error.what()};
    return tree_.parse_error(position, token, error);
  }

 private:
  static constexpr std::size_t kNoElementYet = static_cast<std::size_t>(-1);

  bool tracks_place() const { return bounds_.refuse_repeated_keys_in != nullptr; }

  // Every value, containers included, takes the next index when it stands in an array.
  bool value() {
    if (tracks_place() && !place_.empty() && place_.back().in_array) ++place_.back().index;
    return true;
  }
  bool enter() {
    if (++depth_ <= bounds_.max_depth) return true;
    refusal = JsonRefusal{JsonRefusal::Reason::kTooDeep, ""};
    return false;
  }
  void leave() {
    --depth_;
    if (tracks_place()) place_.pop_back();
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  const JsonBounds& bounds_;
  std::size_t depth_ = 0;  // arrays and objects open now
  // Each open object, innermost last: the keys seen so far where repeats are refused, else none.
  std::vector<std::optional<std::unordered_set<string_t>>> objects_;
  // Where the next value stands, one step per open array or object; kept only for
  // refuse_repeated_keys_in.
  std::vector<JsonStep> place_;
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

}  // namespace qlm::base
