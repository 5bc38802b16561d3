#include "net/http_client.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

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

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// The parsed address and its origin when `text` is an absolute http or https address. libcurl
// reads the address as rebuilt from the parts that were read (so that its path and query keep
// their bytes: libcurl would write the hex digits of escapes set part by part in lower case), and
// the address is refused unless libcurl finds in it the same host and port, so that the host and
// port checked are the ones connected to.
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
  // An IPv6 host goes back into its brackets; the path and query are still percent-encoded, as
  // libcurl takes them; the user and password are set apart, and libcurl encodes them itself.
  const std::string host = url.host->find(':') == std::string::npos ? *url.host : "[" + *url.host + "]";
  std::string rebuilt = url.scheme;
  rebuilt += "://";
  rebuilt += host;
  if (url.port) rebuilt += ":" + std::to_string(*url.port);
  rebuilt += url.path.empty() ? "/" : url.path;
  if (url.query) rebuilt += "?" + *url.query;
  Url out(curl_url());
  const auto set = [&](CURLUPart part, const std::string& value, unsigned flags = 0) {
    return curl_url_set(out.get(), part, value.c_str(), flags) == CURLUE_OK;
  };
  const auto read = [&](CURLUPart part) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(out.get(), part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  if (!out || !set(CURLUPART_URL, rebuilt) || (url.user && !set(CURLUPART_USER, *url.user, CURLU_URLENCODE)) ||
      (url.password && !set(CURLUPART_PASSWORD, *url.password, CURLU_URLENCODE))) {
    return std::nullopt;
  }
  const auto port = read(CURLUPART_PORT);
  if (read(CURLUPART_HOST) != host || port != (url.port ? std::optional(std::to_string(*url.port)) : std::nullopt)) {
    return std::nullopt;
  }
  return std::make_pair(std::move(out), std::move(*origin));
}

// The body read so far, counted in its lane's held bytes while it is held.
class Body {
 public:
  explicit Body(std::atomic<std::size_t>& held) : held_(held) {}
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { clear(); }

  void append(const char* data, std::size_t len) {
    bytes_.insert(bytes_.end(), data, data + len);
    held_ += len;
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() {
    held_ -= bytes_.size();
    bytes_.clear();
    bytes_.shrink_to_fit();
  }
  // Hands the bytes over; they count no more.
  std::vector<std::uint8_t> take() {
    held_ -= bytes_.size();
    return std::exchange(bytes_, {});
  }

 private:
  std::atomic<std::size_t>& held_;
  std::vector<std::uint8_t> bytes_;
};

class Lane;

// One request: its progress through redirects, and the body read so far.
struct Transfer {
  Transfer(HttpRequest r, std::function<void(HttpOutcome)> d, std::shared_ptr<std::atomic<bool>> c,
           std::atomic<std::size_t>& held)
      : request(std::move(r)), done(std::move(d)), cancelled(std::move(c)), body(held) {}

  HttpRequest request;
  std::function<void(HttpOutcome)> done;
  const std::shared_ptr<std::atomic<bool>> cancelled;
  Easy easy;
  Url url;  // the current hop's address; libcurl reads it during the transfer
  Slist headers;
  Clock::time_point deadline;         // the whole request
  Clock::time_point header_deadline;  // the current hop's status and headers
  bool headers_in = false;            // the current hop's final headers have come
  int redirects = 0;
  Body body;
  // Why the transfer was stopped from here (the write callback refused more), if it was.
  std::optional<HttpFailure> stopped;
  bool unwanted = false;  // the status is not 2xx: the body was not read
  Lane* lane = nullptr;
};

std::size_t note_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  // The blank line that ends a block of headers; an interim (1xx) block is followed by another.
  if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    if (curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200) {
      t->headers_in = true;
    }
  }
  return len;
}

std::size_t store_body(char* data, std::size_t size, std::size_t count, void* user);

