#include "card_art/card_art.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <unordered_map>
#include <utility>

#include "qlm_deployment.h"
#include "base/folder.h"
#include "base/mutex.h"
#include "base/text.h"

namespace qlm_overlay {

namespace fs = std::filesystem;
namespace shell = qlm::shell;
namespace base = qlm::base;

CardArtFetchConfig deployment_card_art_config() {
  return CardArtFetchConfig{std::string(service_web_base), std::string(card_data_base), std::string(public_art_base),
                            kCardArtRequestTimeout};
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

// ---- The download chain ----

namespace {

// Blocks until `start` has handed its one result to the callback it is given.
template <class T, class Start>
T wait_for(Start start) {
  std::promise<T> result;
  auto future = result.get_future();
  start([&result](T value) { result.set_value(std::move(value)); });
  return future.get();
}

// Walks the sources in order on the download thread, starting each one's download when the one
// before it has given nothing.
class FetchChain : public std::enable_shared_from_this<FetchChain> {
 public:
  struct Source {
    ImageDownload download;
    bool framed;
  };

  FetchChain(std::vector<Source> sources, std::function<void(std::optional<FetchedCardArt>)> done)
      : sources_(std::move(sources)), done_(std::move(done)) {}

  void try_next() {
    if (next_ == sources_.size()) {
      done_(std::nullopt);
      return;
    }
    const Source& source = sources_[next_++];
    start_image_download(source.download, [self = shared_from_this(), framed = source.framed](ImageBytes bytes) {
      if (bytes) {
        self->done_(FetchedCardArt{std::move(*bytes), framed});
      } else {
        self->try_next();
      }
    });
  }

 private:
  const std::vector<Source> sources_;
  std::size_t next_ = 0;  // the source to try next; touched by one download's completion at a time
  const std::function<void(std::optional<FetchedCardArt>)> done_;
};

// A proxy address is one the page hands over: it is fetched only on the service's own origin,
// and may be redirected only to the hosts that serve card pictures.
std::optional<ImageDownload> proxy_download(const std::string& url, const CardArtFetchConfig& config) {
  const auto service = base::origin_of(config.service_web_base);
  if (!service || base::origin_of(url) != service) return std::nullopt;
  ImageDownload download{url, config.request_timeout, {*service}};
  for (const auto* base : {&config.card_data_base, &config.public_art_base}) {
    if (auto origin = base::origin_of(*base)) download.redirect_origins.push_back(std::move(*origin));
  }
  return download;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> fetch_image_bytes(const std::string& url,
                                                           std::chrono::milliseconds timeout) {
  return wait_for<ImageBytes>([&](auto done) { start_image_download({url, timeout, {}}, std::move(done)); });
}

void start_card_art_fetch(CardArtRequest request, const CardArtFetchConfig& config,
                          std::function<void(std::optional<FetchedCardArt>)> done) {
  std::vector<FetchChain::Source> sources;
  if (request.proxy_url) {
    // A refused proxy address still counts as its source's one try, that fails at once.
    auto proxy = proxy_download(*request.proxy_url, config);
    sources.push_back({proxy ? std::move(*proxy) : ImageDownload{"", config.request_timeout, {}}, true});
  }
  const auto plain = [&](std::string url) { return ImageDownload{std::move(url), config.request_timeout, {}}; };
  sources.push_back({plain(config.card_data_base + "/api/v1/cards/" + std::to_string(request.dbf_id) + "/image"), true});
  sources.push_back({plain(config.public_art_base + "/render/latest/enUS/256x/" + request.card_id + ".png"), true});
  sources.push_back({plain(config.public_art_base + "/orig/" + request.card_id + ".png"), false});
  std::make_shared<FetchChain>(std::move(sources), std::move(done))->try_next();
}

std::optional<FetchedCardArt> fetch_card_art(const std::string& card_id, std::uint32_t dbf_id,
                                             const std::optional<std::string>& proxy_url,
                                             const CardArtFetchConfig& config) {
  return wait_for<std::optional<FetchedCardArt>>([&](auto done) {
    start_card_art_fetch(CardArtRequest{card_id, dbf_id, proxy_url}, config, std::move(done));
  });
}

qlm::shell::RemoteImages page_picture_sources(const CardArtFetchConfig& config) {
  qlm::shell::RemoteImages images;
  images.allowed = {config.service_web_base + "/api/v1/card_art/", config.card_data_base + "/api/v1/cards/",
                    config.public_art_base + "/render/", config.public_art_base + "/orig/"};
  images.fetch = [config](std::string url, std::function<void(ImageBytes)> done) {
    ImageDownload download = proxy_download(url, config).value_or(ImageDownload{url, config.request_timeout, {}});
    start_image_download(std::move(download), std::move(done));
  };
  return images;
}

// ---- Files ----

std::optional<std::string> io_error_to_string(const std::error_code& result) {
  if (!result) return std::nullopt;
  return result.message() + " (os error " + std::to_string(result.value()) + ")";
}

namespace {

// The path as UTF-8, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

std::string file_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path_text(path) + ": " + *io_error_to_string(ec);
}

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes all of `bytes` into a new file `name` in `folder`. A file or link already there under
// that name (a leftover of an interrupted run, or one planted) is removed first, and the new one
// is created exclusively: the write can never reach through a link or into a file that was there.
std::error_code write_new_file(const base::Folder& folder, const std::string& name,
                               const std::vector<std::uint8_t>& bytes) {
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code ec;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !ec) ec = last_error();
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
      base::MutexLock lock(mutex_);
      auto it = waiting_.find(id);
      if (it == waiting_.end()) return;
      if (it->second.empty()) {
        waiting_.erase(it);
        return;
      }
      next = it->second.front();  // the turn passes straight to it; the entry stays
      it->second.pop_front();
    }
    base::TaskRuntime::instance().async_pool().post([next] { next.resume(); });
  }

 private:
  // True when `waiter` was parked (it must suspend); false when it now holds the turn.
  bool wait_or_hold(const std::string& id, std::coroutine_handle<> waiter) {
    base::MutexLock lock(mutex_);
    auto [it, inserted] = waiting_.try_emplace(id);
    if (inserted) return false;
    it->second.push_back(waiter);
    return true;
  }

  base::Mutex mutex_;
  // A key is present exactly while some call holds its turn; the queue holds the waiters.
  std::unordered_map<std::string, std::deque<std::coroutine_handle<>>> waiting_ GUARDED_BY(mutex_);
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

// `co_await` gives the download chain's result; the awaiting task goes on on the async pool.
class CardArtFetch {
 public:
  CardArtFetch(CardArtRequest request, CardArtFetchConfig config)
      : request_(std::move(request)), config_(std::move(config)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    start_card_art_fetch(std::move(request_), config_, [this, waiter](std::optional<FetchedCardArt> result) {
      result_ = std::move(result);
      base::TaskRuntime::instance().async_pool().post([waiter] { waiter.resume(); });
    });
  }
  std::optional<FetchedCardArt> await_resume() { return std::move(result_); }

 private:
  CardArtRequest request_;
  const CardArtFetchConfig config_;
  std::optional<FetchedCardArt> result_;
};

base::Result<nlohmann::ordered_json> reply_text(std::string text) { return nlohmann::ordered_json(std::move(text)); }

}  // namespace

// ---- The command ----

base::Task card_art_path(shell::CommandCall call, CardArtFetchConfig config) {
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
    shell::respond_command(call, base::Error{"invalid card id"});
    co_return;
  }

