// power_log_events FILE|-: replays a Power.log through one Parser and prints every event's JSON,
// one per line, in order.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "parser/src/lib/parser.h"

namespace {

constexpr char kUtf8Error[] = "stream did not contain valid UTF-8";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: power_log_events FILE|-\n");
    return 2;
  }
  const bool from_stdin = std::strcmp(argv[1], "-") == 0;
  std::FILE* in = from_stdin ? stdin : std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "power_log_events: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }

  qlm::parser::Parser parser;
  size_t printed = 0;
  std::string out;
  const auto feed = [&](std::string_view line) {
    if (!qlm::parser::is_valid_utf8(line)) return false;
    parser.process_line(line);
    const auto& events = parser.events();
    // A game start still waits for the seed that a later line of its opening block may bring.
    size_t ready = events.size();
    if (ready > 0 && std::holds_alternative<qlm::parser::GameStart>(events.back())) --ready;
    for (; printed < ready; ++printed) {
      qlm::parser::serialize_game_event(events[printed], out);
      out.push_back('\n');
    }
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
    return true;
  };

  // Stream the file so memory stays flat however long the log is.
  std::string pending;
  char buffer[1 << 16];
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    std::string_view chunk(buffer, n);
    while (ok) {
      const size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        ok = feed(chunk.substr(0, lf + 1));
      } else {
        pending.append(chunk.substr(0, lf + 1));
        ok = feed(pending);
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  if (ok && std::ferror(in)) {
    std::fprintf(stderr, "power_log_events: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  if (ok && !pending.empty()) ok = feed(pending);  // the file is complete: its last piece is a line
  for (const auto& events = parser.events(); printed < events.size(); ++printed) {
    qlm::parser::serialize_game_event(events[printed], out);
    out.push_back('\n');
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!from_stdin) std::fclose(in);
  if (!ok) {
    std::fprintf(stderr, "%s\n", kUtf8Error);
    return 1;
  }
  return 0;
}
