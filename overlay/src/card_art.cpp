#include "card_art.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <curl/curl.h>

#include "qlm_deployment.h"

namespace qlm_overlay {

namespace fs = std::filesystem;
namespace shell = qlm::shell;

CardArtFetchConfig deployment_card_art_config() {
  return CardArtFetchConfig{std::string(card_data_base), std::string(public_art_base), kCardArtRequestTimeout};
}

std::string sanitize_card_id(std::string_view card_id) {
  std::string out;
  for (char c : card_id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (kept) out.push_back(c);
  }
  return out;
}

// ---- One download ----

namespace {

struct Body {
  std::vector<std::uint8_t> bytes;
  bool cut = false;  // the limit was reached and the rest of the body left unread
};

std::size_t store_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t len = size * count;
  const std::size_t take = std::min(len, kMaxCardArtBytes - body->bytes.size());
  body->bytes.insert(body->bytes.end(), data, data + take);
  if (take == len) return len;
  // Returning short ends the transfer: nothing past the limit is read. fetch_image_bytes
  // counts this as a complete body.
  body->cut = true;
  return 0;
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

bool curl_ready() {
  // Once per process, before the first handle; static initialisation is thread-safe.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> fetch_image_bytes(const std::string& url,
                                                           std::chrono::milliseconds timeout) {
  if (!curl_ready()) return std::nullopt;
  CurlHandle curl;
  if (!curl.handle) return std::nullopt;
  Body body;
  CURL* h = curl.handle;
  // The address may come from a page: never let it reach file:// or other schemes, also not
  // through a redirect.
  if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, store_body) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) != CURLE_OK) {
    return std::nullopt;
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    return std::nullopt;
  }
  if (body.bytes.size() < kMinCardArtBytes) return std::nullopt;
  return std::move(body.bytes);
}

std::optional<FetchedCardArt> fetch_card_art(const std::string& card_id, std::uint32_t dbf_id,
                                             const std::optional<std::string>& proxy_url,
                                             const CardArtFetchConfig& config) {
  struct Source {
    std::string url;
    bool framed;
  };
  std::vector<Source> sources;
  if (proxy_url) sources.push_back({*proxy_url, true});
  sources.push_back({config.card_data_base + "/api/v1/cards/" + std::to_string(dbf_id) + "/image", true});
  sources.push_back({config.public_art_base + "/render/latest/enUS/256x/" + card_id + ".png", true});
  sources.push_back({config.public_art_base + "/orig/" + card_id + ".png", false});
  for (const auto& source : sources) {
    if (auto bytes = fetch_image_bytes(source.url, config.request_timeout)) {
      return FetchedCardArt{std::move(*bytes), source.framed};
    }
  }
  return std::nullopt;
}

std::optional<FetchedCardArt> card_art_blocking_task(CardArtRequest request,
                                                     const CardArtFetchConfig& config) {
  return fetch_card_art(request.card_id, request.dbf_id, request.proxy_url, config);
}

// ---- Files ----

std::optional<std::string> io_error_to_string(const std::error_code& result) {
  if (!result) return std::nullopt;
  return result.message() + " (os error " + std::to_string(result.value()) + ")";
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// `bytes` as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      out.append(kReplacementCharacter);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < trailing; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < low || next > high) {
        complete = false;
        break;
      }
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacementCharacter);
    }
    i = j;  // an offending byte starts the next round
  }
  return out;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string file_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path_text(path) + ": " + *io_error_to_string(ec);
}

// Creates or truncates `path` and writes all of `bytes`.
std::error_code write_whole_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code ec;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::system_category());
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !ec) ec.assign(errno, std::system_category());
  return ec;
}

// ---- Turns per card id ----

// Lets one call at a time work on a card id. Later callers are parked as suspended coroutines
// and resumed on the async pool, in arrival order, when the call before them leaves.
class CardTurns {
 public:
  static CardTurns& instance() {
    // Leaked on purpose: detached tasks may still use it while static destructors run.
    static CardTurns* turns = new CardTurns();
    return *turns;
  }

