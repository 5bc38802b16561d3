#include "card_art/card_art.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <map>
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

bool valid_card_id(std::string_view card_id) {
  const auto card_id_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return !card_id.empty() && card_id.size() <= kMaxCardIdLength &&
         std::all_of(card_id.begin(), card_id.end(), card_id_char);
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
      // An error page, compressed bytes or anything else that is no picture would be kept as
      // the card's picture for good.
      if (bytes && shell::picture_mime(*bytes)) {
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

// A proxy address is one the page hands over: it is fetched only when it is the service's
// picture of `card_id`, or, without a card id (the pages' own pictures, which the scheme keeps
// inside the service's picture folder), on the service's own origin; and it may be redirected
// only to the hosts that serve card pictures.
std::optional<ImageDownload> proxy_download(const std::string& url, const CardArtFetchConfig& config,
                                            std::optional<std::string_view> card_id) {
  const auto service = base::origin_of(config.service_web_base);
  if (!service || base::origin_of(url) != service) return std::nullopt;
  if (card_id && url != config.service_web_base + std::string(kServiceCardArtFolder) + std::string(*card_id)) {
    return std::nullopt;
  }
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
    auto proxy = proxy_download(*request.proxy_url, config, request.card_id);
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
  images.allowed = {config.service_web_base + std::string(kServiceCardArtFolder), config.card_data_base + "/api/v1/cards/",
                    config.public_art_base + "/render/", config.public_art_base + "/orig/"};
  images.fetch = [config](std::string url, std::function<void(ImageBytes)> done) {
    ImageDownload download =
        proxy_download(url, config, std::nullopt).value_or(ImageDownload{url, config.request_timeout, {}});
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
// When writing fails, the new file is removed again.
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
  // A cut file (a full disk) is no picture, and nothing would ever remove it.
  if (ec) (void)::unlinkat(folder.fd(), name.c_str(), 0);
  return ec;
}

// ---- One lookup per card and cache folder ----

using Reply = base::Result<nlohmann::ordered_json>;

// The calls under way per card (keyed by cache folder and card id): the first leads, looking the
// card up and downloading it; later ones are parked as suspended coroutines and, when the leader
// lands, resumed on the async pool with its reply.
class CardFlights {
 public:
  static CardFlights& instance() {
    // Leaked on purpose: detached tasks may still use it while static destructors run.
    static CardFlights* flights = new CardFlights();
    return *flights;
  }

  // `co_await join(key)` gives none when the caller leads (it must call land(key, ...) exactly
  // once), else the reply of the call that led.
  struct Join {
    CardFlights& flights;
    std::string key;
    std::optional<Reply> reply = std::nullopt;  // set before the parked caller resumes
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter) { return flights.wait_or_lead(key, {waiter, &reply}); }
    std::optional<Reply> await_resume() { return std::move(reply); }
  };
  Join join(std::string key) { return Join{*this, std::move(key)}; }

  std::size_t parked() {
    base::MutexLock lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, waiters] : flights_) n += waiters.size();
    return n;
  }

  void land(const std::string& key, const Reply& reply) {
    std::vector<Waiter> waiters;
    {
      base::MutexLock lock(mutex_);
      auto it = flights_.find(key);
      if (it == flights_.end()) return;
      waiters = std::move(it->second);
      flights_.erase(it);
    }
    for (const Waiter& waiter : waiters) {
      waiter.reply->emplace(reply);
      base::TaskRuntime::instance().async_pool().post([handle = waiter.handle] { handle.resume(); });
    }
  }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    std::optional<Reply>* reply;  // in the parked coroutine's frame
  };

  // True when the caller was parked (it must suspend); false when it now leads.
  bool wait_or_lead(const std::string& key, Waiter waiter) {
    base::MutexLock lock(mutex_);
    auto [it, inserted] = flights_.try_emplace(key);
    if (inserted) return false;
    it->second.push_back(waiter);
    return true;
  }

  base::Mutex mutex_;
  // A key is present exactly while its leader has not landed; the vector holds the parked calls.
  std::unordered_map<std::string, std::vector<Waiter>> flights_ GUARDED_BY(mutex_);
};

// ---- The cache's size ----

