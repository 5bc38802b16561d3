/*
 * Builds and checks the page-side addresses of remote pictures and serves them. remote_image_src
 * percent-encodes an address into one path segment of the scheme. remote_image_target decodes a
 * request back and admits it only when it parses as http or https without credentials or tricky
 * path characters and lies under an allowed prefix. serve_remote_image refuses anything else at
 * once; otherwise it hands the address to the supplied fetch and names the picture type from the
 * first bytes returned.
 */
#include "shell/remote_image.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace qlm::shell {

namespace {

// A path a server could read as another one than the one checked. Dot segments are no such
// thing: the parser resolves them (escaped ones too), and the fetch reads the address with it.
bool tricky_path(std::string_view path) {
  // Lowercased so that %2F and %2f, and %5C and %5c, all match.
  const std::string low = base::lower(path);
  return low.find('\\') != std::string::npos || low.find("%2f") != std::string::npos ||
         low.find("%5c") != std::string::npos;
}

bool under(const base::Url& target, const std::string& prefix) {
  auto base = base::parse_url(prefix);
  if (!base) return false;
  const auto origin = base::origin_of(base.value());
  // The target must share the prefix's origin; a prefix that does not parse, or that has no
  // origin, admits nothing.
  if (!origin || base::origin_of(target) != origin) return false;
  std::string folder = base->path;
  // The trailing slash stops the prefix path /v1/orig from admitting /v1/original, because
  // /v1/orig becomes /v1/orig/.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return target.path.starts_with(folder);
}

bool starts_with(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

}  // namespace

std::string remote_image_src(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(kRemoteImageScheme) + "://localhost/";
  for (unsigned char c : address) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble, in uppercase; a space (0x20) becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> remote_image_target(std::string_view request_uri, const std::vector<std::string>& allowed) {
  const std::string head = std::string(kRemoteImageScheme) + "://localhost/";
  // The scheme and host are compared case-insensitively; a URI shorter than the head yields a
  // shorter substring and fails.
  if (base::lower(request_uri.substr(0, head.size())) != head) return std::nullopt;
  std::string_view encoded = request_uri.substr(head.size());
  // Query and fragment are cut off before decoding, so an encoded ? or # stays part of the
  // address.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto address = base::percent_decode(encoded, base::Strictness::kStrict);
  if (!address) return std::nullopt;
  // The fetch reads the address with the same parser; a blank or control character is one that
  // parser would drop or keep, so it never passes.
  const auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
  if (std::any_of(address->begin(), address->end(), blank_or_control)) return std::nullopt;
  auto target = base::parse_url(*address);
  if (!target || (target->scheme != "http" && target->scheme != "https") || target->user || target->password ||
      tricky_path(target->path)) {
    return std::nullopt;
  }
  const bool admitted = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& p) { return under(*target, p); });
  if (!admitted) return std::nullopt;
  // The decoded text is returned rather than a reserialized URL, so the fetch parses the same text
  // that was checked.
  return address;
}

std::optional<std::string> picture_mime(const std::vector<std::uint8_t>& bytes) {
  return picture_mime(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> picture_mime(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // WebP is a RIFF container whose form type sits at offset 8.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  return std::nullopt;
}

void serve_remote_image(const RemoteImages& images, std::string_view request_uri,
                        std::function<void(RemoteImageAnswer)> done) {
  using Kind = RemoteImageFailure::Kind;
  auto target = remote_image_target(request_uri, images.allowed);
  if (!target || !images.fetch) {
    done(RemoteImageFailure{Kind::kRefused, "not an allowed picture address"});
    return;
  }
  // `done` moves into the fetch's callback and runs on whatever thread the fetch completes on.
  images.fetch(std::move(*target), [done = std::move(done)](RemoteImageBytes bytes) {
    if (!bytes) {
      done(RemoteImageFailure{Kind::kUnavailable, "no picture"});
      return;
    }
    auto mime = picture_mime(*bytes);
    if (!mime) {
      done(RemoteImageFailure{Kind::kUnavailable, "not a picture"});
      return;
    }
    done(RemotePicture{std::move(*bytes), std::move(*mime)});
  });
}

}  // namespace qlm::shell
