// power_log_events FILE|-: replays a Power.log through one Parser and prints every event's JSON,
// one per line, in order. Lines are read as the follow loop reads them; the file being complete,
// its last piece without a line feed counts as a line.
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "parser/parser.h"
#include "parser/watch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: power_log_events FILE|-\n");
    return 2;
  }
  const std::string_view arg = argv[1];
  qlm::parser::LineReader reader;
  if (const auto error = reader.open(arg == "-" ? "/dev/stdin" : argv[1])) {
    std::fprintf(stderr, "power_log_events: %s: %s\n", argv[1], error->message.c_str());
    return 2;
  }

  qlm::parser::Parser parser;
  size_t printed = 0;
  std::string out;
  const auto print_until = [&](size_t end) {
    for (const auto& events = parser.events(); printed < end; ++printed) {
      qlm::parser::serialize_game_event(events[printed], out);
      out.push_back('\n');
    }
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  const auto feed = [&](std::string_view line) {
    parser.process_line(line);
    // A game start still waits for the seed that a later line of its opening block may bring.
    size_t ready = parser.events().size();
    if (ready > 0 && std::holds_alternative<qlm::parser::GameStart>(parser.events().back())) --ready;
    print_until(ready);
  };

  const auto error = reader.read_lines(feed);
  if (!error) reader.finish(feed);
  print_until(parser.events().size());
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (error) {
    std::fprintf(stderr, "power_log_events: %s: %s\n", argv[1], error->message.c_str());
    return 2;
  }
  return 0;
}
