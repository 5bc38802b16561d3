// Folders opened below a base without following links.
#include "base/folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace qlm::base {
namespace {

namespace fs = std::filesystem;

TEST(Folder, FollowsNoLinkBelowItsBase) {
  // mkdtemp fills in the Xs in place and returns the folder it made, so each run gets a fresh
  // root.
  char pattern[] = "/tmp/qlm-folder-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "cache" / "card-art" / "deeper");
  fs::create_directories(root / "elsewhere");
  std::ofstream(root / "cache" / "file") << "x";
  // A link below the base, which must not be followed.
  fs::create_directory_symlink(root / "elsewhere", root / "cache" / "linked-art");
  // A link used as a base, which is opened as it is.
  fs::create_directory_symlink(root / "cache", root / "cache-link");
  const struct {
    const char* name;
    fs::path base;
    fs::path below;
    // 0 means the folder is expected to open with an empty error code; otherwise it is the errno
    // expected from error().
    int error;  // 0: opens
  } cases[] = {
      {"one name down", root / "cache", "card-art", 0},
      {"two names down", root / "cache", "card-art/deeper", 0},
      {"a trailing separator", root / "cache", "card-art/", 0},
      {"nothing below", root / "cache", "", 0},
      {"a base that is a link", root / "cache-link", "card-art", 0},
      {"a link below", root / "cache", "linked-art", ENOTDIR},
      {"a link on the way down", root, "cache-link/card-art", ENOTDIR},
      {"a file", root / "cache", "file", ENOTDIR},
      {"missing", root / "cache", "nope", ENOENT},
      {"missing base", root / "nope", "card-art", ENOENT},
      {"climbing out", root / "cache", "card-art/../../elsewhere", EINVAL},
      {"a dot", root / "cache", "./card-art", EINVAL},
      {"an absolute path below", root / "cache", root / "cache" / "card-art", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder(c.base, c.below);
    EXPECT_EQ(folder.is_open(), c.error == 0);
    // An open folder's error code is left at its default, 0.
    EXPECT_EQ(folder.error().value(), c.error) << folder.error().message();
  }
  // The handle is the folder itself: a file made through it is there.
  {
    const Folder folder(root / "cache-link", "card-art");
    ASSERT_TRUE(folder.is_open());
    // The /proc/self/fd entry resolves the descriptor to its real path, so reaching
    // root/cache/card-art shows the base link led to the folder the handle holds.
    EXPECT_TRUE(fs::is_directory(fs::path("/proc/self/fd") / std::to_string(folder.fd())));
    EXPECT_EQ(fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(folder.fd())), root / "cache" / "card-art");
  }
  // remove_all deletes the links themselves and does not follow them.
  fs::remove_all(root);
}

}  // namespace
}  // namespace qlm::base
