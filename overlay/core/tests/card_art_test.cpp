#include "card_art/card_art.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <zlib.h>
#include <brotli/encode.h>

#include "shell/fake/fake_backend.h"
#include "tests/local_ports.h"

namespace qlm_overlay {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace shell = qlm::shell;
namespace base = qlm::base;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// A PNG's first bytes, then bytes that differ from position to position, so a shifted or cut
// body shows.
std::string picture(std::size_t size, std::uint8_t seed = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) % 251);
  out.replace(0, std::min(size, kPngSignature.size()), kPngSignature.substr(0, size));
  return out;
}

// A PNG's first bytes, then bytes that hardly compress: a compressed copy is about as long.
std::string noisy_picture(std::size_t size) {
  std::string out(kPngSignature);
  std::mt19937 random(7);
  while (out.size() < size) out.push_back(static_cast<char>(random() & 0xFF));
  return out;
}

// `text` as a brotli stream, as a server sends a compressed body.
std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::abort();
  }
  out.resize(size);
  return out;
}

// `text` as a gzip stream, as a server sends a compressed body.
std::string gzip(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
Bytes picture_bytes(std::size_t size, std::uint8_t seed = 0) {
  const std::string p = picture(size, seed);
  return Bytes(p.begin(), p.end());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "card-art-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using qlm_overlay::testing::closed_port;

// The three remote services on one local server. Every request is recorded; a path without an
// answer gets 404.
class ArtServer {
 public:
  struct Answer {
    int status = 200;
    std::size_t size = 0;  // body bytes, from picture(size, seed)
    std::uint8_t seed = 0;
    std::string location = {};  // sent as Location when not empty
    std::chrono::milliseconds delay{0};
    // The body stops for `pause` (or until release_pauses()) after its first `pause_at` bytes,
    // when both are set.
    std::size_t pause_at = 0;
    std::chrono::milliseconds pause{0};
    std::string body = {};      // sent instead of picture(size, seed) when not empty
    std::string encoding = {};  // sent as Content-Encoding when not empty
  };
  using Handler = std::function<Answer(std::size_t nth)>;  // nth request of that path, from 1

  ArtServer() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading must not end the test
    // Enough handlers for every request of a test to be waiting at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One request per connection: the downloads keep idle connections for reuse, and stopping a
    // server waits for its open connections to time out.
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet, and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ArtServer(const ArtServer&) = delete;
  ArtServer& operator=(const ArtServer&) = delete;
  ~ArtServer() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  void on(const std::string& path, Answer answer) {
    on(path, [answer](std::size_t) { return answer; });
  }
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::count(requests_.begin(), requests_.end(), path);
  }
  // True once `path` has been requested `n` times; false when `limit` passes first.
  bool wait_for(const std::string& path, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return closing_ || std::count(requests_.begin(), requests_.end(), path) >= static_cast<long>(n);
    }) && !closing_;
  }

  // True once `n` requests have come in, whatever their paths; false when `limit` passes first.
  bool wait_for_all(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closing_ || requests_.size() >= n; }) && !closing_;
  }

  // Ends every pause of a body, now and later.
  void release_pauses() {
    {
      std::lock_guard lock(mutex_);
      pauses_released_ = true;
    }
    changed_.notify_all();
  }

  void forget() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The service and both picture services on this one server.
  CardArtFetchConfig config(std::chrono::milliseconds timeout = 5s) const {
    return {url(""), url("/card-data"), url("/public-art/v1"), timeout};
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    std::size_t nth = 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      nth = std::count(requests_.begin(), requests_.end(), req.path);
      if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    }
    changed_.notify_all();
    const Answer answer = handler ? handler(nth) : Answer{.status = 404, .size = 3000};
    if (answer.delay > 0ms) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, answer.delay, [&] { return closing_; });
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.encoding.empty()) res.set_header("Content-Encoding", answer.encoding);
    if (!answer.body.empty()) {
      res.set_content(answer.body, "image/png");
      return;
    }
    if (answer.size > 0 && answer.pause_at > 0) {
      auto body = std::make_shared<std::string>(picture(answer.size, answer.seed));
      res.set_content_provider(body->size(), "image/png",
                               [this, body, answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset == answer.pause_at) {
                                   std::unique_lock lock(mutex_);
                                   changed_.wait_for(lock, answer.pause, [&] { return closing_ || pauses_released_; });
                                 }
                                 const std::size_t end = offset < answer.pause_at ? answer.pause_at : body->size();
                                 return sink.write(body->data() + offset, std::min(length, end - offset));
                               });
    } else if (answer.size > 0) {
      res.set_content(picture(answer.size, answer.seed), "image/png");
    }
  }

  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::map<std::string, Handler> handlers_;
  bool closing_ = false;
  bool pauses_released_ = false;
  std::thread thread_;  // started last
};

// The addresses of card BG31_808pe (dbf 59670) on ArtServer, in the order they are tried.
const std::string kProxy = "/api/v1/card_art/BG31_808pe";
const std::string kCardData = "/card-data/api/v1/cards/59670/image";
const std::string kRender = "/public-art/v1/render/latest/enUS/256x/BG31_808pe.png";
const std::string kOrig = "/public-art/v1/orig/BG31_808pe.png";

