// Picture downloads for the card-art cache: every transfer of the process runs on one download
// thread that drives libcurl's multi interface, so any number of downloads wait on the network at
// once without a thread each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/url.h"

namespace qlm_overlay {

// One download may take this long in all, redirects included.
inline constexpr std::chrono::milliseconds kCardArtRequestTimeout{15'000};
// Longer bodies are cut here; shorter than kMinCardArtBytes is not a picture.
inline constexpr std::size_t kMaxCardArtBytes = 8'000'000;
inline constexpr std::size_t kMinCardArtBytes = 2'000;
// Redirects followed at most, per download.
inline constexpr int kMaxCardArtRedirects = 5;

using ImageBytes = std::optional<std::vector<std::uint8_t>>;

struct ImageDownload {
  std::string url;  // must be an absolute http or https address, else the download gives none
  std::chrono::milliseconds timeout = kCardArtRequestTimeout;  // for the whole download
  // Where redirects may lead: any http or https address when empty, else only these origins.
  std::vector<qlm::shell::Origin> redirect_origins;
  // A body longer than kMaxCardArtBytes gives none instead of its first kMaxCardArtBytes (one
  // announced longer is not read at all): a cut picture is kept by the cache but is nothing a
  // web view could show whole.
  bool refuse_longer = false;
};

// Starts one GET with redirects followed (at most kMaxCardArtRedirects, each to an absolute http
// or https address allowed by `download`). Every address is read by shell::parse_url, and the
// request goes to exactly the host and port that reading found. `done` is called exactly once,
// on the download thread, with the body when the final status is 200 and the body has at least
// kMinCardArtBytes (cut to its first kMaxCardArtBytes, or none with refuse_longer), else with none. `done` must not block:
// the thread serves every download. Thread-safe; returns at once.
void start_image_download(ImageDownload download, std::function<void(ImageBytes)> done);

}  // namespace qlm_overlay