// The pictures of each cache folder, oldest first, as this process knows them: read from the
// folder at its first store, then kept up to date by the stores made here, and read again
// whenever they seem to pass the limit.
class CacheBudget {
 public:
  static CacheBudget& instance() {
    static CacheBudget* budget = new CacheBudget();  // leaked, as CardFlights
    return *budget;
  }

  // Counts the picture `name` just stored in `folder`; past `limit` bytes of pictures, removes the
  // oldest others until they hold at most nine tenths of it, so that a full cache is not read
  // again at every new picture.
  void stored(const base::Folder& folder, const std::string& name, std::uint64_t limit) {
    struct stat self {};
    if (::fstat(folder.fd(), &self) != 0) return;
    base::MutexLock lock(mutex_);
    // By the folder itself, not its path. A count gone stale (files removed by others) only
    // makes the folder be read again sooner.
    auto [it, inserted] = folders_.try_emplace({self.st_dev, self.st_ino});
    Pictures& pictures = it->second;
    if (inserted) pictures = scan(folder);
    pictures.forget(name);
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) pictures.add(st, name);
    if (pictures.total <= limit) return;
    // Read the folder again before anything leaves it: files may have come or gone meanwhile, and
    // only what is there now counts.
    pictures = scan(folder);
    const std::uint64_t keep = limit - limit / 10;
    while (pictures.total > keep && !pictures.by_age.empty()) {
      auto oldest = pictures.by_age.begin();
      if (oldest->second == name) {
        if (pictures.by_age.size() == 1) break;
        ++oldest;
      }
      const std::string gone = oldest->second;
      (void)::unlinkat(folder.fd(), gone.c_str(), 0);  // already gone: it counts no more either way
      pictures.forget(gone);
    }
  }

 private:
  using Age = std::pair<std::int64_t, std::int64_t>;  // modification time: seconds, nanoseconds

  struct Pictures {
    std::multimap<Age, std::string> by_age;
    std::unordered_map<std::string, std::pair<Age, std::uint64_t>> by_name;  // age and size
    std::uint64_t total = 0;

    void add(const struct stat& st, const std::string& name) {
      if (!S_ISREG(st.st_mode)) return;
      const Age age{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      const auto size = static_cast<std::uint64_t>(st.st_size);
      by_age.emplace(age, name);
      by_name[name] = {age, size};
      total += size;
    }
    void forget(const std::string& name) {
      auto it = by_name.find(name);
      if (it == by_name.end()) return;
      auto [first, last] = by_age.equal_range(it->second.first);
      for (auto at = first; at != last; ++at) {
        if (at->second == name) {
          by_age.erase(at);
          break;
        }
      }
      total -= it->second.second;
      by_name.erase(it);
    }
  };

  static Pictures scan(const base::Folder& folder) {
    Pictures pictures;
    const int fd = ::dup(folder.fd());
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      if (fd >= 0) ::close(fd);
      return pictures;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat st {};
      if (name.ends_with(".png") && ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        pictures.add(st, name);
      }
    }
    ::closedir(dir);
    return pictures;
  }

  base::Mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, Pictures> folders_ GUARDED_BY(mutex_);  // by the folder's device and inode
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

Reply reply_text(std::string text) { return nlohmann::ordered_json(std::move(text)); }

}  // namespace

// ---- The command ----

std::size_t parked_card_art_calls() { return CardFlights::instance().parked(); }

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

  const std::string& card_id = *card_id_arg;
  if (!valid_card_id(card_id)) {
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
  const std::string flight = folder_path.string() + '\0' + card_id;

  // Awaitables are named locals: GCC 12 mishandles temporaries inside co_await operands.
  auto joined = CardFlights::instance().join(flight);
  if (auto led_elsewhere = co_await joined) {
    shell::respond_command(call, *led_elsewhere);
    co_return;
  }
  Reply reply = base::Error{""};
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
      (void)::unlinkat(folder.fd(), part_name.c_str(), 0);
    } else {
      CacheBudget::instance().stored(folder, final_name, config.cache_limit_bytes);
      reply = reply_text(path_text(final_path));
    }
  }
  CardFlights::instance().land(flight, reply);
  shell::respond_command(call, reply);
}

}  // namespace qlm_overlay
