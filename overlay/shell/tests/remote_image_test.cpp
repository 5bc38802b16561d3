#include "shell/remote_image.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qlm::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

const std::vector<std::string> kAllowed = {
    "https://quillmoor.app/api/v1/card_art/",
    "https://cards.quillmoor.app/api/v1/cards/",
    "https://art.quillmoor.app/v1/render/",
    "https://art.quillmoor.app/v1/orig/",
};

TEST(RemoteImageSrc, EncodesTheWholeAddressAsOnePathSegment) {
  EXPECT_EQ(remote_image_src("https://art.quillmoor.app/v1/orig/BG31_808pe.png"),
            "remote-image://localhost/https%3A%2F%2Fart.quillmoor.app%2Fv1%2Forig%2FBG31_808pe.png");
  // As the page's encodeURIComponent writes it: these stay, everything else is escaped.
  EXPECT_EQ(remote_image_src("aZ09-_.!~*'() ?#%/é"), "remote-image://localhost/aZ09-_.!~*'()%20%3F%23%25%2F%C3%A9");
}

TEST(RemoteImageTarget, AdmitsOnlyAddressesUnderTheConfiguredFolders) {
  const std::string src = "remote-image://localhost/";
  const struct {
    const char* name;
    std::string request;  // the scheme request's address
    std::optional<std::string> target;
  } cases[] = {
      {"service's card art", remote_image_src("https://quillmoor.app/api/v1/card_art/BG31_808pe"),
       "https://quillmoor.app/api/v1/card_art/BG31_808pe"},
      {"card-data picture", remote_image_src("https://cards.quillmoor.app/api/v1/cards/59670/image"),
       "https://cards.quillmoor.app/api/v1/cards/59670/image"},
      {"rendered card", remote_image_src("https://art.quillmoor.app/v1/render/latest/enUS/256x/BG31_808pe.png"),
       "https://art.quillmoor.app/v1/render/latest/enUS/256x/BG31_808pe.png"},
      {"unframed art", remote_image_src("https://art.quillmoor.app/v1/orig/BG31_808pe.png"),
       "https://art.quillmoor.app/v1/orig/BG31_808pe.png"},
      {"origin written another way", remote_image_src("HTTPS://Art.Quillmoor.APP:443/v1/orig/a.png"),
       "HTTPS://Art.Quillmoor.APP:443/v1/orig/a.png"},
      {"a query of its own", remote_image_src("https://art.quillmoor.app/v1/orig/a.png?x=1"),
       "https://art.quillmoor.app/v1/orig/a.png?x=1"},
      {"scheme request's own query dropped", remote_image_src("https://art.quillmoor.app/v1/orig/a.png") + "?y=2",
       "https://art.quillmoor.app/v1/orig/a.png"},
      {"another host", remote_image_src("https://evil.example/v1/orig/a.png"), std::nullopt},
      {"a host's subdomain", remote_image_src("https://x.art.quillmoor.app/v1/orig/a.png"), std::nullopt},
      {"plain http", remote_image_src("http://art.quillmoor.app/v1/orig/a.png"), std::nullopt},
      {"another port", remote_image_src("https://art.quillmoor.app:8443/v1/orig/a.png"), std::nullopt},
      {"service's statistics", remote_image_src("https://quillmoor.app/api/v1/lobby"), std::nullopt},
      {"card-data folder on the service", remote_image_src("https://quillmoor.app/api/v1/cards/59670/image"), std::nullopt},
      {"folder name without its slash", remote_image_src("https://art.quillmoor.app/v1/original.png"), std::nullopt},
      {"the folder itself", remote_image_src("https://art.quillmoor.app/v1/orig"), std::nullopt},
      {"dot segments that stay inside", remote_image_src("https://art.quillmoor.app/v1/orig/x/../a.png"),
       "https://art.quillmoor.app/v1/orig/x/../a.png"},
      {"dot segments", remote_image_src("https://art.quillmoor.app/v1/orig/../../admin"), std::nullopt},
      {"encoded dot segments", remote_image_src("https://art.quillmoor.app/v1/orig/%2E%2e/secret"), std::nullopt},
      {"half-encoded dot segment", remote_image_src("https://art.quillmoor.app/v1/orig/.%2e/secret"), std::nullopt},
      {"encoded slash", remote_image_src("https://art.quillmoor.app/v1/orig/..%2Fsecret"), std::nullopt},
      {"backslash", remote_image_src("https://art.quillmoor.app/v1/orig/..\\secret"), std::nullopt},
      {"user info", remote_image_src("https://me@art.quillmoor.app/v1/orig/a.png"), std::nullopt},
      {"user info naming an allowed host", remote_image_src("https://art.quillmoor.app@evil.example/v1/orig/a.png"),
       std::nullopt},
      {"line break inside", remote_image_src("https://art.quillmoor.app/v1/orig/a\n.png"), std::nullopt},
      {"blank inside", remote_image_src("https://art.quillmoor.app/v1/orig/a .png"), std::nullopt},
      {"file address", remote_image_src("file:///v1/orig/a.png"), std::nullopt},
      {"data address", remote_image_src("data:image/png;base64,AAAA"), std::nullopt},
      {"relative address", remote_image_src("/v1/orig/a.png"), std::nullopt},
      {"malformed escape", src + "https%3A%2F%2Fart.quillmoor.app%2Fv1%2Forig%2F%ZZ.png", std::nullopt},
      {"another host of the scheme", "remote-image://evil/" + remote_image_src("https://art.quillmoor.app/v1/orig/a.png").substr(src.size()),
       std::nullopt},
      {"another scheme", "asset://localhost/" + remote_image_src("https://art.quillmoor.app/v1/orig/a.png").substr(src.size()),
       std::nullopt},
      {"empty", src, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_image_target(c.request, kAllowed), c.target) << c.name << ": " << c.request;
  }
  // Nothing is allowed without prefixes.
  EXPECT_EQ(remote_image_target(remote_image_src("https://art.quillmoor.app/v1/orig/a.png"), {}), std::nullopt);
}

