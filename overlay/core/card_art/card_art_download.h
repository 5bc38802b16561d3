// Picture downloads for the card-art cache, on the pictures' lane of the core's HTTP client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "shell/remote_image.h"
#include "net/http_client.h"

namespace qlm_overlay {

// One download may take this long in all, redirects included.
inline constexpr std::chrono::milliseconds kCardArtRequestTimeout{15'000};
// A longer body is no picture (a cut one would be kept broken, and no web view shows it whole);
// shorter than kMinCardArtBytes is not a picture either.
inline constexpr std::size_t kMaxCardArtBytes = qlm::shell::kMaxPictureBytes;
inline constexpr std::size_t kMinCardArtBytes = 2'000;
// The bodies of all downloads under way hold at most this much together (the pictures' lane).
inline constexpr std::size_t kMaxHeldCardArtBytes = kMaxHeldBytesPerLane;
// Redirects followed at most, per download.
inline constexpr int kMaxCardArtRedirects = 5;

using ImageBytes = std::optional<std::vector<std::uint8_t>>;

struct ImageDownload {
  std::string url;  // must be an absolute http or https address, else the download gives none
  std::chrono::milliseconds timeout = kCardArtRequestTimeout;  // for the whole download
  // Where redirects may lead: any http or https address when empty, else only these origins.
  std::vector<qlm::base::Origin> redirect_origins;
};

// Starts one GET with redirects followed (at most kMaxCardArtRedirects, each to an absolute http
// or https address allowed by `download`). Every address is read by base::parse_url, and the
// request goes to exactly the host and port that reading found. `done` is called exactly once,
// on the download thread, with the body when the final status is 200 and the body has at least
// kMinCardArtBytes and at most kMaxCardArtBytes, else with none (a body announced longer is not
// read at all, a longer one not past the limit; none too when its body is the longest while
// the bodies under way would hold more than kMaxHeldCardArtBytes). `done` must not block:
// the thread serves every download. Thread-safe; returns at once.
void start_image_download(ImageDownload download, std::function<void(ImageBytes)> done);

// What the bodies of the downloads under way hold now; at most kMaxHeldCardArtBytes.
std::size_t held_image_bytes();

}  // namespace qlm_overlay
