// Deep links of the qlm scheme: "qlm://connect?token=..." hands the program the overlay token.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "base/url.h"

namespace qlm_overlay {

inline constexpr std::string_view kConnectedEvent = "qlm://connected";
// Sent with the prompt's JSON (link_prompt_json) whenever the question to the user changes.
inline constexpr std::string_view kLinkPromptEvent = "qlm://link-prompt";

// Far above any list of links a desktop hands over; a longer notification is not read.
inline constexpr std::size_t kMaxDeepLinkPayloadBytes = 1 << 20;

// What a link asks of the user before anything is stored: whether to connect this overlay to the
// account of a token other than the stored one, or that the link's token is invalid.
enum class LinkPromptKind { kNone, kReplace, kInvalid };

// The question open in the overlay; registered once at set-up as base::Locked<LinkPrompt>.
struct LinkPrompt {
  LinkPromptKind kind = LinkPromptKind::kNone;
  std::string token;  // the link's token while kind is kReplace; else empty
};

// What pages see of a prompt: "replace", "invalid" or null.
nlohmann::ordered_json link_prompt_json(LinkPromptKind kind);

// The deep-link facility's new-URL notification. `payload` is a JSON list of URL texts; a
// payload that is no such list (not JSON, longer than kMaxDeepLinkPayloadBytes, any other value,
// a list with anything but texts in it), or that holds one text that is no URL, is ignored whole.
// Otherwise handle_deep_links with the list.
void on_deep_link_event(qlm::shell::App& app, const std::string& payload);

// Links that arrive together: only the last one that carries a token is handled (each would
// replace what the one before it did), so a list of any length costs one store at most.
void handle_deep_links(qlm::shell::App& app, const std::vector<qlm::base::Url>& urls);

// The token of a link of scheme "qlm" and host "connect" (exactly, case-sensitive): the first
// `token` query value, as decoded and untrimmed; none for any other link or an empty first value.
std::optional<std::string> connect_link_token(const qlm::base::Url& url);

// A link with a token (connect_link_token):
// - a token that is_valid_overlay_token refuses stores nothing and asks "invalid";
// - a valid token while another one is stored stores nothing yet and asks "replace"
//   (answer_link_prompt decides);
// - otherwise the token is stored and "qlm://connected" emitted, and an open question closes.
// A question shows window main (show_overlay) and is sent as kLinkPromptEvent; a newer link's
// question replaces an open one. Links without a token are ignored. Never fails.
void handle_deep_link(qlm::shell::App& app, const qlm::base::Url& url);
// The same for a link given as text; a text that is no URL is ignored.
void handle_deep_link(qlm::shell::App& app, std::string_view url);

// The question open now (kNone without the registered LinkPrompt).
LinkPromptKind current_link_prompt(qlm::shell::App& app);

// The user's answer to the open question: `connect` true on a "replace" question stores the
// link's token and emits "qlm://connected"; any answer closes the question (kLinkPromptEvent with
// null). Without an open question, nothing happens.
void answer_link_prompt(qlm::shell::App& app, bool connect);

// The pair's value, owned; the key is dropped.
std::string take_query_value(qlm::base::QueryPair pair);

}  // namespace qlm_overlay
