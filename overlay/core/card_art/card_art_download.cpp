#include "card_art/card_art_download.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <curl/curl.h>

namespace qlm_overlay {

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

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The parsed address and its origin when `text` is an absolute http or https address. Parsed
// once and handed to the transfer as it is, so that what was checked is what gets fetched.
std::optional<std::pair<Url, WebOrigin>> parse_web_url(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Url url(curl_url());
  // No CURLU_GUESS_SCHEME or CURLU_DEFAULT_SCHEME: an address without a scheme is refused, and
  // without CURLU_NON_SUPPORT_SCHEME so is any scheme this libcurl does not speak.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  WebOrigin origin;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  origin.scheme = lower(*scheme);
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  origin.host = lower(*host);
  char* end = nullptr;
  origin.port = std::strtol(port->c_str(), &end, 10);
  if (end == port->c_str() || *end != '\0') return std::nullopt;
  return std::make_pair(std::move(url), std::move(origin));
}

// One download: the request, its progress through redirects, and the body read so far.
struct Transfer {
  ImageDownload download;
  std::function<void(ImageBytes)> done;
  Easy easy;
  Url url;  // the current hop's address; libcurl reads it during the transfer
  Clock::time_point deadline;
  int redirects = 0;
  std::vector<std::uint8_t> body;
  bool cut = false;       // the body reached kMaxCardArtBytes and the rest was left unread
  bool unwanted = false;  // the status is not 200: the body was not read
};

std::size_t store_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  long status = 0;
  if (curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    // Only a 200's body is wanted; a redirect needs no more than its headers.
    t->unwanted = true;
    return 0;
  }
  const std::size_t take = std::min(len, kMaxCardArtBytes - t->body.size());
  t->body.insert(t->body.end(), data, data + take);
  if (take == len) return len;
  // Returning short ends the transfer: nothing past the limit is read.
  t->cut = true;
  return 0;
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
      std::lock_guard lock(mutex_);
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
        std::lock_guard lock(mutex_);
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
    transfer->cut = transfer->unwanted = false;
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
    const bool stopped_by_us = result == CURLE_WRITE_ERROR && (transfer->cut || transfer->unwanted);
    long status = 0;
    if ((result != CURLE_OK && !stopped_by_us) ||
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      complete(std::move(transfer), std::nullopt);
      return;
    }
    if (status == 200) {
      ImageBytes bytes;
      if (transfer->body.size() >= kMinCardArtBytes) bytes = std::move(transfer->body);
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
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;  // handed over, not yet started
};

}  // namespace

std::optional<WebOrigin> web_origin(std::string_view url) {
  auto parsed = parse_web_url(url);
  if (!parsed) return std::nullopt;
  return std::move(parsed->second);
}

void start_image_download(ImageDownload download, std::function<void(ImageBytes)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->download = std::move(download);
  transfer->done = std::move(done);
  DownloadThread::instance().start(std::move(transfer));
}

}  // namespace qlm_overlay
