/*
 * Keeps the current game's events as numbered JSON texts. record splices a "seq" member into each
 * event's object text, empties the deque on a game start, and trims the oldest entries past the
 * cap. reply parses the kept texts back into an array beside the last number given, so numbering
 * never restarts while the object lives.
 */
#include "events/history.h"

namespace qlm_overlay {

using json = nlohmann::ordered_json;

std::string append_json_member(const std::string& object_json, std::string_view key, std::string_view value_json) {
  const auto close = object_json.rfind('}');
  if (close == std::string::npos) return object_json;
  // Looks at the last non-blank character before the closing brace so that "{}" or "{ }" get no
  // comma; for {"a":1} it finds '1', and appending seq 7 gives {"a":1,"seq":7}.
  const auto last = object_json.find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
  const bool empty_object = close == 0 || last == std::string::npos || object_json[last] == '{';
  std::string out = object_json.substr(0, close);
  if (!empty_object) out += ',';
  out += '"';
  out += key;
  out += "\":";
  out += value_json;
  out += '}';
  return out;
}

std::string GameHistory::record(const std::string& event_json, bool starts_game) {
  if (starts_game) events_.clear();
  // Pre-increment makes the first event 1 while last_seq_ reads 0 before it; the counter survives
  // game starts and cap trims.
  std::string numbered = append_json_member(event_json, "seq", std::to_string(++last_seq_));
  events_.push_back(numbered);
  while (events_.size() > cap_) events_.pop_front();
  return numbered;
}

json GameHistory::reply() const {
  json events = json::array();
  for (const auto& text : events_) {
    // Kept as sent; a text that does not read back (never the parser's) is left out, not guessed at.
    json event = json::parse(text, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  json out = json::object();
  out["last_seq"] = last_seq_;
  out["events"] = std::move(events);
  return out;
}

}  // namespace qlm_overlay
