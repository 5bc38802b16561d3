// The core's bounded HTTP client: every transfer of the process (pictures and the pages' service
// requests) runs on a download thread that drives libcurl's multi interface, so any number of
// requests wait on the network at once without a thread each, each within its own limits: a
// deadline for the status and headers, one for the whole request, and a cap on the body after
// any content decoding, so that no reply can hold the program, however it misbehaves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/url.h"

namespace qlm_overlay {

// Until the status line and headers of a reply are in.
inline constexpr std::chrono::milliseconds kHttpHeaderTimeout{15'000};

// Which download thread runs a request. Each keeps its own connections and its own account of the
// bodies it holds, so that many slow pictures never delay a service request.
enum class HttpLane {
  // Card pictures: at most kMaxPictureConnectionsPerHost connections to one host and
  // kMaxPictureConnections in all; the others wait their turn without a descriptor.
  kPictures,
  // The pages' service requests: no limit per host below kMaxServiceConnections, so a stalled
  // request never holds another (each ends at its deadline in any case).
  kService,
};
inline constexpr long kMaxPictureConnectionsPerHost = 6;
inline constexpr long kMaxPictureConnections = 24;
inline constexpr long kMaxServiceConnections = 64;
// Idle connections each lane keeps for reuse.
inline constexpr long kMaxIdleConnections = 8;

// The bodies of all transfers under way on one lane hold at most this much together: past it, the
// transfers with the longest bodies fail, so that many long bodies at once cannot fill the memory
// and short replies still come through.
inline constexpr std::size_t kMaxHeldBytesPerLane = 16'000'000;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"; anything else fails as kAddress
  std::string url;             // an absolute http or https address, else kAddress
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, after libcurl's own
  std::string body;                                          // sent with POST
  std::chrono::milliseconds header_timeout = kHttpHeaderTimeout;
  std::chrono::milliseconds timeout{30'000};  // the whole request, redirects included
  // The most body bytes kept, counted after content decoding. 0: the body is not read at all.
  std::size_t max_body = 0;
  // Ask for compressed replies (any encoding libcurl decodes); the cap still counts decoded bytes.
  bool accept_encoding = false;
  // Redirects followed at most (GET only: a POST that is redirected fails as kRedirected). Each to
  // an absolute http or https address; only to these origins when the list is not empty.
  int max_redirects = 0;
  std::vector<qlm::base::Origin> redirect_origins;
  HttpLane lane = HttpLane::kPictures;
};

struct HttpReply {
  long status = 0;
  // Read only for a 2xx status; empty otherwise.
  std::vector<std::uint8_t> body;
  std::string content_type;  // as the reply named it, or empty
};

enum class HttpFailure {
  kAddress,     // not a usable address or method; nothing was sent
  kNetwork,     // no connection, TLS, a broken reply
  kTimeout,     // a deadline passed
  kTooLarge,    // the body went past max_body (announced or read), or past the lane's room
  kRedirected,  // a redirect that may not be followed (a POST's, off the allowed origins, too many)
  kCancelled,   // HttpCall::cancel
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;

// A request under way. cancel() ends it soon with kCancelled unless it has ended already;
// harmless after the end. Thread-safe; copies refer to the same request.
class HttpCall {
 public:
  HttpCall() = default;
  void cancel() const;
  // Whether both stand for the same started request (two empty calls are not the same).
  bool same_as(const HttpCall& other) const { return cancelled_ && cancelled_ == other.cancelled_; }

 private:
  friend HttpCall start_http_request(HttpRequest, std::function<void(HttpOutcome)>);
  std::shared_ptr<std::atomic<bool>> cancelled_;
  HttpLane lane_ = HttpLane::kPictures;
};

// Starts `request`. Every address is read by base::parse_url and the request goes to exactly the
// host and port that reading found. `done` is called exactly once, on the lane's download thread,
// and must not block: the thread serves every transfer of its lane. Returns at once.
HttpCall start_http_request(HttpRequest request, std::function<void(HttpOutcome)> done);

// What the bodies of the transfers under way on `lane` hold now; at most kMaxHeldBytesPerLane.
std::size_t held_http_bytes(HttpLane lane);

}  // namespace qlm_overlay
