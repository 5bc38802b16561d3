#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <system_error>

#include "base/folder.h"
#include "base/text.h"
#include "base/url.h"

namespace qlm::shell {

namespace fs = std::filesystem;

std::optional<std::string> request_path(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url) return std::nullopt;
  return url->path.empty() ? std::string("/") : std::move(url->path);
}

std::optional<ServedFile> read_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  if (it == files.end()) return std::nullopt;
  ServedFile out;
  out.mime = std::string(it->mime);
  out.bytes.resize(it->size);
  std::size_t decoded = it->size;
  if (BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != it->size) {
    return std::nullopt;
  }
  return out;
}

std::string mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  const std::string ext = base::lower(dot == path.npos ? "" : path.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  return "application/octet-stream";
}

AssetScope::AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                       const std::map<std::string, fs::path>& variables)
    : allow_(folders(allow, variables)), deny_(folders(deny, variables)) {}

std::vector<AssetScope::ScopeFolder> AssetScope::folders(const std::vector<std::string>& patterns,
                                                        const std::map<std::string, fs::path>& variables) {
  std::vector<ScopeFolder> out;
  for (const auto& pattern : patterns) {
    if (pattern.size() < 2 || pattern.compare(pattern.size() - 2, 2, "/*") != 0) continue;
    std::string folder = pattern.substr(0, pattern.size() - 2);
    fs::path base = "/";
    if (!folder.empty() && folder[0] == '$') {
      auto slash = folder.find('/');
      auto var = variables.find(folder.substr(1, slash == folder.npos ? folder.npos : slash - 1));
      if (var == variables.end()) continue;  // a folder that cannot be resolved admits nothing
      base = var->second.lexically_normal();
      if (!base.has_filename()) base = base.parent_path();
      folder = var->second.string() + (slash == folder.npos ? "" : folder.substr(slash));
    }
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.is_absolute() || !base.is_absolute()) continue;
    if (path.has_filename() == false) path = path.parent_path();
    fs::path below = path.lexically_relative(base);
    if (below.empty() || *below.begin() == "..") continue;  // it climbs out of its variable's folder
    if (below == ".") below.clear();
    out.push_back({path, std::move(base), std::move(below)});
  }
  return out;
}

base::Result<fs::path> AssetScope::resolve(std::string_view encoded_path) const {
  const std::string lowered = base::lower(encoded_path);
  if (lowered.find("%2f") != lowered.npos || lowered.find("%5c") != lowered.npos ||
      lowered.find('\\') != lowered.npos) {
    return base::Error{"encoded path separator"};
  }
  auto decoded = base::percent_decode(encoded_path, base::Strictness::kStrict);
  if (!decoded) return base::Error{"malformed percent escape"};
  if (decoded->find('\0') != std::string::npos) return base::Error{"NUL in path"};
  if (decoded->empty() || (*decoded)[0] != '/') return base::Error{"not an absolute path"};
  // Every segment must be a plain name: no "", ".", "..".
  for (std::size_t start = 1;;) {
    std::size_t end = decoded->find('/', start);
    std::string_view segment = std::string_view(*decoded).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return base::Error{"path segment not allowed"};
    if (end == std::string::npos) break;
    start = end + 1;
  }
  fs::path path(*decoded);
  const auto directly_in = [&](const std::vector<ScopeFolder>& folders) {
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const ScopeFolder& f) { return path.parent_path() == f.path; });
    return it == folders.end() ? nullptr : &*it;
  };
  const ScopeFolder* allowed = directly_in(allow_);
  if (directly_in(deny_) || !allowed) return base::Error{"path outside the asset scope"};
  // The folder opens as the card-art command opens it: a link in its place is refused, not followed.
  const base::Folder folder(allowed->base, allowed->below);
  if (!folder.is_open()) return base::Error{"folder not opened: " + folder.error().message()};

  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::Error{"file not found"};
  fs::path real_parent = fs::canonical(path.parent_path(), ec);
  if (ec || real.parent_path() != real_parent) return base::Error{"path leads outside the asset scope"};
  if (!fs::is_regular_file(real, ec)) return base::Error{"not a regular file"};
  return real;
}

}  // namespace qlm::shell