  // `co_await take(id)` returns once the caller holds the turn for `id`; the caller must
  // call leave(id) exactly once afterwards.
  struct Take {
    CardTurns& turns;
    std::string id;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter) { return turns.wait_or_hold(id, waiter); }
    void await_resume() const noexcept {}
  };
  Take take(std::string id) { return Take{*this, std::move(id)}; }

  void leave(const std::string& id) {
    std::coroutine_handle<> next;
    {
      std::lock_guard lock(mutex_);
      auto it = waiting_.find(id);
      if (it == waiting_.end()) return;
      if (it->second.empty()) {
        waiting_.erase(it);
        return;
      }
      next = it->second.front();  // the turn passes straight to it; the entry stays
      it->second.pop_front();
    }
    shell::TaskRuntime::instance().async_pool().post([next] { next.resume(); });
  }

 private:
  // True when `waiter` was parked (it must suspend); false when it now holds the turn.
  bool wait_or_hold(const std::string& id, std::coroutine_handle<> waiter) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = waiting_.try_emplace(id);
    if (inserted) return false;
    it->second.push_back(waiter);
    return true;
  }

  std::mutex mutex_;
  // A key is present exactly while some call holds its turn; the queue holds the waiters.
  std::unordered_map<std::string, std::deque<std::coroutine_handle<>>> waiting_;
};

class TurnHeld {
 public:
  explicit TurnHeld(std::string id) : id_(std::move(id)) {}
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;
  ~TurnHeld() { CardTurns::instance().leave(id_); }

 private:
  const std::string id_;
};

shell::Result<nlohmann::ordered_json> reply_text(std::string text) { return nlohmann::ordered_json(std::move(text)); }

}  // namespace

// ---- The command ----

shell::Task card_art_path(shell::CommandCall call, CardArtFetchConfig config) {
  auto card_id_arg = shell::read_command_arg<std::string>(call, "cardId");
  if (!card_id_arg) {
    shell::respond_command(call, card_id_arg.error());
    co_return;
  }
  auto dbf_id = shell::read_command_arg<std::uint32_t>(call, "dbfId");
  if (!dbf_id) {
    shell::respond_command(call, dbf_id.error());
    co_return;
  }
  auto proxy_url = shell::read_command_arg<std::optional<std::string>>(call, "proxyUrl");
  if (!proxy_url) {
    shell::respond_command(call, proxy_url.error());
    co_return;
  }

  std::string card_id = sanitize_card_id(*card_id_arg);
  if (card_id.empty()) {
    shell::respond_command(call, shell::Error{"invalid card id"});
    co_return;
  }

  auto cache_dir = shell::app_cache_dir(*call.app);
  if (!cache_dir) {
    shell::respond_command(call, cache_dir.error());
    co_return;
  }
  const fs::path folder = *cache_dir / "card-art";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    shell::respond_command(call, shell::Error{file_error("cannot create folder", folder, ec)});
    co_return;
  }
  const fs::path final_path = folder / (card_id + ".png");
  const fs::path part_path = folder / (card_id + ".png.part");

  shell::Result<nlohmann::ordered_json> reply = shell::Error{""};
  {
    // Awaitables are named locals: GCC 12 mishandles temporaries inside co_await operands.
    auto my_turn = CardTurns::instance().take(card_id);
    co_await my_turn;
    TurnHeld turn(card_id);

    if (fs::exists(final_path, ec)) {
      reply = reply_text(path_text(final_path));
    } else {
      auto download = shell::spawn_blocking_task(
          [request = CardArtRequest{card_id, *dbf_id, std::move(*proxy_url)}, config]() mutable {
            return card_art_blocking_task(std::move(request), config);
          });
      auto fetched = co_await download;
      if (!fetched) {
        reply = fetched.error();
      } else if (!*fetched) {
        reply = shell::Error{"card art unavailable"};
      } else if (!(*fetched)->framed) {
        reply = shell::Error{"no framed art"};
      } else if (auto write_ec = write_whole_file(part_path, (*fetched)->bytes)) {
        reply = shell::Error{file_error("cannot write", part_path, write_ec)};
      } else {
        fs::rename(part_path, final_path, ec);
        if (auto text = io_error_to_string(ec)) {
          reply = shell::Error{*text};
        } else {
          reply = reply_text(path_text(final_path));
        }
      }
    }
  }  // the next caller for this card may go on; the reply needs no turn
  shell::respond_command(call, reply);
}

}  // namespace qlm_overlay
