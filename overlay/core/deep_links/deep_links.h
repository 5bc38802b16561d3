// Deep links of the qlm scheme: "qlm://connect?token=..." hands the program the overlay token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "base/url.h"

namespace qlm_overlay {

inline constexpr std::string_view kConnectedEvent = "qlm://connected";

// Far above any list of links a desktop hands over; a longer notification is not read.
inline constexpr std::size_t kMaxDeepLinkPayloadBytes = 1 << 20;

// The deep-link facility's new-URL notification. `payload` is a JSON list of URL texts; a
// payload that is no such list (not JSON, longer than kMaxDeepLinkPayloadBytes, any other value,
// a list with anything but texts in it), or that holds one text that is no URL, is ignored whole.
void on_deep_link_event(qlm::shell::App& app, const std::string& payload);

// Stores the first `token` query value of a link of scheme "qlm" and host "connect" (exactly,
// case-sensitive) as the overlay token, as decoded and untrimmed, then emits "qlm://connected".
// Any other link, and an empty first token, is ignored. Never fails.
void handle_deep_link(qlm::shell::App& app, const qlm::base::Url& url);
// The same for a link given as text; a text that is no URL is ignored.
void handle_deep_link(qlm::shell::App& app, std::string_view url);

// The pair's value, owned; the key is dropped.
std::string take_query_value(qlm::base::QueryPair pair);

}  // namespace qlm_overlay