TEST(ValidCardId, TakesOnlyTheCharactersOfACardId) {
  const struct {
    std::string input;
    bool valid;
  } cases[] = {
      {"BG31_808pe", true},
      {"TB_BaconShop-HERO_01", true},
      {std::string(kMaxCardIdLength, 'A'), true},
      {std::string(kMaxCardIdLength + 1, 'A'), false},
      {"", false},
      {"BG31 808pe!", false},
      {"../lobby", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"x?y", false},
      {"x#y", false},
      {"x%2e%2e", false},
      {"x.png", false},
      {"\xC3\x84\xC3\x96", false},  // non-ASCII letters
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_card_id(c.input), c.valid) << c.input;
}

TEST(FetchImageBytes, TakesOnlyStatus200WithAtLeast2000Bytes) {
  ArtServer server;
  server.on("/1999", {.size = 1999});
  server.on("/2000", {.size = 2000});
  server.on("/204", {.status = 204});
  server.on("/203", {.status = 203, .size = 5000});
  server.on("/301-no-target", {.status = 301, .size = 5000});
  server.on("/404", {.status = 404, .size = 5000});
  server.on("/500", {.status = 500, .size = 5000});
  server.on("/moved", {.status = 302, .location = "/2000"});
  const char* hops[] = {"/hop/0", "/hop/1", "/hop/2", "/hop/3", "/hop/4", "/hop/5", "/hop/6"};
  for (int i = 1; i <= 6; ++i) server.on(hops[i], {.status = 301, .location = hops[i - 1]});
  server.on("/hop/0", {.size = 2500});
  TempDir tmp;
  write_file(tmp.path() / "local.png", picture(5000));
  server.on("/to-file", {.status = 302, .location = "file://" + (tmp.path() / "local.png").string()});

  const struct {
    std::string name;
    std::string url;
    std::optional<std::size_t> size;
  } cases[] = {
      {"1,999 bytes are too few", server.url("/1999"), std::nullopt},
      {"2000 bytes are enough", server.url("/2000"), 2000},
      {"204", server.url("/204"), std::nullopt},
      {"another 2xx", server.url("/203"), std::nullopt},
      {"301 without a target", server.url("/301-no-target"), std::nullopt},
      {"404 with a body", server.url("/404"), std::nullopt},
      {"500 with a body", server.url("/500"), std::nullopt},
      {"redirect followed", server.url("/moved"), 2000},
      {"5 redirects", server.url("/hop/5"), 2500},
      {"6 redirects", server.url("/hop/6"), std::nullopt},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port()) + "/x.png", std::nullopt},
      {"not an address", "not a url", std::nullopt},
      {"empty address", "", std::nullopt},
      {"local file", "file://" + (tmp.path() / "local.png").string(), std::nullopt},
      {"redirect to a local file", server.url("/to-file"), std::nullopt},
      {"scheme in capitals", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/2000", 2000},
      {"no scheme", "127.0.0.1:" + std::to_string(server.port()) + "/2000", std::nullopt},
      {"no scheme, a host name", "localhost:" + std::to_string(server.port()) + "/2000", std::nullopt},
      {"no scheme, from the host on", "//127.0.0.1:" + std::to_string(server.port()) + "/2000", std::nullopt},
      {"a path only", "/2000", std::nullopt},
      {"another scheme", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/2000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bytes = fetch_image_bytes(c.url, 5s);
    ASSERT_EQ(bytes.has_value(), c.size.has_value()) << c.name;
    if (bytes) {
      EXPECT_EQ(*bytes, picture_bytes(*c.size)) << c.name;
    }
  }
}

TEST(FetchImageBytes, GivesNothingForABodyPastTheLimit) {
  ArtServer server;
  server.on("/big", {.size = 8'000'001});
  server.on("/exact", {.size = 8'000'000, .seed = 3});
  EXPECT_EQ(fetch_image_bytes(server.url("/big"), 10s), std::nullopt);
  const auto exact = fetch_image_bytes(server.url("/exact"), 10s);
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(*exact == picture_bytes(8'000'000, 3));
}

// Many long bodies at once hold no more than kMaxHeldCardArtBytes together: three bodies of
// 7 MB that all stop after 6 MB would hold 18 MB, so one of them gives nothing; once they are
// over, nothing of them counts any more.
TEST(FetchImageBytes, BodiesUnderWayHoldNoMoreThanTheirShare) {
  static_assert(2 * 7'000'000 <= kMaxHeldCardArtBytes && 3 * 6'000'000 > kMaxHeldCardArtBytes);
  ArtServer server;
  const char* paths[] = {"/long/1", "/long/2", "/long/3"};
  for (const char* path : paths) server.on(path, {.size = 7'000'000, .pause_at = 6'000'000, .pause = 1500ms});
  std::vector<std::future<std::optional<Bytes>>> downloads;
  for (const char* path : paths) {
    downloads.push_back(std::async(std::launch::async, [&server, path] { return fetch_image_bytes(server.url(path), 10s); }));
  }
  int whole = 0;
  for (auto& download : downloads) {
    const auto bytes = download.get();
    if (bytes) {
      EXPECT_TRUE(*bytes == picture_bytes(7'000'000));
      ++whole;
    }
  }
  EXPECT_EQ(whole, 2);
  server.on("/after", {.size = 7'000'000, .seed = 4});
  const auto after = fetch_image_bytes(server.url("/after"), 10s);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(*after == picture_bytes(7'000'000, 4));
}

