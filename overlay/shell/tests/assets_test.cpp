/*
 * Tests how page addresses map to files: an asset scope that admits only files directly in the
 * cache's card-art folder, the reading of such a file as a picture, the path a request address
 * yields, and the serving of embedded compressed files. A fixture builds a fresh temporary tree
 * for each test, with files at several depths and two symbolic links, one leading into the folder
 * and one leading out, and removes it afterwards. Cases run as tables whose rows name themselves
 * in the failure text. In one test request_path's output feeds AssetScope::resolve, and in another
 * percent_decode's output feeds read_embedded.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "base/url.h"
#include "shell/remote_image.h"

namespace qlm::shell {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of this writable array in place, so each test works in
    // a folder of its own.
    char pattern[] = "/tmp/qlm-scope-XXXXXX";
    root_ = mkdtemp(pattern);
    cache_ = root_ / "cache";
    art_ = cache_ / "card-art";
    fs::create_directories(art_ / "sub");
    // Files sit at each depth the cases probe: two directly in card-art (one whose name needs an
    // escaped blank), one in a subfolder, one in the cache folder beside card-art, and one in the
    // root outside the cache.
    write(art_ / "BG31_808pe.png");
    write(art_ / "with space.png");
    write(art_ / "sub" / "nested.png");
    write(cache_ / "beside.png");
    write(root_ / "secret.png");
    // out.png lies in the folder but leads outside it, so a check on its name alone would admit
    // it; in.png leads to a file in the folder and is admitted.
    fs::create_symlink(root_ / "secret.png", art_ / "out.png");
    fs::create_symlink(art_ / "BG31_808pe.png", art_ / "in.png");
  }
  // The whole tree goes after each test, so files and links one test adds never reach the next.
  void TearDown() override { fs::remove_all(root_); }
  // Every file holds the same three bytes; the scope tests look only at paths, and the read test
  // writes its own file.
  static void write(const fs::path& p) { std::ofstream(p) << "png"; }

  // The arguments are allow patterns, deny patterns and variable values, with APPCACHE bound to
  // this test's cache folder.
  AssetScope scope() const { return AssetScope({"$APPCACHE/card-art/*"}, {}, {{"APPCACHE", cache_}}); }

  fs::path root_, cache_, art_;
};

// Paths arrive still percent-escaped, as an address carries them: "%2E%2E" must be refused like a
// literal "..", and "%2F" in "card-art%2F..." must not act as a separator.
TEST_F(AssetScopeTest, AdmitsOnlyFilesDirectlyInTheFolder) {
  const std::string art = art_.string();
  struct Case {
    std::string name;
    std::string path;  // as the address carries it
    bool admitted;
  } cases[] = {
      {"plain file", art + "/BG31_808pe.png", true},
      {"escaped blank", art + "/with%20space.png", true},
      {"link to a file in the folder", art + "/in.png", true},
      {"subfolder", art + "/sub/nested.png", false},
      {"the cache folder itself", cache_.string() + "/beside.png", false},
      {"traversal", art + "/../beside.png", false},
      {"escaped traversal", art + "/%2E%2E/beside.png", false},
      {"dot segment", art + "/./BG31_808pe.png", false},
      {"double slash", art + "//BG31_808pe.png", false},
      {"encoded slash", cache_.string() + "/card-art%2FBG31_808pe.png", false},
      {"encoded slash, base::lower case", cache_.string() + "/card-art%2fBG31_808pe.png", false},
      {"encoded backslash", art + "/%5C..%5Csecret.png", false},
      {"link leading out", art + "/out.png", false},
      {"missing file", art + "/nope.png", false},
      {"the folder", art, false},
      {"relative path", "card-art/BG31_808pe.png", false},
      {"malformed escape", art + "/bad%zz.png", false},
      {"NUL", art + "/BG31_808pe.png%00.txt", false},
  };
  auto s = scope();
  for (const auto& c : cases) {
    auto resolved = s.resolve(c.path);
    // A refused row prints the scope's own error text after its name.
    EXPECT_EQ(resolved.ok(), c.admitted) << c.name << (resolved ? "" : ": " + resolved.error().message);
  }
  // A link into the folder resolves to the canonical path of the file it leads to, not to the
  // link's own path.
  EXPECT_EQ(s.resolve(art + "/in.png").value(), fs::canonical(art_ / "BG31_808pe.png"));
}

TEST_F(AssetScopeTest, AFolderThatIsALinkBelowTheApplicationsFolderAdmitsNothing) {
  // The same picture three ways: through a card-art folder that is a link, through a link further
  // down the pattern, and through a cache folder that is a link (the user's own layout).
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "card-art");
  write(elsewhere / "BG31_808pe.png");
  write(elsewhere / "card-art" / "BG31_808pe.png");
  fs::create_directories(root_ / "linked-cache");
  // The same picture is reached through a card-art folder that is itself a link, through a link
  // inside the pattern's fixed part (cache/art), and through a cache folder that is a link.
  fs::create_directory_symlink(elsewhere, root_ / "linked-cache" / "card-art");
  fs::create_directory_symlink(elsewhere, cache_ / "art");
  fs::create_directory_symlink(cache_, root_ / "cache-link");
  const struct {
    const char* name;
    fs::path cache;
    const char* pattern;
    fs::path file;
    bool admitted;
  } cases[] = {
      {"card-art is a link", root_ / "linked-cache", "$APPCACHE/card-art/*", root_ / "linked-cache" / "card-art",
       false},
      {"a link further down", cache_, "$APPCACHE/art/card-art/*", cache_ / "art" / "card-art", false},
      {"the cache folder is a link", root_ / "cache-link", "$APPCACHE/card-art/*", root_ / "cache-link" / "card-art",
       true},
  };
  // Only the last row is admitted: a link that is the variable's own value is followed, while a
  // link met below it, inside the pattern, makes the file unreachable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AssetScope scope({c.pattern}, {}, {{"APPCACHE", c.cache}});
    const auto resolved = scope.resolve((c.file / "BG31_808pe.png").string());
    EXPECT_EQ(resolved.ok(), c.admitted) << (resolved ? resolved.value().string() : resolved.error().message);
  }
}

// The scheme answers only pictures, and never reads more than a picture may have: a sparse file of
// a gigabyte is refused by its size, unread.
TEST_F(AssetScopeTest, ReadAssetServesOnlyPicturesUpToTheirLimit) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Pads the head with 'p' up to the given size, e.g. sized(png, 3000) is the 8 signature bytes
  // followed by 2992 bytes of 'p'.
  const auto sized = [](std::string head, std::size_t size) {
    head.resize(size, 'p');
    return head;
  };
  const struct {
    const char* name;
    std::string content;
    std::size_t sparse_size = 0;  // when set: the content, then a hole up to this size
    std::optional<std::string> mime = std::nullopt;  // none: refused
  } cases[] = {
      {"PNG", sized(png, 3000), 0, "image/png"},
      {"JPEG", sized("\xFF\xD8\xFF\xE0", 3000), 0, "image/jpeg"},
      {"GIF", sized("GIF87a", 3000), 0, "image/gif"},
      {"WebP", sized("RIFF\xF4\x0B\x01\x01WEBP", 3000), 0, "image/webp"},
      {"exactly the limit", sized(png, kMaxPictureBytes), 0, "image/png"},
      {"one byte past the limit", sized(png, kMaxPictureBytes + 1)},
      {"a sparse gigabyte", png, std::size_t{1} << 30},
      {"an HTML error page", sized("<!DOCTYPE html><html>", 3000)},
      {"gzip bytes", sized("\x1f\x8b\x08", 3000)},
      {"empty", ""},
  };
  const auto s = scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = art_ / "case.png";
    // trunc rewrites case.png for every row, so a short content never keeps the tail of a longer
    // one before it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    // resize_file extends the file with a hole: the sparse row reports 1 << 30 = 1073741824 bytes
    // while holding only the signature.
    if (c.sparse_size) fs::resize_file(file, c.sparse_size);
    auto served = read_asset(s, file.string());
    // ASSERT stops the row when the outcome is wrong, before a refused result's mime would be
    // read.
    ASSERT_EQ(served.ok(), c.mime.has_value()) << (served ? served.value().mime : served.error().message);
    if (served) {
      EXPECT_EQ(served.value().mime, *c.mime);
      // The served bytes must equal the whole file, neither cut nor padded.
      EXPECT_TRUE(served.value().bytes == c.content);
    }
  }
  // What the scope refuses is refused before any file is opened.
  EXPECT_FALSE(read_asset(s, art_.string() + "/out.png"));
  // A named pipe passes every name check but is no regular file, and the test would hang if
  // read_asset opened it for a plain blocking read.
  ASSERT_EQ(::mkfifo((art_ / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(read_asset(s, art_.string() + "/pipe.png"));
}

// An allow pattern whose variable has no value admits nothing, and a deny pattern equal to the
// allow pattern overrides it.
TEST_F(AssetScopeTest, UnresolvedVariablesAndDenyListsAdmitNothing) {
  AssetScope no_cache({"$APPCACHE/card-art/*"}, {}, {});
  EXPECT_FALSE(no_cache.resolve(art_.string() + "/BG31_808pe.png"));
  AssetScope denied({"$APPCACHE/card-art/*"}, {"$APPCACHE/card-art/*"}, {{"APPCACHE", cache_}});
  EXPECT_FALSE(denied.resolve(art_.string() + "/BG31_808pe.png"));
}

// request_path returns the path as a URL parser normalizes it: scheme, host, query and fragment
// dropped, dot segments folded, blanks and stray percents escaped, and none when the text has no
// scheme.
TEST(RequestPath, ThePathAsTheUrlParserReadsIt) {
  const auto none = std::optional<std::string>();
  struct Case {
    const char* name;
    const char* address;
    std::optional<std::string> path;
  } cases[] = {
      {"plain", "quillmoor://localhost/assets/index.js", "/assets/index.js"},
      {"no path", "quillmoor://localhost", "/"},
      {"query and fragment dropped", "quillmoor://localhost/index.html?comp=x#top", "/index.html"},
      // A hand split at the first "/" after "://" took these from the query or fragment.
      {"slash only in the query", "quillmoor://localhost?next=/secret.png", "/"},
      {"slash only in the fragment", "quillmoor://localhost#/secret.png", "/"},
      {"user, password and port", "asset://u:p@localhost:8080/x.png", "/x.png"},
      {"scheme and host in capitals", "ASSET://LOCALHOST/X.png", "/X.png"},
      {"escapes stay escaped", "asset://localhost/with%20space.png", "/with%20space.png"},
      {"a blank is escaped", "asset://localhost/with space.png", "/with%20space.png"},
      {"an escaped separator stays escaped", "asset://localhost/a%2fb.png", "/a%2Fb.png"},
      // Dot segments are resolved, escaped or not, as the page's own URL parser resolves them
      // before it asks.
      {"dot segments", "asset://localhost/a/./b/../c.png", "/a/c.png"},
      {"escaped dot segments", "asset://localhost/a/%2E%2e/b.png", "/b.png"},
      {"above the root", "asset://localhost/../../etc/x.png", "/etc/x.png"},
      {"a stray percent is a percent, as browsers read it", "asset://localhost/100%.png", "/100%25.png"},
      {"tabs and line breaks dropped", "asset://localhost/a\t\nb.png", "/ab.png"},
      {"no scheme", "/index.html", none},
      {"empty", "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_path(c.address), c.path);
  }
}

// Whole addresses go through request_path first, so "/sub/../BG31_808pe.png" folds back to the
// plain file and is admitted, while a path carried only in the query leaves "/", which the scope
// refuses.
TEST_F(AssetScopeTest, AdmitsByTheAddressThePageAsks) {
  const std::string art = "asset://localhost" + art_.string();
  struct Case {
    std::string name;
    std::string address;
    bool admitted;
  } cases[] = {
      {"plain file", art + "/BG31_808pe.png", true},
      {"with a query", art + "/BG31_808pe.png?v=2", true},
      {"escaped blank", art + "/with%20space.png", true},
      {"traversal", art + "/../beside.png", false},
      {"traversal back in", art + "/sub/../BG31_808pe.png", true},
      {"escaped traversal", art + "/%2e%2E/beside.png", false},
      {"encoded slash", "asset://localhost" + cache_.string() + "/card-art%2fBG31_808pe.png", false},
      {"a slash only in the query", "asset://localhost?" + art_.string() + "/BG31_808pe.png", false},
      {"NUL", art + "/BG31_808pe.png%00.txt", false},
  };
  auto s = scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = request_path(c.address);
    // Every address here parses, so the ASSERT guards the dereference on the next line.
    ASSERT_TRUE(path);
    auto resolved = s.resolve(*path);
    EXPECT_EQ(resolved.ok(), c.admitted) << *path << (resolved ? "" : ": " + resolved.error().message);
  }
}

TEST(ReadEmbedded, ServesDecompressedFilesByPath) {
  // "hello" compressed with brotli.
  static const std::uint8_t kHello[] = {0x0f, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
  // The last field is the decompressed size; the entry with 6 for these 5 bytes cannot be read.
  const EmbeddedFile files[] = {{"/index.html", "text/html", kHello, 5}};
  // Every address reduces to "/index.html" or to "/", and "/" is served as /index.html; "%69"
  // decodes to "i".
  for (const char* address : {"quillmoor://localhost/index.html", "quillmoor://localhost/",
                              "quillmoor://localhost", "quillmoor://localhost/index.html?comp=x",
                              "quillmoor://localhost/?pool=1", "quillmoor://localhost/%69ndex.html#top"}) {
    const auto path = request_path(address);
    ASSERT_TRUE(path) << address;
    // The path is decoded strictly before lookup, so names are compared unescaped.
    auto file = read_embedded(files, *base::percent_decode(*path, base::Strictness::kStrict));
    ASSERT_TRUE(file) << address;
    EXPECT_EQ(file->bytes, "hello") << address;
    EXPECT_EQ(file->mime, "text/html");
  }
  EXPECT_FALSE(read_embedded(files, "/assets/missing.js"));
  EXPECT_FALSE(read_embedded(files, "/index.html?comp=x")) << "a decoded \"?\" is part of the name";
  const EmbeddedFile wrong_size[] = {{"/index.html", "text/html", kHello, 6}};
  EXPECT_FALSE(read_embedded(wrong_size, "/index.html"));
}

}  // namespace
}  // namespace qlm::shell
