// libFuzzer target: any bytes, cut into lines as the follow loop cuts them (each line keeps its
// line feed; a last piece without one is a line too), fed to one Parser. Every event appended is
// serialized, and the JSON must be well-formed UTF-8 without raw control characters, whatever
// bytes came in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "parser/game_event.h"
#include "parser/parser.h"
#include "base/text.h"

namespace {

void check_json(const std::string& json) {
  if (json.size() < 10 || json.compare(0, 9, "{\"type\":\"") != 0 || json.back() != '}') {
    __builtin_trap();
  }
  if (!qlm::base::is_valid_utf8(json)) __builtin_trap();
  for (const char c : json) {
    if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlm::parser::Parser parser;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t serialized = 0;
  std::string json;

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* feed = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    const std::size_t next =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data()) + 1
                        : bytes.size();
    parser.process_line(bytes.substr(pos, next - pos));
    pos = next;

    const auto& events = parser.events();
    if (events.size() < serialized) __builtin_trap();  // the list never shrinks
    for (; serialized < events.size(); ++serialized) {
      json.clear();
      qlm::parser::serialize_game_event(events[serialized], json);
      check_json(json);
    }
  }
  return 0;
}
