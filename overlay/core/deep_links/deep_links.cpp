#include "deep_links/deep_links.h"

#include <utility>
#include <vector>

#include "base/bounded_json.h"
#include "base/locked.h"
#include "desktop/tray_and_shortcut.h"
#include "settings/settings_store.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

namespace {

void store_and_announce(shell::App& app, std::string token) {
  settings::store_overlay_token(app, std::move(token));
  (void)shell::emit_event(app, kConnectedEvent, nullptr);
}

// Makes `next` the open question, tells the pages when the question changed, and shows the
// overlay for a new one. Without the registered prompt nothing is asked (and nothing stored).
void set_link_prompt(shell::App& app, LinkPrompt next) {
  auto* prompt = shell::try_get_state<base::Locked<LinkPrompt>>(app);
  if (prompt == nullptr) return;
  const LinkPromptKind kind = next.kind;
  const LinkPromptKind before = prompt->with([&](LinkPrompt& open) {
    return std::exchange(open, std::move(next)).kind;
  });
  if (kind == LinkPromptKind::kNone && before == LinkPromptKind::kNone) return;
  (void)shell::emit_event(app, kLinkPromptEvent, link_prompt_json(kind));
  if (kind != LinkPromptKind::kNone) show_overlay(app);
}

}  // namespace

json link_prompt_json(LinkPromptKind kind) {
  switch (kind) {
    case LinkPromptKind::kReplace:
      return "replace";
    case LinkPromptKind::kInvalid:
      return "invalid";
    case LinkPromptKind::kNone:
      break;
  }
  return nullptr;
}

std::string take_query_value(base::QueryPair pair) { return std::move(pair.second); }

std::optional<std::string> connect_link_token(const base::Url& url) {
  if (url.scheme != "qlm") return std::nullopt;
  if (!url.host || *url.host != "connect") return std::nullopt;
  for (auto& pair : url.query_pairs()) {
    if (pair.first != "token") continue;
    // Only the first token pair counts, also when it is empty.
    std::string token = take_query_value(std::move(pair));
    if (token.empty()) return std::nullopt;
    return token;
  }
  return std::nullopt;
}

void handle_deep_link(shell::App& app, const base::Url& url) {
  std::optional<std::string> token = connect_link_token(url);
  if (!token) return;
  if (!settings::is_valid_overlay_token(*token)) {
    set_link_prompt(app, {LinkPromptKind::kInvalid, {}});
    return;
  }
  // Any web page can open a link: one that would move the user's data to another account asks.
  const std::optional<std::string> stored = settings::get_sync_config(app).token;
  if (stored && !stored->empty() && *stored != *token) {
    set_link_prompt(app, {LinkPromptKind::kReplace, std::move(*token)});
    return;
  }
  set_link_prompt(app, {});
  store_and_announce(app, std::move(*token));
}

void handle_deep_link(shell::App& app, std::string_view url) {
  if (auto parsed = base::parse_url(url)) handle_deep_link(app, parsed.value());
}

void handle_deep_links(shell::App& app, const std::vector<base::Url>& urls) {
  for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
    if (connect_link_token(*it)) {
      handle_deep_link(app, *it);
      return;
    }
  }
}

void on_deep_link_event(shell::App& app, const std::string& payload) {
  // A list of texts is one level deep; anything deeper is no such list, so nothing deeper is built.
  constexpr base::JsonBounds kBounds{.max_bytes = kMaxDeepLinkPayloadBytes, .max_depth = 1};
  auto read = base::read_bounded_json<json>(payload, kBounds);
  if (!read || !read.value->is_array()) return;
  std::vector<base::Url> urls;
  for (const auto& item : *read.value) {
    if (!item.is_string()) return;
    auto url = base::parse_url(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(url.value()));
  }
  handle_deep_links(app, urls);
}

LinkPromptKind current_link_prompt(shell::App& app) {
  auto* prompt = shell::try_get_state<base::Locked<LinkPrompt>>(app);
  if (prompt == nullptr) return LinkPromptKind::kNone;
  return prompt->with([](const LinkPrompt& open) { return open.kind; });
}

void answer_link_prompt(shell::App& app, bool connect) {
  auto* prompt = shell::try_get_state<base::Locked<LinkPrompt>>(app);
  if (prompt == nullptr) return;
  LinkPrompt taken = prompt->with([](LinkPrompt& open) { return std::exchange(open, LinkPrompt{}); });
  if (taken.kind == LinkPromptKind::kNone) return;
  (void)shell::emit_event(app, kLinkPromptEvent, nullptr);
  if (taken.kind == LinkPromptKind::kReplace && connect) store_and_announce(app, std::move(taken.token));
}

}  // namespace qlm_overlay
