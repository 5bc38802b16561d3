// The current game's events as the pages got them, so that a page loaded in the middle of a game
// (after a reload, or after its web process ended) can fold the game again from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm_overlay {

// A game sends a few hundred events; a log that never starts a game again must not grow the
// history without end, so past this many the oldest are dropped.
inline constexpr std::size_t kGameHistoryCap = 50'000;

class GameHistory {
 public:
  explicit GameHistory(std::size_t cap = kGameHistoryCap) : cap_(cap == 0 ? 1 : cap) {}

  // Gives the event (its JSON object, as the pages are to get it) the next number, appended as
  // "seq", keeps the numbered text and returns it. A game start first forgets every event kept.
  std::string record(const std::string& event_json, bool starts_game);

  // {"last_seq":N,"events":[...]}: the events kept, oldest first, and the number of the last event
  // numbered so far (0 before the first), also when a cap or a game start dropped it.
  nlohmann::ordered_json reply() const;

 private:
  std::size_t cap_;
  std::uint64_t last_seq_ = 0;
  std::deque<std::string> events_;
};

// `object_json` (a JSON object's text) with `"key":value_json` added as its last member.
std::string append_json_member(const std::string& object_json, std::string_view key, std::string_view value_json);

}  // namespace qlm_overlay
