// The "remote-image" scheme: the pages' remote pictures, fetched by the shell with a fetch function
// the application supplies (with its own size and time limits), so that the web view never reads
// a remote body itself. Only addresses under the configured prefixes are fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qlm::shell {

inline constexpr std::string_view kRemoteImageScheme = "remote-image";

using RemoteImageBytes = std::optional<std::vector<std::uint8_t>>;
// Fetches `url` (an http or https address the rules allowed) and calls `done` exactly once, from
// any thread, with the body or with none. `done` must not block.
using RemoteImageFetch = std::function<void(std::string url, std::function<void(RemoteImageBytes)> done)>;

struct RemoteImages {
  // Address prefixes such as "https://art.example/v1/orig/": a page may ask for an address on a
  // prefix's origin whose path starts with the prefix's path. Empty: every address is refused.
  std::vector<std::string> allowed;
  RemoteImageFetch fetch;  // none: every address is refused
};

struct RemotePicture {
  std::vector<std::uint8_t> bytes;
  std::string mime;  // from the bytes: image/png, image/jpeg, image/gif or image/webp
  bool operator==(const RemotePicture&) const = default;
};

struct RemoteImageFailure {
  enum class Kind {
    kRefused,      // the address is not one the page may ask for; nothing was fetched
    kUnavailable,  // fetched, but no picture came (error, status, size, time, not an image)
  };
  Kind kind = Kind::kUnavailable;
  std::string message;
  bool operator==(const RemoteImageFailure&) const = default;
};

using RemoteImageAnswer = std::variant<RemotePicture, RemoteImageFailure>;

// The page-side address of a remote picture: "remote-image://localhost/" followed by the address
// percent-encoded as a whole (so it stays one path segment).
std::string remote_image_src(std::string_view address);

// The remote address a scheme request names, when `allowed` admits it: the request's path
// percent-decoded, an absolute http or https address without user or password, on a prefix's
// origin, with a path under the prefix's path once its dot segments are resolved, and without
// an encoded slash or a backslash. Else none.
std::optional<std::string> remote_image_target(std::string_view request_uri, const std::vector<std::string>& allowed);

// The most a picture may have: a longer body or file is no picture this program shows.
inline constexpr std::size_t kMaxPictureBytes = 8'000'000;

// The picture type of `bytes` by their first bytes (PNG, JPEG, GIF or WebP); none when they start
// no known picture: an HTML page, compressed bytes, anything else.
std::optional<std::string> picture_mime(std::string_view bytes);
std::optional<std::string> picture_mime(const std::vector<std::uint8_t>& bytes);

// Answers one scheme request: a refusal at once (on the calling thread) when the address is not
// allowed or there is no fetch function; else the fetched picture, or a failure when the fetch
// gave none or the bytes are no picture, from the thread the fetch completes on. `done` is called
// exactly once and must not block.
void serve_remote_image(const RemoteImages& images, std::string_view request_uri,
                        std::function<void(RemoteImageAnswer)> done);

}  // namespace qlm::shell