// When the held bodies have no room, the longest goes: two long bodies that stop just short of
// the limits do not keep a picture from coming through.
TEST(FetchImageBytes, APictureComesThroughWhileLongBodiesFillTheirShare) {
  static_assert(2 * 7'900'000 <= kMaxHeldCardArtBytes && 2 * 7'900'000 + 500'000 > kMaxHeldCardArtBytes);
  ArtServer server;
  const char* longs[] = {"/long/1", "/long/2"};
  for (const char* path : longs) server.on(path, {.size = 8'000'000, .pause_at = 7'900'000, .pause = 3s});
  server.on("/picture", {.size = 500'000, .seed = 5});
  std::vector<std::future<std::optional<Bytes>>> downloads;
  for (const char* path : longs) {
    downloads.push_back(std::async(std::launch::async, [&server, path] { return fetch_image_bytes(server.url(path), 10s); }));
  }
  // Both bodies held up to their pause.
  for (int i = 0; i < 10'000 && held_image_bytes() < 2 * 7'900'000; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(held_image_bytes(), 2u * 7'900'000);
  const auto picture = fetch_image_bytes(server.url("/picture"), 10s);
  ASSERT_TRUE(picture.has_value());
  EXPECT_TRUE(*picture == picture_bytes(500'000, 5));
  int whole = 0;
  for (auto& download : downloads) whole += download.get().has_value();
  EXPECT_EQ(whole, 1);
}

TEST(FetchImageBytes, GivesNothingWhenTheRequestOutlastsTheTimeout) {
  ArtServer server;
  server.on("/slow", {.size = 5000, .delay = 20s});
  EXPECT_FALSE(fetch_image_bytes(server.url("/slow"), 200ms).has_value());
}

TEST(FetchCardArt, TriesTheSourcesInOrderAndStopsAtTheFirstPicture) {
  using Answers = std::map<std::string, ArtServer::Answer>;
  const ArtServer::Answer ok{.size = 5000};
  const ArtServer::Answer missing{.status = 404};
  const struct {
    std::string name;
    std::optional<std::string> proxy;  // a path on the server, or a full address when it has a scheme
    Answers answers;
    std::vector<std::string> asked;
    std::optional<bool> framed;  // none: nothing found
  } cases[] = {
      {"proxy answers", kProxy, {{kProxy, ok}, {kCardData, ok}}, {kProxy}, true},
      {"no proxy: card data first", std::nullopt, {{kProxy, ok}, {kCardData, ok}}, {kCardData}, true},
      {"empty proxy fails, card data next", "", {{kCardData, ok}}, {kCardData}, true},
      {"proxy then card data", kProxy, {{kProxy, missing}, {kCardData, ok}}, {kProxy, kCardData}, true},
      {"rendered card", kProxy, {{kRender, ok}, {kOrig, ok}}, {kProxy, kCardData, kRender}, true},
      {"only unframed art", kProxy, {{kOrig, ok}}, {kProxy, kCardData, kRender, kOrig}, false},
      {"nothing anywhere", kProxy, {}, {kProxy, kCardData, kRender, kOrig}, std::nullopt},
      {"nothing, no proxy", std::nullopt, {}, {kCardData, kRender, kOrig}, std::nullopt},
  };
  for (const auto& c : cases) {
    ArtServer server;
    for (const auto& [path, answer] : c.answers) server.on(path, answer);
    std::optional<std::string> proxy = c.proxy;
    if (proxy && !proxy->empty()) proxy = server.url(*proxy);
    const auto art = fetch_card_art("BG31_808pe", 59670, proxy, server.config());
    EXPECT_EQ(server.requests(), c.asked) << c.name;
    ASSERT_EQ(art.has_value(), c.framed.has_value()) << c.name;
    if (art) {
      EXPECT_EQ(art->framed, *c.framed) << c.name;
      EXPECT_EQ(art->bytes, picture_bytes(5000)) << c.name;
    }
  }
}

TEST(FetchCardArt, TakesOnlyTheServicesPictureOfTheCardAsProxyAndFollowsItOnlyToCardImageHosts) {
  // Every address is on 127.0.0.1; the port tells the services apart. "lan" stands for any other
  // local or LAN address, which nothing may reach.
  const struct {
    std::string name;
    std::string proxy;     // {service}, {card}, {art}, {lan}: a server's "http://127.0.0.1:port";
                           // {pic}: the path of the service's picture of the card;
    std::string redirect;  // {..._port}: its port. Where the service's {pic} sends, if anywhere
    std::uint8_t seed;     // the picture answered: 1 the proxy, 2 the card-data source, 3-5 below
    std::vector<std::string> service_asked;
  } cases[] = {
      {"the service's picture of the card", "{service}{pic}", "", 1, {kProxy}},
      {"another path of the service", "{service}/api/v1/lobby", "", 2, {}},
      {"another card's picture", "{service}/api/v1/card_art/BG24_100", "", 2, {}},
      {"a climb out of the picture folder", "{service}/api/v1/card_art/../lobby", "", 2, {}},
      {"an escaped climb", "{service}/api/v1/card_art/%2e%2e/lobby", "", 2, {}},
      {"the card's picture with a query", "{service}{pic}?x=1", "", 2, {}},
      {"another port", "{lan}/x", "", 2, {}},
      {"no scheme", "127.0.0.1:{service_port}{pic}", "", 2, {}},
      {"another name for the service's host", "http://localhost:{service_port}{pic}", "", 2, {}},
      {"user info naming the service", "http://127.0.0.1:{service_port}@127.0.0.1:{lan_port}/x", "", 2, {}},
      {"redirect on the service's origin", "{service}{pic}", "/proxy/Y", 4, {kProxy, "/proxy/Y"}},
      {"redirect to the card-data host", "{service}{pic}", "{card}/moved.png", 3, {kProxy}},
      {"redirect to the public-art host", "{service}{pic}", "{art}/moved.png", 5, {kProxy}},
      {"redirect to another address", "{service}{pic}", "{lan}/x", 2, {kProxy}},
      {"redirect onward from a card-image host", "{service}{pic}", "{card}/onward", 2, {kProxy}},
  };
  ArtServer service, card, art, lan;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (ArtServer* server : {&service, &card, &art, &lan}) server->forget();
    const auto fill = [&](std::string text) {
      for (auto at = text.find("{pic}"); at != std::string::npos; at = text.find("{pic}")) text.replace(at, 5, kProxy);
      const std::pair<std::string, const ArtServer*> names[] = {
          {"service", &service}, {"card", &card}, {"art", &art}, {"lan", &lan}};
      for (const auto& [name, server] : names) {
        for (const auto& [key, value] : {std::pair{"{" + name + "_port}", std::to_string(server->port())},
                                         std::pair{"{" + name + "}", server->url("")}}) {
          for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
        }
      }
      return text;
    };
    if (c.redirect.empty()) {
      service.on(kProxy, {.size = 5000, .seed = 1});
    } else {
      service.on(kProxy, {.status = 302, .location = fill(c.redirect)});
    }
    service.on("/proxy/Y", {.size = 5000, .seed = 4});
    card.on("/card-data/api/v1/cards/59670/image", {.size = 5000, .seed = 2});
    card.on("/moved.png", {.size = 5000, .seed = 3});
    card.on("/onward", {.status = 302, .location = lan.url("/x")});
    art.on("/moved.png", {.size = 5000, .seed = 5});
    lan.on("/x", {.size = 5000, .seed = 6});
    const CardArtFetchConfig config{service.url(""), card.url("/card-data"), art.url("/public-art/v1"), 5s};

    const auto fetched = fetch_card_art("BG31_808pe", 59670, fill(c.proxy), config);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->bytes, picture_bytes(5000, c.seed));
    EXPECT_TRUE(fetched->framed);
    EXPECT_EQ(service.requests(), c.service_asked);
    EXPECT_EQ(lan.requests(), std::vector<std::string>{});
  }
}

// ---- The pages' remote pictures ----

// One fetch of the scheme's fetch function, waited for.
shell::RemoteImageBytes page_fetch(const shell::RemoteImages& images, const std::string& url) {
  std::promise<shell::RemoteImageBytes> result;
  auto future = result.get_future();
  images.fetch(url, [&result](shell::RemoteImageBytes bytes) { result.set_value(std::move(bytes)); });
  return future.get();
}

TEST(PagePictureSources, AllowsTheFoldersOfTheFourRemoteSources) {
  const CardArtFetchConfig config{"https://quillmoor.app", "https://cards.quillmoor.app", "https://art.quillmoor.app/v1",
                                  kCardArtRequestTimeout};
  const auto images = page_picture_sources(config);
  EXPECT_EQ(images.allowed, (std::vector<std::string>{"https://quillmoor.app/api/v1/card_art/",
                                                       "https://cards.quillmoor.app/api/v1/cards/",
                                                       "https://art.quillmoor.app/v1/render/",
                                                       "https://art.quillmoor.app/v1/orig/"}));
  EXPECT_TRUE(images.fetch);
}

// The downloads' limits: a long body gives nothing, and the page moves on to its next source.
TEST(PagePictureSources, FetchesWithTheDownloadsLimitsAndRefusesALongBody) {
  const struct {
    const char* name;
    ArtServer::Answer answer;
    std::optional<std::size_t> bytes;  // none: nothing given
  } cases[] = {
      {"picture", {.size = 5000, .seed = 1}, 5000},
      {"exactly the limit", {.size = 8'000'000, .seed = 2}, 8'000'000},
      {"past the limit", {.size = 8'000'001, .seed = 3}, std::nullopt},
      {"far past the limit", {.size = 20'000'000, .seed = 4}, std::nullopt},
      {"least picture", {.size = 2000, .seed = 5}, 2000},
      {"too small for a picture", {.size = 1999, .seed = 6}, std::nullopt},
      {"not found", {.status = 404, .size = 5000}, std::nullopt},
      {"no content", {.status = 204}, std::nullopt},
      {"slower than the timeout", {.size = 5000, .delay = 20s}, std::nullopt},
  };
  ArtServer server;
  const auto images = page_picture_sources(server.config(500ms));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/public-art/v1/orig/") + std::to_string(c.answer.seed) + ".png";
    server.on(path, c.answer);
    const auto got = page_fetch(images, server.url(path));
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_TRUE(*got == picture_bytes(*c.bytes, c.answer.seed));
    }
  }
}

// A body announced past the limit is given up at its first bytes: the server holds the rest until
// the fetch has answered (or a hang guard ends the wait), so a fetch that kept reading would only
// answer after the server let go.
TEST(PagePictureSources, ABodyAnnouncedPastTheLimitIsNotRead) {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool let_go = false;  // by the hang guard, before the fetch answered
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(4); };
  server.Get("/public-art/v1/orig/huge.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(200'000'000, "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= 1'000'000) {
        std::unique_lock lock(mutex);
        if (!let_go && !changed.wait_for(lock, 30s, [&] { return answered; })) let_go = true;
        if (answered) return false;
      }
      const std::string chunk(std::min<std::size_t>(65536, 200'000'000 - offset), 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto images = page_picture_sources({base, base + "/card-data", base + "/public-art/v1", 120s});

  const auto got = page_fetch(images, base + "/public-art/v1/orig/huge.png");
  {
    std::lock_guard lock(mutex);
    answered = true;
  }
  changed.notify_all();
  server.stop();
  serving.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_FALSE(let_go) << "the fetch answered only once the server had let go of the body";
}

TEST(PagePictureSources, TheServicesCardArtIsRedirectedOnlyToCardImageHosts) {
  ArtServer service, art, lan;
  service.on("/api/v1/card_art/A", {.status = 302, .location = art.url("/public-art/v1/orig/A.png")});
  service.on("/api/v1/card_art/B", {.status = 302, .location = lan.url("/x")});
  art.on("/public-art/v1/orig/A.png", {.size = 5000, .seed = 7});
  lan.on("/x", {.size = 5000});
  const auto images = page_picture_sources({service.url(""), art.url("/card-data"), art.url("/public-art/v1"), 5s});
  const auto a = page_fetch(images, service.url("/api/v1/card_art/A"));
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(*a == picture_bytes(5000, 7));
  EXPECT_FALSE(page_fetch(images, service.url("/api/v1/card_art/B")).has_value());
  EXPECT_EQ(lan.requests(), std::vector<std::string>{});
}

// ---- The command ----

using Reply = base::Result<json>;

// A shell on the fake backend whose command handler starts card_art_path as the router does.
class FakeShell {
 public:
  FakeShell(fs::path cache_dir, CardArtFetchConfig config)
      : backend_(std::make_shared<shell::fake::FakeBackend>()), config_(std::move(config)) {
    backend_->cache_dir = std::move(cache_dir);
    shell::ShellConfig shell_config;
    shell_config.command_handler = [config = config_](shell::CommandCall call) {
      if (call.name != "card_art_path") return false;
      base::spawn_async_task(card_art_path(std::move(call), config));
      return true;
    };
    app_ = std::make_shared<shell::App>(backend_, std::move(shell_config), shell::Context{});
    if (!backend_->run(app_)) std::abort();
  }

  shell::fake::FakeBackend& backend() { return *backend_; }

  // One call from the page; waits for its reply.
  Reply invoke(json args) { return backend_->invoke("main", "card_art_path", std::move(args)); }

  // Starts a call without waiting, for calls that overlap; the future gets the one reply.
  std::future<Reply> start(json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    shell::CommandCall call{"card_art_path", std::move(args), nullptr, app_,
                            std::make_shared<shell::Responder>([promise](const Reply& r) { promise->set_value(r); })};
    base::spawn_async_task(card_art_path(std::move(call), config_));
    return reply;
  }

 private:
  std::shared_ptr<shell::fake::FakeBackend> backend_;
  const CardArtFetchConfig config_;
  std::shared_ptr<shell::App> app_;
};

// Waits for a started call's reply; a hang (a parked call never resumed, a runtime thread
// blocked) fails instead of stalling the run.
Reply await_reply(std::future<Reply>& reply) {
  if (reply.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return base::Error{"no reply"};
  }
  return reply.get();
}

std::string text_of(const Reply& reply) {
  return reply.ok() ? reply.value().get<std::string>() : "error: " + reply.error().message;
}

json args_for(std::string card_id, std::optional<std::string> proxy, std::uint32_t dbf = 59670) {
  json args{{"cardId", std::move(card_id)}, {"dbfId", dbf}};
  if (proxy) args["proxyUrl"] = *proxy;
  return args;
}

class CardArtPath : public ::testing::Test {
 protected:
  Reply call(json args) { return shell_.invoke(std::move(args)); }
  std::string final_file(const std::string& id) const { return (folder / (id + ".png")).string(); }

  TempDir tmp;
  const fs::path cache = tmp.path() / "cache" / "com.quillmoor.overlay";
  const fs::path folder = cache / "card-art";
  ArtServer server;
  FakeShell shell_{cache, server.config()};
};

TEST_F(CardArtPath, StoresTheFirstFramedPictureAndAnswersItsPath) {
  server.on(kProxy, {.size = 5000, .seed = 9});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", server.url(kProxy)))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(5000, 9));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"BG31_808pe.png"});
  EXPECT_EQ(server.requests(), std::vector<std::string>{kProxy});
}

TEST_F(CardArtPath, CachedCardIsAnsweredWithoutAnyRequest) {
  fs::create_directories(folder);
  write_file(folder / "BG31_808pe.png", "kept as it is");
  server.on(kProxy, {.size = 5000});
  server.on(kCardData, {.size = 5000});
  for (const auto& args : {args_for("BG31_808pe", server.url(kProxy)), args_for("BG31_808pe", std::nullopt, 1),
                           args_for("BG31_808pe", server.url("/another-proxy"))}) {
    EXPECT_EQ(text_of(call(args)), final_file("BG31_808pe"));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), "kept as it is");
}

TEST_F(CardArtPath, FailedChainsStoreNothingAndAreNotRemembered) {
  const struct {
    std::string name;
    std::map<std::string, ArtServer::Answer> answers;
    std::string reply;
  } cases[] = {
      {"only unframed art", {{kOrig, {.size = 5000}}}, "error: no framed art"},
      {"no source", {}, "error: card art unavailable"},
  };
  for (const auto& c : cases) {
    ArtServer fresh;
    for (const auto& [path, answer] : c.answers) fresh.on(path, answer);
    FakeShell fresh_shell(cache, fresh.config());
    for (std::size_t round = 1; round <= 2; ++round) {
      EXPECT_EQ(text_of(fresh_shell.invoke(args_for("BG31_808pe", fresh.url(kProxy)))), c.reply) << c.name;
      EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(fresh.count(kOrig), round) << c.name << ": every call asks again";
    }
  }
}

TEST_F(CardArtPath, LeftoverPartFileIsNotCachedAndIsOverwritten) {
  fs::create_directories(folder);
  write_file(folder / "BG31_808pe.png.part", std::string(10'000, 'z'));
  server.on(kCardData, {.size = 3000, .seed = 5});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(3000, 5));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"BG31_808pe.png"});
}