// One download thread and the transfers it runs. Created on first use and never destroyed, like
// the task runtime: completions may still be under way while the process ends.
class Lane {
 public:
  static Lane& of(HttpLane lane) {
    static Lane* pictures = new Lane(HttpLane::kPictures);
    static Lane* service = new Lane(HttpLane::kService);
    return lane == HttpLane::kService ? *service : *pictures;
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (!multi_) {
      complete(std::move(transfer), HttpFailure::kNetwork);
      return;
    }
    {
      base::MutexLock lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  void wake() {
    if (multi_) curl_multi_wakeup(multi_);
  }

  std::atomic<std::size_t>& held() { return held_; }

  // Makes room for `len` more bytes of `t`'s body among the held ones by refusing the longest
  // bodies first: a reply is short, and what holds the most is what goes on too long. False when
  // `t` itself is refused.
  bool make_room(Transfer* t, std::size_t len) {
    while (held_ + len > kMaxHeldBytesPerLane) {
      Transfer* longest = t;
      for (Transfer* other : under_way_) {
        if (other->body.size() > longest->body.size()) longest = other;
      }
      longest->stopped = HttpFailure::kTooLarge;  // one refused elsewhere ends at its next write
      longest->body.clear();
      if (longest == t) return false;
    }
    return true;
  }

 private:
  explicit Lane(HttpLane lane) : multi_(init_multi()) {
    if (!multi_) return;
    if (lane == HttpLane::kPictures) {
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxPictureConnectionsPerHost);
      curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxPictureConnections);
    } else {
      curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxServiceConnections);
    }
    // Idle connections kept for reuse: a few descriptors, whatever came before.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    std::thread([this] { run(); }).detach();
  }

  static CURLM* init_multi() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready ? curl_multi_init() : nullptr;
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
        finish_hop(take(easy), result);
      }
      const auto wait = end_overdue();
      // Wakes for network activity, libcurl's own timers, a new transfer or a cancel.
      curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
    }
  }

  // Takes the transfer of `easy` out of the multi handle.
  std::unique_ptr<Transfer> take(CURL* easy) {
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    curl_multi_remove_handle(multi_, easy);
    under_way_.erase(std::find(under_way_.begin(), under_way_.end(), transfer));
    return std::unique_ptr<Transfer>(transfer);
  }

  // Ends the transfers that were cancelled or whose headers are late, and answers how long the
  // thread may wait before the next header deadline (in ms, at most a second).
  int end_overdue() {
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(1000);
    for (std::size_t i = 0; i < under_way_.size();) {
      Transfer* t = under_way_[i];
      std::optional<HttpFailure> failure;
      if (t->cancelled->load()) {
        failure = HttpFailure::kCancelled;
      } else if (!t->headers_in && now >= t->header_deadline) {
        failure = HttpFailure::kTimeout;
      }
      if (failure) {
        auto overdue = take(t->easy.get());  // under_way_ loses element i
        complete(std::move(overdue), *failure);
        continue;
      }
      if (!t->headers_in) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t->header_deadline - now));
      }
      ++i;
    }
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1));
  }

  static void complete(std::unique_ptr<Transfer> transfer, HttpOutcome outcome) {
    auto done = std::move(transfer->done);
    transfer.reset();
    done(std::move(outcome));
  }

  void begin(std::unique_ptr<Transfer> transfer) {
    transfer->lane = this;
    const HttpRequest& r = transfer->request;
    transfer->deadline = Clock::now() + r.timeout;
    if (r.method != "GET" && r.method != "POST") {
      complete(std::move(transfer), HttpFailure::kAddress);
      return;
    }
    transfer->easy.reset(curl_easy_init());
    CURL* h = transfer->easy.get();
    for (const auto& [name, value] : r.headers) {
      curl_slist* grown = curl_slist_append(transfer->headers.get(), (name + ": " + value).c_str());
      if (!grown) {
        complete(std::move(transfer), HttpFailure::kAddress);
        return;
      }
      (void)transfer->headers.release();
      transfer->headers.reset(grown);
    }
    // No redirect is left to libcurl: each one is checked here first (go_to). Only http and
    // https are spoken in any case.
    const bool post = r.method == "POST";
    if (!h || curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer->headers.get()) != CURLE_OK ||
        (r.accept_encoding && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") != CURLE_OK) ||
        (post && (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size())) != CURLE_OK ||
                  curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data()) != CURLE_OK)) ||
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, note_header) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, store_body) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PRIVATE, transfer.get()) != CURLE_OK) {
      complete(std::move(transfer), HttpFailure::kAddress);
      return;
    }
    const std::string first = r.url;
    go_to(std::move(transfer), first, /*redirect=*/false);
  }

  // Sends the transfer's next request, to `address`.
  void go_to(std::unique_ptr<Transfer> transfer, const std::string& address, bool redirect) {
    auto parsed = parse_web_url(address);
    const auto& allowed = transfer->request.redirect_origins;
    if (!parsed) {
      complete(std::move(transfer), redirect ? HttpFailure::kRedirected : HttpFailure::kAddress);
      return;
    }
    if (redirect && !allowed.empty() && std::find(allowed.begin(), allowed.end(), parsed->second) == allowed.end()) {
      complete(std::move(transfer), HttpFailure::kRedirected);
      return;
    }
    const auto now = Clock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->deadline - now);
    if (left.count() <= 0) {
      complete(std::move(transfer), HttpFailure::kTimeout);
      return;
    }
    transfer->url = std::move(parsed->first);
    transfer->body.clear();
    transfer->stopped.reset();
    transfer->unwanted = transfer->headers_in = false;
    transfer->header_deadline = now + std::min(transfer->request.header_timeout, left);
    CURL* h = transfer->easy.get();
    if (curl_easy_setopt(h, CURLOPT_CURLU, transfer->url.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK ||
        curl_multi_add_handle(multi_, h) != CURLM_OK) {
      complete(std::move(transfer), HttpFailure::kNetwork);
      return;
    }
    under_way_.push_back(transfer.get());
    (void)transfer.release();  // owned through CURLOPT_PRIVATE until the transfer is done
  }

  void finish_hop(std::unique_ptr<Transfer> transfer, CURLcode result) {
    if (const auto stopped = transfer->stopped) {
      complete(std::move(transfer), *stopped);
      return;
    }
    const bool stopped_by_us = result == CURLE_WRITE_ERROR && transfer->unwanted;
    long status = 0;
    if ((result != CURLE_OK && !stopped_by_us) ||
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      complete(std::move(transfer), result == CURLE_OPERATION_TIMEDOUT ? HttpFailure::kTimeout : HttpFailure::kNetwork);
      return;
    }
    if (status >= 300 && status <= 399) {
      // libcurl names a redirect's target only for a 3xx answer with a usable Location; a 3xx
      // without one is an answer like any other.
      char* next = nullptr;
      if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
        if (transfer->request.method != "GET" || transfer->redirects >= transfer->request.max_redirects) {
          complete(std::move(transfer), HttpFailure::kRedirected);
          return;
        }
        ++transfer->redirects;
        const std::string address(next);  // owned by the handle, which the next hop reuses
        go_to(std::move(transfer), address, /*redirect=*/true);
        return;
      }
    }
    HttpReply reply;
    reply.status = status;
    char* type = nullptr;
    if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
    reply.body = transfer->body.take();
    complete(std::move(transfer), std::move(reply));
  }

  CURLM* const multi_;
  std::atomic<std::size_t> held_ = 0;  // what the bodies under way hold together
  base::Mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);  // handed over, not yet started
  // Every transfer added to the multi handle and not yet taken out; only the thread touches it.
  std::vector<Transfer*> under_way_;
};

