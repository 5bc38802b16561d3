// What the application's schemes serve from the machine: the embedded web UI, and files inside
// the asset scope; and the path a scheme request asks for.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/types.h"

namespace qlm::shell {

// The path a scheme request asks for, still percent-encoded: the path of `address` as the URL
// parser reads it ("/" when it has none; without query and fragment), or none when `address` is
// no absolute URL.
std::optional<std::string> request_path(std::string_view address);

// The embedded file at the decoded `path` ("/index.html"; "/" and "" mean "/index.html"),
// decompressed, or none.
struct ServedFile {
  std::string bytes;
  std::string mime;
};
std::optional<ServedFile> read_embedded(std::span<const EmbeddedFile> files, std::string_view path);

// The asset protocol's scope. A pattern is a folder followed by "/*" and admits the files lying
// directly in that folder; "$APPCACHE" and "$APPCONFIG" at its start stand for the application's
// folders. Nothing else is admitted.
class AssetScope {
 public:
  AssetScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
             const std::map<std::string, std::filesystem::path>& variables);

  // `encoded_path` is the asset address's path, still percent-encoded ("/home/u/x.png"). Answers
  // the file's real path when it is a regular file admitted by the scope: no encoded separator,
  // no "." or ".." segment, directly inside an allowed folder that opens as Folder opens it (no
  // symbolic link below the application's folder that the pattern starts from), and still there
  // once symbolic links are resolved. Else an error saying why.
  base::Result<std::filesystem::path> resolve(std::string_view encoded_path) const;

 private:
  // A pattern's folder: `path` is `base` (a variable's folder, or "/") joined with `below`.
  struct ScopeFolder {
    std::filesystem::path path;  // lexically normal, absolute
    std::filesystem::path base;
    std::filesystem::path below;
  };

  static std::vector<ScopeFolder> folders(const std::vector<std::string>& patterns,
                                          const std::map<std::string, std::filesystem::path>& variables);

  const std::vector<ScopeFolder> allow_;
  const std::vector<ScopeFolder> deny_;
};

// What the asset scheme answers for `encoded_path` (as AssetScope::resolve takes it): the bytes
// and type of the file the scope admits, when it is a picture (picture_mime) of at most
// kMaxPictureBytes. The file is never read past that: a larger one (a sparse file of any size
// too) is refused by its size, and one that grows while it is read is refused at the first byte
// past it. Blocks on the disk; run it off the main thread.
base::Result<ServedFile> read_asset(const AssetScope& scope, std::string_view encoded_path);

}  // namespace qlm::shell