// A body past the limit would be kept as a broken picture for good: the next source's is kept.
TEST_F(CardArtPath, StoresNoBodyPastTheLimit) {
  server.on(kCardData, {.size = 9'000'000, .seed = 1});
  server.on(kRender, {.size = 3000, .seed = 2});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(3000, 2));
}

TEST_F(CardArtPath, TheTimeoutGivenReachesEveryDownload) {
  // Card data would answer a different picture if the call waited for it.
  server.on(kCardData, {.size = 4000, .seed = 1, .delay = 20s});
  server.on(kRender, {.size = 3000, .seed = 2});
  FakeShell impatient(cache, server.config(300ms));
  EXPECT_EQ(text_of(impatient.invoke(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(3000, 2));
}

TEST_F(CardArtPath, CardIdsWithOtherCharactersAreRefusedWithoutTouchingDiskOrNetwork) {
  server.on(kCardData, {.size = 2500});
  for (const std::string card_id : {"../lobby", "..", "a/b", "BG31 808pe!", "/etc/passwd", "..\\..\\y", "x?y",
                                    "x%2e%2e", "???", "", "\xC3\x84\xC3\x96"}) {
    EXPECT_EQ(text_of(call(args_for(card_id, server.url("/api/v1/card_art/" + card_id)))), "error: invalid card id")
        << card_id;
  }
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
}

// An error page, compressed bytes, or anything else that is no picture is passed over for the
// next source, and never stored; the picture kinds a web view shows are stored as they came.
TEST_F(CardArtPath, OnlyPicturesAreStored) {
  const std::string html = "<!DOCTYPE html><html><body>" + std::string(3000, '.') + "</body></html>";
  const struct {
    std::string name;
    ArtServer::Answer answer;
    bool picture;
  } cases[] = {
      {"an HTML error page", {.body = html}, false},
      {"gzip bytes of a picture", {.body = gzip(noisy_picture(5000)), .encoding = "gzip"}, false},
      {"brotli bytes of a picture", {.body = brotli(noisy_picture(5000)), .encoding = "br"}, false},
      {"PNG", {.body = picture(5000)}, true},
      {"JPEG", {.body = "\xFF\xD8\xFF\xE0" + std::string(3000, 'j')}, true},
      {"GIF", {.body = "GIF89a" + std::string(3000, 'g')}, true},
      {"WebP", {.body = "RIFF\xF4\x0B\x01\x01WEBPVP8 " + std::string(3000, 'w')}, true},
      {"a picture's name in its text", {.body = "PNG " + picture(5000)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.answer.body.size(), kMinCardArtBytes) << "long enough to pass for a picture by its size";
    fs::remove_all(folder);
    ArtServer fresh;
    for (const auto& path : {kProxy, kCardData, kRender, kOrig}) fresh.on(path, c.answer);
    FakeShell fresh_shell(cache, fresh.config());
    const std::string reply = text_of(fresh_shell.invoke(args_for("BG31_808pe", fresh.url(kProxy))));
    if (c.picture) {
      EXPECT_EQ(reply, final_file("BG31_808pe"));
      EXPECT_EQ(read_file(folder / "BG31_808pe.png"), c.answer.body);
      EXPECT_EQ(fresh.requests(), std::vector<std::string>{kProxy});
    } else {
      EXPECT_EQ(reply, "error: card art unavailable");
      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
      EXPECT_EQ(fresh.requests(), (std::vector<std::string>{kProxy, kCardData, kRender, kOrig}));
    }
  }
}

TEST_F(CardArtPath, APictureIsFetchedAgainOnceItsSourceRecovers) {
  const std::string error_page = "<html><body>" + std::string(3000, 'e') + "</body></html>";
  server.on(kProxy, [&](std::size_t nth) {
    return nth == 1 ? ArtServer::Answer{.status = 200, .body = error_page} : ArtServer::Answer{.size = 4000, .seed = 6};
  });
  server.on(kCardData, {.status = 503, .body = error_page});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", server.url(kProxy)))), "error: card art unavailable");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", server.url(kProxy)))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(4000, 6));
}