  auto cache_dir = shell::app_cache_dir(*call.app);
  if (!cache_dir) {
    shell::respond_command(call, cache_dir.error());
    co_return;
  }
  const fs::path folder_path = *cache_dir / "card-art";
  std::error_code ec;
  fs::create_directories(folder_path, ec);
  if (ec) {
    shell::respond_command(call, base::Error{file_error("cannot create folder", folder_path, ec)});
    co_return;
  }
  // The folder is used through this handle from here on; a link in its place is refused, as a
  // way to have the files written elsewhere (the asset scheme refuses to read through one too).
  const base::Folder folder(*cache_dir, "card-art");
  if (!folder.is_open()) {
    shell::respond_command(call, base::Error{file_error("cannot open folder", folder_path, folder.error())});
    co_return;
  }
  const std::string final_name = card_id + ".png";
  const std::string part_name = card_id + ".png.part";
  const fs::path final_path = folder_path / final_name;

  base::Result<nlohmann::ordered_json> reply = base::Error{""};
  {
    // Awaitables are named locals: GCC 12 mishandles temporaries inside co_await operands.
    auto my_turn = CardTurns::instance().take(card_id);
    co_await my_turn;
    TurnHeld turn(card_id);

    struct stat existing {};
    if (::fstatat(folder.fd(), final_name.c_str(), &existing, 0) == 0) {
      reply = reply_text(path_text(final_path));
    } else {
      CardArtFetch download(CardArtRequest{card_id, *dbf_id, std::move(*proxy_url)}, config);
      auto fetched = co_await download;
      if (!fetched) {
        reply = base::Error{"card art unavailable"};
      } else if (!fetched->framed) {
        reply = base::Error{"no framed art"};
      } else if (auto write_ec = write_new_file(folder, part_name, fetched->bytes)) {
        reply = base::Error{file_error("cannot write", folder_path / part_name, write_ec)};
      } else if (::renameat(folder.fd(), part_name.c_str(), folder.fd(), final_name.c_str()) != 0) {
        reply = base::Error{*io_error_to_string(last_error())};
      } else {
        reply = reply_text(path_text(final_path));
      }
    }
  }  // the next caller for this card may go on; the reply needs no turn
  shell::respond_command(call, reply);
}

}  // namespace qlm_overlay
