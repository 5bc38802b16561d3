// The pages' service requests, served on the application's own origin under kServicePath and
// carried out by a fetch function the application supplies (with its own deadlines and size
// limits), so that the web view never reads a service reply itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qlm::shell {

// "quillmoor://localhost/service/api/v1/lobby?cards=A" asks for the service's "/api/v1/lobby?cards=A".
inline constexpr std::string_view kServicePath = "/service";

// The most a request's body may hold; a longer one is refused without being sent.
inline constexpr std::size_t kMaxServiceRequestBody = 64 * 1024;

// The header by which a page names a request, so that it can end it later: the page's abort never
// reaches the scheme, so the page sends a DELETE with the same name instead.
inline constexpr std::string_view kServiceCallHeader = "Quillmoor-Call";

struct ServiceCall {
  std::string method;            // "GET" or "POST", or "DELETE" to end the call named `call_id`
  std::string target;            // the service path and query, starting with "/"
  std::optional<std::string> authorization;  // the page's Authorization header, when it sent one
  std::optional<std::string> content_type;   // the page's Content-Type header, when it sent one
  std::string body;
  std::optional<std::string> call_id = std::nullopt;  // the page's kServiceCallHeader, when it sent one
  bool operator==(const ServiceCall&) const = default;
};

struct ServiceReply {
  int status = 0;
  std::string content_type;
  std::string body;
  bool operator==(const ServiceReply&) const = default;
};

// The request failed without a status (refused, unreachable, late, too large, redirected); the
// page sees a network failure.
struct ServiceFailure {
  std::string message;
  bool operator==(const ServiceFailure&) const = default;
};

using ServiceAnswer = std::variant<ServiceReply, ServiceFailure>;

// Carries out `call` and calls `done` exactly once, from any thread. `done` must not block.
using ServiceFetch = std::function<void(ServiceCall call, std::function<void(ServiceAnswer)> done)>;

struct ServiceRequests {
  ServiceFetch fetch;  // none: every service request fails
};

// The service target of an address on the application's origin: what follows kServicePath in
// its path, with the query, when the path starts with kServicePath followed by "/". Else none.
std::optional<std::string> service_target(std::string_view page_uri);

}  // namespace qlm::shell
