#include "net/service_proxy.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qlm_deployment.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;

namespace {

constexpr std::string_view kLobbyStatePath = "/api/v1/lobby/state";
constexpr std::string_view kMatchesPath = "/api/v1/matches";

// A header value a server takes as it is: visible ASCII and the blank, of a sane length.
bool plain_header_value(const std::optional<std::string>& value) {
  if (!value) return true;
  if (value->size() > kMaxServiceAuthorization) return false;
  return std::all_of(value->begin(), value->end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string failure_text(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kAddress: return "not a service address";
    case HttpFailure::kNetwork: return "service unreachable";
    case HttpFailure::kTimeout: return "service too slow";
    case HttpFailure::kTooLarge: return "reply too large";
    case HttpFailure::kRedirected: return "redirect refused";
    case HttpFailure::kCancelled: return "superseded";
  }
  return "failed";
}

// Why the call may not be sent, if it may not.
std::optional<std::string> refusal(const shell::ServiceCall& call) {
  if (!call.target.starts_with("/api/v1/")) return "not a service path";
  if (call.method == "POST") {
    if (call.target != kLobbyStatePath && call.target != kMatchesPath) return "not a writing path";
  } else if (call.method != "GET") {
    return "method refused";
  }
  if (call.body.size() > shell::kMaxServiceRequestBody) return "request too large";
  if (!plain_header_value(call.authorization) || !plain_header_value(call.content_type)) return "header refused";
  return std::nullopt;
}

// The calls under way: the lobby-state push, which the next one supersedes, and the calls the
// page named, which it may end.
struct UnderWay {
  // Recursive: a call that cannot start is answered at once, on the thread that holds it.
  std::recursive_mutex mutex;
  HttpCall push;
  std::map<std::string, HttpCall> named;
};

// Names longer than this are not kept: a page's names are short.
constexpr std::size_t kMaxCallId = 64;

}  // namespace

ServiceProxyConfig deployment_service_proxy_config() { return ServiceProxyConfig{std::string(service_web_base)}; }

shell::ServiceRequests service_requests(const ServiceProxyConfig& config) {
  auto under_way = std::make_shared<UnderWay>();
  shell::ServiceRequests requests;
  requests.fetch = [config, under_way](shell::ServiceCall call, std::function<void(shell::ServiceAnswer)> done) {
    if (call.call_id && call.call_id->size() > kMaxCallId) call.call_id.reset();
    if (call.method == "DELETE") {
      HttpCall ended;
      if (call.call_id) {
        std::lock_guard lock(under_way->mutex);
        if (auto it = under_way->named.find(*call.call_id); it != under_way->named.end()) ended = it->second;
      }
      ended.cancel();
      done(shell::ServiceReply{204, "", ""});
      return;
    }
    if (auto why = refusal(call)) {
      done(shell::ServiceFailure{*why});
      return;
    }
    HttpRequest request;
    request.lane = HttpLane::kService;
    request.method = call.method;
    request.url = config.service_web_base + call.target;
    request.header_timeout = config.header_timeout;
    request.timeout = config.timeout;
    if (call.content_type) request.headers.emplace_back("Content-Type", *call.content_type);
    if (call.authorization) request.headers.emplace_back("Authorization", *call.authorization);
    const bool post = call.method == "POST";
    if (post) {
      request.body = std::move(call.body);
    } else {
      request.max_body = config.max_body;
      request.accept_encoding = true;
      request.max_redirects = kMaxServiceRedirects;
      if (auto origin = base::origin_of(config.service_web_base)) request.redirect_origins.push_back(std::move(*origin));
    }
    std::optional<std::string> name;
    if (call.call_id) name = std::move(call.call_id);
    // The call this answer is for, known once it has started: a newer call of the same name may
    // have taken the name meanwhile, and forgetting the name must not forget that one.
    auto self = std::make_shared<HttpCall>();
    auto answer = [done = std::move(done), under_way, name, self](HttpOutcome outcome) {
      if (name) {
        std::lock_guard lock(under_way->mutex);
        auto it = under_way->named.find(*name);
        if (it != under_way->named.end() && it->second.same_as(*self)) under_way->named.erase(it);
      }
      if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        done(shell::ServiceFailure{failure_text(*failure)});
        return;
      }
      auto& reply = std::get<HttpReply>(outcome);
      done(shell::ServiceReply{static_cast<int>(reply.status), std::move(reply.content_type),
                               std::string(reply.body.begin(), reply.body.end())});
    };
    // Under the lock, so that the answer (which forgets the name) cannot come before the name is
    // kept. Cancelling outside it: a cancel only raises a flag and wakes the lane.
    const bool push = post && call.target == kLobbyStatePath;
    HttpCall before;
    {
      std::lock_guard lock(under_way->mutex);
      HttpCall started = start_http_request(std::move(request), std::move(answer));
      *self = started;
      if (name) under_way->named[*name] = started;
      if (push) before = std::exchange(under_way->push, started);
    }
    before.cancel();
  };
  return requests;
}

}  // namespace qlm_overlay
