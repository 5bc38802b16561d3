// The card-art cache: one PNG per card in "card-art" under the application's cache folder, filled
// on demand from up to four remote sources, answered to the pages by the `card_art_path` command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "card_art/card_art_download.h"
#include "shell/shell.h"
#include "base/tasks.h"

namespace qlm_overlay {

// Far more than the pictures a player meets, and a bound on what the cache can take of the disk.
inline constexpr std::uint64_t kMaxCardArtCacheBytes = 256'000'000;
// Longer than any card id; a longer text is no card id.
inline constexpr std::size_t kMaxCardIdLength = 100;
// Where the service serves its card pictures, under its address; the card id follows.
inline constexpr std::string_view kServiceCardArtFolder = "/api/v1/card_art/";

// Where downloads go, how long each may take and how much the cache keeps. Production code uses
// deployment_card_art_config(); tests point it at local servers and shorten the limits.
struct CardArtFetchConfig {
  std::string service_web_base;  // the service: a proxy address is taken only as its picture of the card
  std::string card_data_base;    // scheme and host (and path prefix), no trailing slash
  std::string public_art_base;   // ends in "/v1"
  std::chrono::milliseconds request_timeout = kCardArtRequestTimeout;
  // The pictures of one cache folder hold at most this much together; the oldest leave first.
  std::uint64_t cache_limit_bytes = kMaxCardArtCacheBytes;
};

// The deployment's service, card-data and public-art addresses with the standard timeout.
CardArtFetchConfig deployment_card_art_config();

// What the command hands to the download chain.
struct CardArtRequest {
  std::string card_id;  // checked by valid_card_id
  std::uint32_t dbf_id = 0;
  std::optional<std::string> proxy_url;  // as the page passed it
};

struct FetchedCardArt {
  std::vector<std::uint8_t> bytes;
  bool framed = false;  // false: only the unframed art answered
};

// True when `card_id` has only the characters a card id has (ASCII letters, digits, '-' and '_'),
// at least one and at most kMaxCardIdLength: such an id is one plain segment of a file name or of
// an address path, that needs no escaping and names no other folder.
bool valid_card_id(std::string_view card_id);

// One download of `url` (start_image_download, redirects to any http or https address), waited
// for: the picture's bytes or none. Blocks the calling thread for up to `timeout`.
std::optional<std::vector<std::uint8_t>> fetch_image_bytes(
    const std::string& url, std::chrono::milliseconds timeout = kCardArtRequestTimeout);

// The download chain: tries, in order and each at most once, `proxy_url` (only when given; any
// text but the service's own address for `card_id` is tried and fails without any request),
// the card-data service by `dbf_id`, the rendered 256x card and the unframed art of `card_id`,
// and answers the first body that is a picture (by its first bytes, as picture_mime reads them).
// The proxy's redirects may lead only to the origins of the service, the card-data service and
// the public-art service; the other sources' to any http or https address. `card_id` must be
// valid. `done` is called once, on the download thread, and must not block.
void start_card_art_fetch(CardArtRequest request, const CardArtFetchConfig& config,
                          std::function<void(std::optional<FetchedCardArt>)> done);

// The chain, waited for. Blocks the calling thread.
std::optional<FetchedCardArt> fetch_card_art(
    const std::string& card_id, std::uint32_t dbf_id, const std::optional<std::string>& proxy_url,
    const CardArtFetchConfig& config = deployment_card_art_config());

// What the pages' "remote-image" scheme may fetch, and how: addresses under the folders of the
// four remote sources of `config` (the service's card art, the card-data pictures, the rendered
// and the unframed art), each fetched once as the download chain fetches that source (same
// timeout, body limit and redirect rule).
qlm::shell::RemoteImages page_picture_sources(const CardArtFetchConfig& config = deployment_card_art_config());

// None for success, else the error's display text.
std::optional<std::string> io_error_to_string(const std::error_code& result);

// The `card_art_path` command: decodes `cardId`, `dbfId` and `proxyUrl`, and replies the cached
// picture's path (downloading it first when it is not on disk) or an error text ("invalid card
// id" for an id valid_card_id refuses). Start it with spawn_async_task; it sends its own reply.
// A call for a card of a cache folder that another call is already looking up or downloading
// waits, without holding a runtime thread, and gets that call's reply; others run in parallel,
// their downloads all at once on the download thread. A failed write leaves no file behind; a
// stored picture that takes the folder's pictures past `config.cache_limit_bytes` makes the
// oldest of them leave until they fit.
qlm::base::Task card_art_path(qlm::shell::CommandCall call,
                               CardArtFetchConfig config = deployment_card_art_config());

// How many card_art_path calls are parked now, waiting for the reply of another call for their card.
std::size_t parked_card_art_calls();

}  // namespace qlm_overlay
