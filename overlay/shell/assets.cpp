#include "shell/assets.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/folder.h"
#include "base/text.h"
#include "base/url.h"
#include "shell/remote_image.h"

namespace qlm::shell {

namespace fs = std::filesystem;

std::optional<std::string> request_path(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url) return std::nullopt;
  // A URL with no path is served as the root.
  return url->path.empty() ? std::string("/") : std::move(url->path);
}

std::optional<ServedFile> read_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  if (it == files.end()) return std::nullopt;
  ServedFile out;
  out.mime = std::string(it->mime);
  // The buffer is sized to the recorded decompressed size. decoded goes in as that capacity and
  // comes back as the count written; any other count means the entry does not match its data.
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
      // A trailing slash leaves an empty filename, so "/var/cache/" is cut back to "/var/cache"
      // before it is compared.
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
  // Lowercasing once catches both "%2F" and "%2f". A separator hidden in an escape would otherwise
  // survive decoding inside a single segment.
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
  // A deny entry for the same folder wins over an allow entry.
  if (directly_in(deny_) || !allowed) return base::Error{"path outside the asset scope"};
  // The folder opens as the card-art command opens it: a link in its place is refused, not followed.
  const base::Folder folder(allowed->base, allowed->below);
  if (!folder.is_open()) return base::Error{"folder not opened: " + folder.error().message()};

  std::error_code ec;
  // This fails for a missing file or a dangling link.
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::Error{"file not found"};
  fs::path real_parent = fs::canonical(path.parent_path(), ec);
  // A file that is itself a link to "/etc/y" resolves to parent "/etc", not its folder, and is
  // refused.
  if (ec || real.parent_path() != real_parent) return base::Error{"path leads outside the asset scope"};
  if (!fs::is_regular_file(real, ec)) return base::Error{"not a regular file"};
  return real;
}


base::Result<ServedFile> read_asset(const AssetScope& scope, std::string_view encoded_path) {
  auto path = scope.resolve(encoded_path);
  if (!path) return path.error();
  // The path is the link-free one resolve found; a link put there since is not followed, and a
  // pipe put there is not waited on.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::Error{"unreadable"};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Error{"not a regular file"};
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPictureBytes) {
    ::close(fd);
    return base::Error{"larger than a picture"};
  }
  ServedFile file;
  // Reading the extra byte shows that the file grew past its stat size.
  file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);  // one byte more shows a file that grew
  std::size_t done = 0;
  bool failed = false;
  // The buffer is capped at kMaxPictureBytes + 1, so at most one byte past the limit is ever read.
  // That byte is enough to stop the loop and refuse the file.
  while (done <= kMaxPictureBytes) {
    // A full buffer doubles, up to the cap; a file that fstat reported as empty starts with one
    // byte and grows from there.
    if (done == file.bytes.size()) file.bytes.resize(std::min(kMaxPictureBytes + 1, done * 2));
    const ssize_t n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // Zero bytes means end of file; a real error has already set failed.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return base::Error{"unreadable"};
  if (done > kMaxPictureBytes) return base::Error{"larger than a picture"};
  file.bytes.resize(done);
  // The type comes from the bytes read, not from the file's name.
  auto mime = picture_mime(file.bytes);
  if (!mime) return base::Error{"not a picture"};
  file.mime = std::move(*mime);
  return file;
}

}  // namespace qlm::shell
