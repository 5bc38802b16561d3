// The card-art cache: one PNG per card in "card-art" under the application's cache folder, filled
// on demand from up to four remote sources, answered to the pages by the `card_art_path` command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/shell.h"
#include "shell/tasks.h"

namespace qlm_overlay {

// One download may take this long in all, redirects included.
inline constexpr std::chrono::milliseconds kCardArtRequestTimeout{15'000};
// Longer bodies are cut here; shorter than kMinCardArtBytes is not a picture.
inline constexpr std::size_t kMaxCardArtBytes = 8'000'000;
inline constexpr std::size_t kMinCardArtBytes = 2'000;

// Where downloads go and how long each may take. Production code uses
// deployment_card_art_config(); tests point it at a local server and shorten the timeout.
struct CardArtFetchConfig {
  std::string card_data_base;   // scheme and host (and path prefix), no trailing slash
  std::string public_art_base;  // ends in "/v1"
  std::chrono::milliseconds request_timeout = kCardArtRequestTimeout;
};

// The deployment's card-data and public-art addresses with the standard timeout.
CardArtFetchConfig deployment_card_art_config();

// What the command hands to its download task.
struct CardArtRequest {
  std::string card_id;  // already filtered by sanitize_card_id
  std::uint32_t dbf_id = 0;
  std::optional<std::string> proxy_url;  // as the page passed it
};

struct FetchedCardArt {
  std::vector<std::uint8_t> bytes;
  bool framed = false;  // false: only the unframed art answered
};

// Keeps only ASCII letters, digits, '-' and '_', in order. The result is safe as a file name
// stem and inside a URL path; it may be empty.
std::string sanitize_card_id(std::string_view card_id);

// One GET of `url` (http or https only), redirects followed (at most 5). Answers the body when
// the final status is 200 and the body has at least kMinCardArtBytes; a body longer than
// kMaxCardArtBytes is cut to its first kMaxCardArtBytes. Anything else gives none. Blocks for
// up to `timeout`; thread-safe.
std::optional<std::vector<std::uint8_t>> fetch_image_bytes(
    const std::string& url, std::chrono::milliseconds timeout = kCardArtRequestTimeout);

// Tries, in order and each at most once, `proxy_url` (only when given; an empty text is tried
// and fails), the card-data service by `dbf_id`, the rendered 256x card and the unframed art of
// `card_id`, and answers the first picture. `card_id` must be filtered already. Blocks.
std::optional<FetchedCardArt> fetch_card_art(
    const std::string& card_id, std::uint32_t dbf_id, const std::optional<std::string>& proxy_url,
    const CardArtFetchConfig& config = deployment_card_art_config());

// The body the command runs on the pool for blocking work.
std::optional<FetchedCardArt> card_art_blocking_task(
    CardArtRequest request, const CardArtFetchConfig& config = deployment_card_art_config());

// None for success, else the error's display text.
std::optional<std::string> io_error_to_string(const std::error_code& result);

// The `card_art_path` command: decodes `cardId`, `dbfId` and `proxyUrl`, and replies the cached
// picture's path (downloading it first when it is not on disk) or an error text. Start it with
// spawn_async_task; it sends its own reply. Calls for the same filtered card id take turns from
// the existence check to the rename without holding a runtime thread; others run in parallel.
qlm::shell::Task card_art_path(qlm::shell::CommandCall call,
                               CardArtFetchConfig config = deployment_card_art_config());

}  // namespace qlm_overlay
