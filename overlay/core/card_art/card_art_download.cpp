#include "card_art/card_art_download.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "base/mutex.h"

namespace qlm_overlay {

namespace base = qlm::base;

namespace {

using Clock = std::chrono::steady_clock;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// The parsed address and its origin when `text` is an absolute http or https address. The
// transfer's address is built from the parts that were read, so that the host and port checked
// are the ones connected to; libcurl never reads the text itself.
std::optional<std::pair<Url, base::Origin>> parse_web_url(std::string_view text) {
  // A blank or a control character is never part of an address here (the parser would drop
  // some and keep others).
  const auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
  if (std::any_of(text.begin(), text.end(), blank_or_control)) return std::nullopt;
  auto parsed = base::parse_url(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  auto origin = base::origin_of(parsed.value());
  if (!origin) return std::nullopt;
  const base::Url& url = parsed.value();
  Url out(curl_url());
  // An IPv6 host goes back into its brackets; the other parts are still percent-encoded, as
  // libcurl takes them, apart from the user and password, which it encodes itself.
  const std::string host = url.host->find(':') == std::string::npos ? *url.host : "[" + *url.host + "]";
  const auto set = [&](CURLUPart part, const std::string& value, unsigned flags = 0) {
    return curl_url_set(out.get(), part, value.c_str(), flags) == CURLUE_OK;
  };
  if (!out || !set(CURLUPART_SCHEME, url.scheme) || !set(CURLUPART_HOST, host) ||
      (url.port && !set(CURLUPART_PORT, std::to_string(*url.port))) ||
      (!url.path.empty() && !set(CURLUPART_PATH, url.path)) || (url.query && !set(CURLUPART_QUERY, *url.query)) ||
      (url.user && !set(CURLUPART_USER, *url.user, CURLU_URLENCODE)) ||
      (url.password && !set(CURLUPART_PASSWORD, *url.password, CURLU_URLENCODE))) {
    return std::nullopt;
  }
  return std::make_pair(std::move(out), std::move(*origin));
}

// What the bodies of the downloads under way hold together. Only the download thread, which runs
// every transfer and ends them all, changes it and the list of transfers under way; others may
// read it.
std::atomic<std::size_t> held_bytes = 0;

// The body read so far, counted in held_bytes while it is held.
class Body {
 public:
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { clear(); }

  void append(const char* data, std::size_t len) {
    bytes_.insert(bytes_.end(), data, data + len);
    held_bytes += len;
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() {
    held_bytes -= bytes_.size();
    bytes_.clear();
    bytes_.shrink_to_fit();
  }
  // Hands the bytes over; they count no more.
  std::vector<std::uint8_t> take() {
    held_bytes -= bytes_.size();
    return std::exchange(bytes_, {});
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Transfer;
std::vector<Transfer*> under_way;  // every transfer begun and not yet destroyed

// One download: the request, its progress through redirects, and the body read so far.
struct Transfer {
  ImageDownload download;
  std::function<void(ImageBytes)> done;
  Easy easy;
  Url url;  // the current hop's address; libcurl reads it during the transfer
  Clock::time_point deadline;
  int redirects = 0;
  Body body;
  // Past kMaxCardArtBytes, or the longest body when the held ones had no room: it gives none, and
  // the rest is left unread.
  bool refused = false;
  bool unwanted = false;  // the status is not 200: the body was not read
  bool listed = false;    // in under_way

  ~Transfer() {
    if (listed) under_way.erase(std::find(under_way.begin(), under_way.end(), this));
  }

  void refuse() {
    refused = true;
    body.clear();
  }
};

// Makes room for `len` more bytes of `t`'s body among the held ones by refusing the longest
// bodies first: a picture is short, and what holds the most is what goes on too long. False when
// `t` itself is refused.
bool make_room(Transfer* t, std::size_t len) {
  while (held_bytes + len > kMaxHeldCardArtBytes) {
    Transfer* longest = t;
    for (Transfer* other : under_way) {
      if (other->body.size() > longest->body.size()) longest = other;
    }
    longest->refuse();  // one refused elsewhere ends at its next write, or as it is
    if (longest == t) return false;
  }
  return true;
}

std::size_t store_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  if (t->refused) return 0;  // refused to make room for another
  long status = 0;
  if (curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    // Only a 200's body is wanted; a redirect needs no more than its headers.
    t->unwanted = true;
    return 0;
  }
  if (t->body.empty()) {
    // A body announced past the limit is refused before any of it is kept.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > static_cast<curl_off_t>(kMaxCardArtBytes)) {
      t->refused = true;
      return 0;
    }
  }
  // Returning short ends the transfer: nothing past the limit is read.
  if (len > kMaxCardArtBytes - t->body.size()) {
    t->refuse();
    return 0;
  }
  if (!make_room(t, len)) return 0;
  t->body.append(data, len);
  return len;
}

// The thread that runs every transfer. Created on first use and never destroyed, like the task
// runtime: completions may still be under way while the process ends.
class DownloadThread {
 public:
  static DownloadThread& instance() {
    static DownloadThread* thread = new DownloadThread();
    return *thread;
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (!multi_) {
      transfer->done(std::nullopt);
      return;
    }
    {
      base::MutexLock lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  DownloadThread()
      : multi_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? curl_multi_init() : nullptr) {
    if (multi_) std::thread([this] { run(); }).detach();
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> incoming;
    for (;;) {
      {
        base::MutexLock lock(mutex_);
        incoming.swap(incoming_);
      }
      for (auto& transfer : incoming) begin(std::move(transfer));
      incoming.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;  // the message is gone after the removal
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        curl_multi_remove_handle(multi_, easy);
        finish_hop(std::unique_ptr<Transfer>(transfer), result);
      }
      // Wakes for network activity, libcurl's own timers (timeouts), or a new transfer.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void complete(std::unique_ptr<Transfer> transfer, ImageBytes bytes) {
    auto done = std::move(transfer->done);
    transfer.reset();
    done(std::move(bytes));
  }

  void begin(std::unique_ptr<Transfer> transfer) {
    under_way.push_back(transfer.get());
    transfer->listed = true;
    transfer->deadline = Clock::now() + transfer->download.timeout;
    transfer->easy.reset(curl_easy_init());
    CURL* h = transfer->easy.get();
    // No redirect is left to libcurl: each one is checked here first (go_to). Only http and
    // https are spoken in any case.
    if (!h || curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, store_body) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PRIVATE, transfer.get()) != CURLE_OK) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    const std::string first = transfer->download.url;
    go_to(std::move(transfer), first, /*redirect=*/false);
  }

  // Sends the transfer's next request, to `address`.
  void go_to(std::unique_ptr<Transfer> transfer, const std::string& address, bool redirect) {
    auto parsed = parse_web_url(address);
    const auto& allowed = transfer->download.redirect_origins;
    if (!parsed || (redirect && !allowed.empty() &&
                    std::find(allowed.begin(), allowed.end(), parsed->second) == allowed.end())) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->deadline - Clock::now());
    if (left.count() <= 0) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    transfer->url = std::move(parsed->first);
    transfer->body.clear();
    transfer->refused = transfer->unwanted = false;
    CURL* h = transfer->easy.get();
    if (curl_easy_setopt(h, CURLOPT_CURLU, transfer->url.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK ||
        curl_multi_add_handle(multi_, h) != CURLM_OK) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    (void)transfer.release();  // owned through CURLOPT_PRIVATE until the transfer is done
  }

  void finish_hop(std::unique_ptr<Transfer> transfer, CURLcode result) {
    const bool stopped_by_us = result == CURLE_WRITE_ERROR && (transfer->refused || transfer->unwanted);
    long status = 0;
    if ((result != CURLE_OK && !stopped_by_us) ||
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    if (status == 200) {
      ImageBytes bytes;
      if (!transfer->refused && transfer->body.size() >= kMinCardArtBytes) bytes = transfer->body.take();
      complete(std::move(transfer), std::move(bytes));
      return;
    }
    // libcurl names a redirect's target only for a 3xx answer with a usable Location.
    char* next = nullptr;
    if (status < 300 || status > 399 ||
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr ||
        transfer->redirects == kMaxCardArtRedirects) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    ++transfer->redirects;
    const std::string address(next);  // owned by the handle, which the next hop reuses
    go_to(std::move(transfer), address, /*redirect=*/true);
  }

  CURLM* const multi_;
  base::Mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);  // handed over, not yet started
};

}  // namespace

std::size_t held_image_bytes() { return held_bytes.load(); }

void start_image_download(ImageDownload download, std::function<void(ImageBytes)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->download = std::move(download);
  transfer->done = std::move(done);
  DownloadThread::instance().start(std::move(transfer));
}

}  // namespace qlm_overlay
