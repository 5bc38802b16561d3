// Folders opened without following symbolic links, so that a link planted in the application's
// own folders leads nowhere: the card-art command writes through such a handle, and the asset
// scheme reads only from a folder that opens this way.
#pragma once

#include <filesystem>
#include <system_error>

namespace qlm::base {

// An open folder, closed when it goes.
class Folder {
 public:
  // Opens `base` as it is (a folder the platform names, such as the application's cache folder: a
  // link there is the user's own layout) and then each name of the relative path `below` in turn.
  // None of those names may be a symbolic link, "." or ".."; `below` may be empty.
  Folder(const std::filesystem::path& base, const std::filesystem::path& below);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  bool is_open() const { return fd_ >= 0; }
  // The folder's descriptor, for the *at calls; valid while this object lives.
  int fd() const { return fd_; }
  // Why the folder is not open (a link in `below` gives "Not a directory").
  const std::error_code& error() const { return error_; }

 private:
  int fd_ = -1;  // -1 when not open
  std::error_code error_;
};

}  // namespace qlm::base
