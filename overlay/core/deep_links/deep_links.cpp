#include "deep_links/deep_links.h"

#include <vector>

#include "base/bounded_json.h"
#include "settings/settings_store.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

std::string take_query_value(base::QueryPair pair) { return std::move(pair.second); }

void handle_deep_link(shell::App& app, const base::Url& url) {
  if (url.scheme != "qlm") return;
  if (!url.host || *url.host != "connect") return;
  for (auto& pair : url.query_pairs()) {
    if (pair.first != "token") continue;
    // Only the first token pair counts, also when it is empty.
    std::string token = take_query_value(std::move(pair));
    if (token.empty()) return;
    settings::store_overlay_token(app, std::move(token));
    (void)shell::emit_event(app, kConnectedEvent, nullptr);
    return;
  }
}

void handle_deep_link(shell::App& app, std::string_view url) {
  if (auto parsed = base::parse_url(url)) handle_deep_link(app, parsed.value());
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
  for (const auto& url : urls) handle_deep_link(app, url);
}

}  // namespace qlm_overlay