std::size_t store_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  if (t->stopped) return 0;  // refused to make room for another
  long status = 0;
  if (curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 ||
      status > 299 || t->request.max_body == 0) {
    // Only a 2xx body is wanted, and only when asked for; a redirect needs no more than its
    // headers. Returning short ends the transfer.
    t->unwanted = true;
    return 0;
  }
  if (t->body.empty()) {
    // A body announced past the limit is refused before any of it is kept.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > static_cast<curl_off_t>(t->request.max_body)) {
      t->stopped = HttpFailure::kTooLarge;
      return 0;
    }
  }
  // These are decoded bytes when the reply was compressed: nothing past the limit is inflated.
  if (len > t->request.max_body - t->body.size()) {
    t->stopped = HttpFailure::kTooLarge;
    t->body.clear();
    return 0;
  }
  if (!t->lane->make_room(t, len)) return 0;
  t->body.append(data, len);
  return len;
}

}  // namespace

void HttpCall::cancel() const {
  if (!cancelled_ || cancelled_->exchange(true)) return;
  Lane::of(lane_).wake();
}

HttpCall start_http_request(HttpRequest request, std::function<void(HttpOutcome)> done) {
  HttpCall call;
  call.cancelled_ = std::make_shared<std::atomic<bool>>(false);
  call.lane_ = request.lane;
  Lane& lane = Lane::of(request.lane);
  lane.start(std::make_unique<Transfer>(std::move(request), std::move(done), call.cancelled_, lane.held()));
  return call;
}

std::size_t held_http_bytes(HttpLane lane) { return Lane::of(lane).held().load(); }

}  // namespace qlm_overlay
