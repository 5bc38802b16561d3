#include "base/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qlm::base {

namespace {

// One step down from the open folder `dir`; -1 with errno set when `name` is "." or "..", a
// symbolic link, or no folder.
int open_below(int dir, const std::filesystem::path& name) {
  if (name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Folder::Folder(const std::filesystem::path& base, const std::filesystem::path& below) {
  const auto fail = [this](int code) { error_ = std::error_code(code, std::system_category()); };
  if (below.is_absolute()) {
    fail(EINVAL);
    return;
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return;
  }
  for (const auto& name : below) {
    if (name.empty()) continue;  // a trailing separator
    const int next = open_below(fd, name);
    const int code = errno;
    ::close(fd);
    if (next < 0) {
      fail(code);
      return;
    }
    fd = next;
  }
  fd_ = fd;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qlm::base