TEST(PictureMime, NamesTheTypeByTheFirstBytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> mime;
  } cases[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"gif 87a", "GIF87a rest", "image/gif"},
      {"gif 89a", "GIF89a rest", "image/gif"},
      {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 ", "image/webp"},
      {"riff that is no webp", "RIFF\x10\x20\x30\x40WAVEfmt ", std::nullopt},
      {"png signature cut short", "\x89PNG\r\n", std::nullopt},
      {"html", "<!doctype html><p>not found</p>", std::nullopt},
      {"json", R"({"error":"not found"})", std::nullopt},
      {"svg (scripts, no card picture)", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_mime(bytes_of(c.bytes)), c.mime) << c.name;
}

TEST(ServeRemoteImage, AnswersThePictureOrSaysWhyNot) {
  using Kind = RemoteImageFailure::Kind;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
  const std::string address = "https://art.quillmoor.app/v1/orig/BG31_808pe.png";
  const struct {
    const char* name;
    std::string request;
    bool with_fetch;
    RemoteImageBytes fetched;            // what the fetch function gives
    std::vector<std::string> asked;      // what it was asked for
    RemoteImageAnswer answer;
  } cases[] = {
      {"picture", remote_image_src(address), true, bytes_of(png), {address}, RemotePicture{bytes_of(png), "image/png"}},
      {"fetch gave nothing", remote_image_src(address), true, std::nullopt, {address},
       RemoteImageFailure{Kind::kUnavailable, "no picture"}},
      {"fetched bytes are no picture", remote_image_src(address), true, bytes_of(std::string(3000, '<')), {address},
       RemoteImageFailure{Kind::kUnavailable, "not a picture"}},
      {"address not allowed", remote_image_src("https://evil.example/a.png"), true, bytes_of(png), {},
       RemoteImageFailure{Kind::kRefused, "not an allowed picture address"}},
      {"no fetch function", remote_image_src(address), false, bytes_of(png), {},
       RemoteImageFailure{Kind::kRefused, "not an allowed picture address"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    RemoteImages images{kAllowed, nullptr};
    if (c.with_fetch) {
      images.fetch = [&](std::string url, std::function<void(RemoteImageBytes)> done) {
        asked.push_back(url);
        done(c.fetched);
      };
    }
    std::vector<RemoteImageAnswer> answers;
    serve_remote_image(images, c.request, [&](RemoteImageAnswer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(asked, c.asked) << c.name;
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0], c.answer) << c.name;
  }
}

}  // namespace
}  // namespace qlm::shell
