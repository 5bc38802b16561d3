// The pages' service requests, carried out by the core's bounded HTTP client on the service's
// lane: the page names the method, the service path and its two headers; the core adds the
// service's address and the limits no reply may pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/http_client.h"
#include "shell/service_requests.h"

namespace qlm_overlay {

// The most a reply's body may hold after decoding; a longer one fails the request.
inline constexpr std::size_t kMaxServiceReplyBytes = 8 * 1024 * 1024;
// A token longer than this is no token: the request is refused before anything is sent.
inline constexpr std::size_t kMaxServiceAuthorization = 4096;
// GETs may be redirected this often, and only on the service's own origin; a POST never is.
inline constexpr int kMaxServiceRedirects = 5;

struct ServiceProxyConfig {
  std::string service_web_base;  // scheme and host, no trailing slash
  std::chrono::milliseconds header_timeout = kHttpHeaderTimeout;
  std::chrono::milliseconds timeout{30'000};  // the whole request
  std::size_t max_body = kMaxServiceReplyBytes;
};

// The deployment's service address with the standard limits.
ServiceProxyConfig deployment_service_proxy_config();

// The fetch function of the pages' service requests. It refuses (as a failure, sending nothing)
// a method other than GET and POST, a target outside "/api/v1/", a POST to anything but the
// lobby-state push and the match report, a body over kMaxServiceRequestBody, and an
// Authorization or Content-Type value with a character outside visible ASCII and the blank, or
// one longer than kMaxServiceAuthorization. A lobby-state push cancels the one before it that is
// still under way. A DELETE ends the call of the same call id that is still under way (which then
// fails) and is answered 204 itself, without any request. A reply's body is read for GETs with a
// 2xx status only.
qlm::shell::ServiceRequests service_requests(const ServiceProxyConfig& config = deployment_service_proxy_config());

}  // namespace qlm_overlay