// A disk that fills while the picture is written: the cut file goes, and nothing is stored.
TEST_F(CardArtPath, AWriteCutShortLeavesNoFile) {
  server.on(kCardData, {.size = 50'000, .seed = 3});
  fs::create_directories(folder);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, not the process
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 10'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string reply = text_of(call(args_for("BG31_808pe", std::nullopt)));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_NE(reply.find("cannot write"), std::string::npos) << reply;
  EXPECT_NE(reply.find("File too large"), std::string::npos) << reply;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  // The disk has room again: the next call stores the picture.
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(50'000, 3));
}

// The pictures of a cache folder stay within the limit: the oldest leave first, pictures that
// were there before this run included.
TEST_F(CardArtPath, TheCacheKeepsItsNewestPicturesWithinItsLimit) {
  fs::create_directories(folder);
  write_file(folder / "OLD_1.png", picture(10'000));
  write_file(folder / "OLD_2.png", picture(10'000));
  write_file(folder / "notes.txt", std::string(50'000, 'n'));  // no picture of the cache: not counted
  const auto age = [&](const char* name, int minutes) {
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  };
  age("OLD_1.png", 60);
  age("OLD_2.png", 30);
  CardArtFetchConfig config = server.config();
  config.cache_limit_bytes = 35'000;
  FakeShell limited(cache, config);
  const std::string ids[] = {"NEW_1", "NEW_2", "NEW_3"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    server.on("/card-data/api/v1/cards/" + std::to_string(i + 1) + "/image", {.size = 10'000});
  }
  const struct {
    std::vector<std::string> kept;
  } after[] = {
      {{"NEW_1.png", "OLD_1.png", "OLD_2.png", "notes.txt"}},  // 30,000 bytes of pictures
      {{"NEW_1.png", "NEW_2.png", "OLD_2.png", "notes.txt"}},  // OLD_1 left first
      {{"NEW_1.png", "NEW_2.png", "NEW_3.png", "notes.txt"}},
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text_of(limited.invoke(args_for(ids[i], std::nullopt, i + 1))), final_file(ids[i]));
    EXPECT_EQ(names_in(folder), after[i].kept) << ids[i];
  }
}

TEST_F(CardArtPath, ArgumentErrorsAreRepliedBeforeAnythingElse) {
  // As the page sends them: JSON text.
  const struct {
    const char* args;
    std::string arg;
  } cases[] = {
      {R"({"dbfId": 1})", "cardId"},
      {R"({"cardId": 5, "dbfId": 1})", "cardId"},
      {R"({"cardId": null, "dbfId": 1})", "cardId"},
      {R"({"cardId": "BG31_808pe"})", "dbfId"},
      {R"({"cardId": "BG31_808pe", "dbfId": -1})", "dbfId"},
      {R"({"cardId": "BG31_808pe", "dbfId": 4294967296})", "dbfId"},
      {R"({"cardId": "BG31_808pe", "dbfId": 12.5})", "dbfId"},
      {R"({"cardId": "BG31_808pe", "dbfId": "12"})", "dbfId"},
      {R"({"cardId": "BG31_808pe", "dbfId": 1, "proxyUrl": 7})", "proxyUrl"},
  };
  for (const auto& c : cases) {
    const std::string prefix = "error: invalid args `" + c.arg + "` for command `card_art_path`: ";
    EXPECT_EQ(text_of(call(json::parse(c.args))).substr(0, prefix.size()), prefix) << c.args;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
}

TEST_F(CardArtPath, NullOrAbsentProxyStartsAtTheCardDataService) {
  server.on(kCardData, {.size = 2000});
  for (const char* args : {R"({"cardId": "BG31_808pe", "dbfId": 59670, "proxyUrl": null})",
                           R"({"cardId": "BG31_808pe", "dbfId": 59670, "other": 1})"}) {
    fs::remove_all(folder);
    EXPECT_EQ(text_of(call(json::parse(args))), final_file("BG31_808pe")) << args;
  }
  EXPECT_EQ(server.requests(), (std::vector<std::string>{kCardData, kCardData}));
}

TEST_F(CardArtPath, FolderAndFileFailuresAreRepliedAsText) {
  server.on(kCardData, {.size = 2000});
  // No cache folder: the resolver's text.
  shell_.backend().fail("app_cache_dir");
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), "error: unknown path");

  // The cache folder cannot be created under a plain file.
  write_file(tmp.path() / "plain", "x");
  FakeShell blocked(tmp.path() / "plain" / "cache", server.config());
  const std::string folder_error = text_of(blocked.invoke(args_for("BG31_808pe", std::nullopt)));
  EXPECT_EQ(folder_error.substr(0, 7), "error: ");
  EXPECT_NE(folder_error.find("Not a directory"), std::string::npos) << folder_error;
  EXPECT_TRUE(server.requests().empty());

  // The temporary file cannot be written: a folder stands in its place.
  fs::create_directories(folder / "BG31_808pe.png.part");
  FakeShell writer(cache, server.config());
  const std::string write_error = text_of(writer.invoke(args_for("BG31_808pe", std::nullopt)));
  EXPECT_NE(write_error.find("Is a directory"), std::string::npos) << write_error;
  EXPECT_FALSE(fs::exists(folder / "BG31_808pe.png"));
  EXPECT_EQ(server.requests(), std::vector<std::string>{kCardData});
}

TEST_F(CardArtPath, PathIsAnsweredAsUtf8WithReplacementCharacters) {
  const fs::path odd_cache = tmp.path() / "caf\xE9-\xF0\x9F\x83\x8F-\xED\xA0\x80";
  fs::create_directories(odd_cache / "card-art");
  write_file(odd_cache / "card-art" / "BG31_808pe.png", "cached");
  FakeShell odd(odd_cache, server.config());
  // Latin-1 é is one bad byte; the playing-card emoji stays; an encoded surrogate is three.
  EXPECT_EQ(text_of(odd.invoke(args_for("BG31_808pe", std::nullopt))),
            tmp.path().string() +
                "/caf\xEF\xBF\xBD-\xF0\x9F\x83\x8F-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/card-art/BG31_808pe.png");
}

TEST_F(CardArtPath, ConcurrentCallsForOneNewCardDownloadItOnce) {
  // The first download waits a while for a second one of the same picture, which only a
  // missing per-card turn would send.
  server.on(kCardData, [this](std::size_t nth) {
    if (nth == 1) server.wait_for(kCardData, 2, 1s);
    return ArtServer::Answer{.size = 6000, .seed = 4};
  });
  // More calls than the async pool has threads: a call that blocked its thread while waiting
  // for its turn would stall the rest.
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 6; ++i) replies.push_back(shell_.start(args_for("BG31_808pe", std::nullopt)));
  for (auto& reply : replies) EXPECT_EQ(text_of(await_reply(reply)), final_file("BG31_808pe"));
  EXPECT_EQ(server.count(kCardData), 1u);
  EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(6000, 4));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"BG31_808pe.png"});
}

// A call that came while the card was being downloaded gets that download's answer, failure
// included, instead of a second download; a call after it asks again.
TEST_F(CardArtPath, ACallWhileTheCardDownloadsGetsThatDownloadsReply) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  server.on(kCardData, [released](std::size_t nth) {
    // The first answer waits until the second call is parked (a hang guard ends the wait).
    if (nth == 1) released.wait_for(30s);
    return nth == 1 ? ArtServer::Answer{.status = 404} : ArtServer::Answer{.size = 2000};
  });
  auto first = shell_.start(args_for("BG31_808pe", std::nullopt));
  ASSERT_TRUE(server.wait_for(kCardData, 1, 10s));
  auto second = shell_.start(args_for("BG31_808pe", std::nullopt));
  for (int i = 0; i < 10'000 && parked_card_art_calls() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(parked_card_art_calls(), 1u);
  release.set_value();
  EXPECT_EQ(text_of(await_reply(first)), "error: card art unavailable");
  EXPECT_EQ(text_of(await_reply(second)), "error: card art unavailable");
  EXPECT_EQ(server.count(kCardData), 1u);
  EXPECT_EQ(parked_card_art_calls(), 0u);
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
  EXPECT_EQ(server.count(kCardData), 2u);
}

TEST_F(CardArtPath, APlantedPartLinkLeavesItsTargetUntouched) {
  const struct {
    const char* name;
    bool target_exists;
  } cases[] = {{"link to a file", true}, {"link to no file yet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path victim = tmp.path() / "victim.txt";
    fs::remove(victim);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.target_exists) write_file(victim, "precious");
    fs::create_symlink(victim, folder / "BG31_808pe.png.part");
    server.on(kCardData, {.size = 3000, .seed = 7});

    EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))), final_file("BG31_808pe"));
    if (c.target_exists) {
      EXPECT_EQ(read_file(victim), "precious");
    } else {
      EXPECT_FALSE(fs::exists(victim));
    }
    EXPECT_FALSE(fs::is_symlink(folder / "BG31_808pe.png"));
    EXPECT_EQ(read_file(folder / "BG31_808pe.png"), picture(3000, 7));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"BG31_808pe.png"});
  }
}

