/*
 * Turns the follow loop's polls into the log state the user is shown, and renders that state as
 * JSON. observe_poll folds each poll into LogState and reports whether the derived kind or the
 * followed file changed. log_state_kind ranks a stop above a followed file, and a followed file
 * above the folder check. log_state_json writes every field, null where there is no value.
 */
#include "events/log_state.h"

namespace qlm_overlay {

const char* log_state_kind(const LogState& state) {
  if (state.stopped) return "stopped";
  if (state.power_log) return "following";
  return state.logs_dir_exists ? "no_log_yet" : "no_game_folder";
}

bool observe_poll(LogState& state, const qlm::parser::Following& following, std::int64_t now_ms,
                  const std::function<bool()>& logs_dir_exists) {
  const std::string kind_before = log_state_kind(state);
  bool changed = false;
  if (following.power_log != state.power_log) {
    state.power_log = following.power_log;
    state.read_to = following.read_to;
    // A newly followed file counts as grown now; losing the file clears the time.
    state.grew_at_ms = following.power_log ? std::optional<std::int64_t>(now_ms) : std::nullopt;
    changed = true;
  } else if (following.power_log && following.read_to != state.read_to) {
    state.read_to = following.read_to;
    state.grew_at_ms = now_ms;
  }
  // With a file followed, the last known folder answer is kept untouched; e.g. a Logs folder
  // created while waiting turns "no_game_folder" into "no_log_yet", and the kind comparison below
  // returns true.
  if (!state.power_log) state.logs_dir_exists = logs_dir_exists();
  return changed || kind_before != log_state_kind(state);
}

nlohmann::ordered_json log_state_json(const LogState& state) {
  using Outcome = qlm::parser::LogConfigResult::Outcome;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  std::optional<std::string> config, config_file, config_reason;
  if (state.log_config) {
    const auto& result = *state.log_config;
    // Only these two outcomes produce text, so for any other outcome log_config, log_config_file
    // and log_config_reason all stay null; a reason is given only when the file was left alone.
    if (result.outcome == Outcome::kSwitchedOn) config = "switched_on";
    if (result.outcome == Outcome::kLeftAlone) {
      config = "left_alone";
      config_reason = result.reason;
    }
    if (config) config_file = result.file.string();
  }
  nlohmann::ordered_json json;
  json["kind"] = log_state_kind(state);
  json["logs_dir"] = state.logs_dir.string();
  json["power_log"] = text_or_null(state.power_log ? std::optional<std::string>(state.power_log->string())
                                                  : std::nullopt);
  json["grew_at"] = state.grew_at_ms ? nlohmann::ordered_json(*state.grew_at_ms) : nlohmann::ordered_json(nullptr);
  json["log_config"] = text_or_null(config);
  json["log_config_file"] = text_or_null(config_file);
  json["log_config_reason"] = text_or_null(config_reason);
  // Non-null exactly when the kind is "stopped", since stopped is checked first.
  json["error"] = text_or_null(state.stopped);
  return json;
}

}  // namespace qlm_overlay