TEST_F(CardArtPath, ACardArtFolderThatIsALinkIsRefused) {
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(cache);
  fs::create_symlink(elsewhere, folder);
  server.on(kCardData, {.size = 3000});
  EXPECT_EQ(text_of(call(args_for("BG31_808pe", std::nullopt))),
            "error: cannot open folder " + folder.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CardArtPath, ManyNewCardsDownloadSideBySideUpToTheLimitPerHost) {
  // Each answer waits until as many downloads are at the server as the limit lets in (or as are
  // left): downloads queued one after another would never get there, and more than the limit at
  // once shows in the highest count.
  constexpr std::uint32_t kCards = 40;
  constexpr auto kLimit = static_cast<std::uint32_t>(kMaxPictureConnectionsPerHost);
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t at_server = 0, answered = 0, most = 0;
  for (std::uint32_t dbf = 1; dbf <= kCards; ++dbf) {
    server.on("/card-data/api/v1/cards/" + std::to_string(dbf) + "/image", [&](std::size_t) {
      std::unique_lock lock(mutex);
      most = std::max(most, ++at_server);
      changed.notify_all();
      const bool full = changed.wait_for(lock, 20s, [&] { return at_server >= std::min(kLimit, kCards - answered); });
      --at_server;
      ++answered;
      changed.notify_all();
      return full ? ArtServer::Answer{.size = 2000} : ArtServer::Answer{.status = 404};
    });
  }
  FakeShell patient(cache, server.config(60s));
  std::vector<std::future<Reply>> replies;
  for (std::uint32_t dbf = 1; dbf <= kCards; ++dbf) {
    replies.push_back(patient.start(args_for("CARD_" + std::to_string(dbf), std::nullopt, dbf)));
  }
  for (std::uint32_t dbf = 1; dbf <= kCards; ++dbf) {
    EXPECT_EQ(text_of(await_reply(replies[dbf - 1])), final_file("CARD_" + std::to_string(dbf)));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(most, kLimit);
}

TEST_F(CardArtPath, DifferentCardsDownloadInParallel) {
  const std::string card_a = "/card-data/api/v1/cards/1/image";
  const std::string card_b = "/card-data/api/v1/cards/2/image";
  // A's picture comes only once B's download has started.
  server.on(card_a, [&](std::size_t) {
    return server.wait_for(card_b, 1, 20s) ? ArtServer::Answer{.size = 2000} : ArtServer::Answer{.status = 404};
  });
  server.on(card_b, {.size = 2000});
  FakeShell patient(cache, server.config(30s));
  auto a = patient.start(args_for("CARD_A", std::nullopt, 1));
  ASSERT_TRUE(server.wait_for(card_a, 1, 10s));
  auto b = patient.start(args_for("CARD_B", std::nullopt, 2));
  EXPECT_EQ(text_of(await_reply(a)), final_file("CARD_A"));
  EXPECT_EQ(text_of(await_reply(b)), final_file("CARD_B"));
}

}  // namespace
}  // namespace qlm_overlay
