// The core's bounded HTTP client and the pages' service requests, against a cpp-httplib server on
// 127.0.0.1: the body cap after decoding, the deadlines, redirects and cancelling.
#include "net/http_client.h"
#include "net/service_proxy.h"

#include <zlib.h>

#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/local_ports.h"

namespace qlm_overlay {
namespace {

using namespace std::chrono_literals;
namespace shell = qlm::shell;

// `size` zero bytes, gzip-compressed: a small body that inflates far.
std::string gzip_zeros(std::size_t size) {
  // A windowBits of 15 + 16 makes zlib write a gzip wrapper rather than a zlib one.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // One 1 MiB block of zeros is fed over and over, so 64 MiB takes 64 passes without building the
  // whole input.
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char chunk[1 << 16];
  std::size_t left = size;
  // Each pass feeds min(left, 1 MiB) bytes. Z_FINISH goes only with the last block, so the stream
  // is closed once. A size of zero makes one finishing pass with no input.
  do {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Output is drained in 64 KiB chunks until one comes back partly empty, which shows deflate
    // has nothing more pending for this input.
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      deflate(&z, flush);
      out.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

// A local server whose answers each test sets per path; it records each request's method, path,
// two headers and body.
class Server {
 public:
  struct Seen {
    // `target` is the request line's raw path and query, kept for the tests that check escapes
    // arrive byte for byte. `path` is what handlers are looked up by.
    std::string method, path, target, authorization, content_type, body;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Server() {
    // With SIGPIPE ignored, writing to a connection the client has dropped (a cancel or a cap)
    // fails instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // A pool of 32 threads lets handlers parked in hold() sit while later requests are still
    // served.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Each connection carries one request and is then closed.
    server_.set_keep_alive_max_count(1);
    // The request is recorded and its handler copied while the mutex is held. The handler then
    // runs after the lock is released, since hold() takes the same mutex and would deadlock under
    // it.
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"), req.body});
        if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    };
    // Every GET and POST path goes to the same function. Paths with no handler still get recorded
    // and answer 404.
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    // The system picks a free port on loopback; url() builds addresses from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about 10 s for the listening thread, then aborts so a test never runs against a
    // dead server.
    for (int i = 0; i < 10'000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
    if (!server_.is_running()) std::abort();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Held handlers are released first, otherwise stop() and join() would wait on them forever.
  ~Server() {
    release();
    server_.stop();
    thread_.join();
  }

  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // Holds a handler until release() (or the server's end).
  void hold() {
    std::unique_lock lock(mutex_);
    // open_ is never set back, so once released, every later hold() returns at once.
    released_.wait(lock, [&] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<Seen> seen_;
};

HttpOutcome fetch(HttpRequest request) {
  // The shared_ptr keeps the promise alive for the callback, which may run on another thread.
  // fetch blocks until the outcome arrives, and the returned HttpCall is discarded.
  auto promise = std::make_shared<std::promise<HttpOutcome>>();
  auto outcome = promise->get_future();
  (void)start_http_request(std::move(request), [promise](HttpOutcome o) { promise->set_value(std::move(o)); });
  return outcome.get();
}

std::string describe(const HttpOutcome& outcome) {
  // Failures print as "failure" plus the enum's integer and replies as status and body size, so
  // whole outcomes compare as strings and read plainly in failure output.
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) return "failure " + std::to_string(static_cast<int>(*failure));
  const auto& reply = std::get<HttpReply>(outcome);
  return std::to_string(reply.status) + " with " + std::to_string(reply.body.size()) + " bytes";
}

// A request on the service's lane; the cases change what they test.
HttpRequest request_for(std::string method, std::string url, std::size_t max_body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.max_body = max_body;
  request.lane = HttpLane::kService;
  return request;
}

// These build the same strings describe() gives, for the expected column of the tables.
std::string failed(HttpFailure failure) { return "failure " + std::to_string(static_cast<int>(failure)); }
std::string answered(long status, std::size_t bytes) { return std::to_string(status) + " with " + std::to_string(bytes) + " bytes"; }

TEST(HttpClient, TheBodyIsBoundedAfterDecoding) {
  Server server;
  // 64 << 20 is 67,108,864 bytes once inflated.
  const std::string bomb = gzip_zeros(64u << 20);  // 64 MiB of zeros in a few dozen KB
  // The compressed size stays far under the 1,000,000-byte cap, so only counting inflated bytes
  // can stop it.
  ASSERT_LT(bomb.size(), 200'000u);
  const std::string small = gzip_zeros(100'000);
  server.on("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  server.on("/small", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(small, "application/json");
  });
  // 2,000,000 bytes: it fails with a cap of 1,000,000 and passes with a cap of exactly 2,000,000,
  // so a body equal to the cap is allowed.
  server.on("/long", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2'000'000, 'x'), "application/json");
  });
  server.on("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider always writes another 64 KiB and returns true, so the response never ends and
    // only the cap stops it.
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      return sink.write(std::string(65536, 'x').data(), 65536);
    });
  });
  struct Case {
    const char* name;
    const char* path;
    std::size_t cap;
    std::string expected;
  } cases[] = {
      {"a gzip bomb stops at the cap of its inflated bytes", "/bomb", 1'000'000, failed(HttpFailure::kTooLarge)},
      {"a compressed body within the cap comes inflated", "/small", 1'000'000, answered(200, 100'000)},
      {"a body announced past the cap", "/long", 1'000'000, failed(HttpFailure::kTooLarge)},
      {"a body exactly at the cap", "/long", 2'000'000, answered(200, 2'000'000)},
      {"a body that never ends", "/endless", 1'000'000, failed(HttpFailure::kTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = request_for("GET", server.url(c.path), c.cap);
    // Asks for compressed bodies, so the /bomb and /small replies arrive gzip-encoded.
    request.accept_encoding = true;
    const HttpOutcome outcome = fetch(request);
    EXPECT_EQ(describe(outcome), c.expected);
    if (auto* reply = std::get_if<HttpReply>(&outcome); reply && std::string_view(c.path) == "/small") {
      // Checks the inflated bytes too: all 100,000 must be zero.
      EXPECT_EQ(std::count(reply->body.begin(), reply->body.end(), 0), 100'000);
    }
  }
  // Every request is over, failed ones included, so the service lane holds no bytes.
  EXPECT_EQ(held_http_bytes(HttpLane::kService), 0u);
}

TEST(HttpClient, DeadlinesEndStalledRequests) {
  Server server;
  // Headers at once, then the body after a pause longer than the header deadline.
  server.on("/late-body", [&](const httplib::Request&, httplib::Response& res) {
    // Four bytes announced; the 4 s sleep is past the last case's 3 s header deadline but well
    // inside its 60 s total.
    res.set_content_provider(4, "application/json", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(4s);
      return sink.write("[42]", 4);
    });
  });
  server.on("/stalled-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4, "application/json", [&](std::size_t, std::size_t, httplib::DataSink&) {
      // Parks until release() at the end of the test; until then only the 1 s whole deadline can
      // end the request.
      server.hold();
      return false;
    });
  });
  // stalled_port accepts the connection but never answers, so no status line ever comes.
  const std::string silent = "http://127.0.0.1:" + std::to_string(testing::stalled_port()) + "/api/v1/lobby/state";
  struct Case {
    const char* name;
    std::string url;
    std::string method;
    std::chrono::milliseconds header_timeout, timeout;
    std::string expected;
  } cases[] = {
      {"a POST whose headers never come", silent, "POST", 500ms, 60s, failed(HttpFailure::kTimeout)},
      {"a GET whose headers never come", silent, "GET", 500ms, 60s, failed(HttpFailure::kTimeout)},
      {"a body that stops past the whole deadline", server.url("/stalled-body"), "GET", 30s, 1s, failed(HttpFailure::kTimeout)},
      // Only the status and headers are held to the first deadline.
      {"a slow body after prompt headers", server.url("/late-body"), "GET", 3s, 60s, answered(200, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 100-byte cap is enough for the 4-byte body.
    HttpRequest request = request_for(c.method, c.url, 100);
    request.header_timeout = c.header_timeout;
    request.timeout = c.timeout;
    EXPECT_EQ(describe(fetch(request)), c.expected);
  }
  server.release();
}

TEST(HttpClient, RedirectsOfPostsAreRefusedAndThoseOfGetsBounded) {
  Server server;
  // Builds a handler that answers 307 with the given Location.
  const auto to = [](std::string target) {
    return [target](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", target);
    };
  };
  server.on("/loop", to("/loop"));
  server.on("/moved", to("/here"));
  // Points at another host and port, outside the single allowed origin set at 442.
  server.on("/away", to("http://localhost:1/elsewhere"));
  server.on("/here", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // The server's own origin becomes the only one a redirect may lead to.
  const auto origin = qlm::base::origin_of(server.url(""));
  ASSERT_TRUE(origin);
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string expected;
    std::size_t requests;  // what the server saw
  } cases[] = {
      {"a redirected POST fails and is sent once", "POST", "/moved", failed(HttpFailure::kRedirected), 1},
      {"a POST in a redirect loop is sent once", "POST", "/loop", failed(HttpFailure::kRedirected), 1},
      {"a GET follows a redirect on its origin", "GET", "/moved", answered(200, 2), 2},
      {"a GET loop ends after the allowed redirects", "GET", "/loop", failed(HttpFailure::kRedirected), 4},
      {"a GET is not led off the allowed origins", "GET", "/away", failed(HttpFailure::kRedirected), 1},
  };
  // The server's running request count before each case; the difference is what that case sent.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = request_for(c.method, server.url(c.path), 100);
    request.body = "{}";
    // With 3 redirects allowed, a GET loop reaches the server 4 times (the first request plus 3
    // followed) before failing.
    request.max_redirects = 3;
    request.redirect_origins = {*origin};
    EXPECT_EQ(describe(fetch(request)), c.expected);
    const std::size_t seen = server.seen().size();
    EXPECT_EQ(seen - before, c.requests);
    before = seen;
  }
}

TEST(HttpClient, ACancelledRequestEndsAtOnce) {
  // A silent port and 600 s deadlines leave cancel() as the only quick way for the request to end.
  HttpRequest request = request_for("POST", "http://127.0.0.1:" + std::to_string(testing::stalled_port()) + "/", 0);
  request.header_timeout = request.timeout = 600s;
  auto promise = std::make_shared<std::promise<HttpOutcome>>();
  auto outcome = promise->get_future();
  const HttpCall call = start_http_request(request, [promise](HttpOutcome o) { promise->set_value(std::move(o)); });
  call.cancel();
  // The cancel reaches the caller through the same callback, as kCancelled.
  EXPECT_EQ(describe(outcome.get()), failed(HttpFailure::kCancelled));
  call.cancel();  // harmless after the end
}

// Blocks until the proxy answers, the same way fetch() does.
shell::ServiceAnswer ask(const shell::ServiceRequests& requests, shell::ServiceCall call) {
  auto promise = std::make_shared<std::promise<shell::ServiceAnswer>>();
  auto answer = promise->get_future();
  requests.fetch(std::move(call), [promise](shell::ServiceAnswer a) { promise->set_value(std::move(a)); });
  return answer.get();
}

TEST(ServiceRequests, CarriesThePagesCallsAsTheyAre) {
  Server server;
  server.on("/api/v1/lobby", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"cards\":\"" + req.get_param_value("cards") + "\"}", "application/json");
  });
  server.on("/api/v1/matches", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("refused", "text/plain");
  });
  // Call paths are appended to this base address.
  const auto requests = service_requests(ServiceProxyConfig{server.url("")});

  // The fields are method, path with query, authorization, content type and body; a sixth,
  // optional field names the call (see 554).
  const auto lobby = ask(requests, {"GET", "/api/v1/lobby?cards=A%2CB", std::nullopt, std::nullopt, ""});
  // The server decodes %2C to a comma and echoes it back, while 490 shows the raw target kept
  // "%2C".
  EXPECT_EQ(lobby, (shell::ServiceAnswer{shell::ServiceReply{200, "application/json", "{\"cards\":\"A,B\"}"}}));
  // The address goes out byte for byte: escapes keep their upper-case hex digits.
  (void)ask(requests, {"GET", "/api/v1/comps/a%2Fb%20%C3%A9?", std::nullopt, std::nullopt, ""});

  // A writing call's reply body is not read: only its status counts.
  const std::string report = R"({"placement":2,"game_mode":"solo"})";
  const auto refused = ask(requests, {"POST", "/api/v1/matches", "Bearer t0k", "application/json", report});
  // The reply keeps the status and content type but comes with an empty body.
  EXPECT_EQ(refused, (shell::ServiceAnswer{shell::ServiceReply{401, "text/plain", ""}}));
  const auto seen = server.seen();
  // Three requests reached the server, including the comps one, which has no handler and got 404.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/v1/lobby?cards=A%2CB");
  EXPECT_EQ(seen[1].target, "/api/v1/comps/a%2Fb%20%C3%A9?");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, "/api/v1/matches");
  EXPECT_EQ(seen[2].authorization, "Bearer t0k");
  EXPECT_EQ(seen[2].content_type, "application/json");
  EXPECT_EQ(seen[2].body, report);
}

TEST(ServiceRequests, RefusesWhatIsNoServiceCallWithoutSendingIt) {
  Server server;
  const auto requests = service_requests(ServiceProxyConfig{server.url("")});
  struct Case {
    const char* name;
    shell::ServiceCall call;
  } cases[] = {
      {"another method", {"PUT", "/api/v1/matches", std::nullopt, std::nullopt, ""}},
      {"a path outside the API", {"GET", "/account", std::nullopt, std::nullopt, ""}},
      {"a POST to a reading path", {"POST", "/api/v1/lobby", "Bearer t", "application/json", "{}"}},
      {"a token with a line break", {"POST", "/api/v1/matches", "Bearer t\r\nX-Other: 1", "application/json", "{}"}},
      {"a token with a NUL", {"POST", "/api/v1/matches", std::string("Bearer t\0u", 10), "application/json", "{}"}},
      {"a token of 100 KB", {"POST", "/api/v1/matches", "Bearer " + std::string(100'000, 'a'), "application/json", "{}"}},
      {"a body past the request limit", {"POST", "/api/v1/matches", "Bearer t", "application/json",
                                         std::string(shell::kMaxServiceRequestBody + 1, ' ')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call is answered with a ServiceFailure, never with a reply carrying an error status.
    EXPECT_TRUE(std::holds_alternative<shell::ServiceFailure>(ask(requests, c.call)));
  }
  // None of the seven refused calls reached the server.
  EXPECT_TRUE(server.seen().empty());
}

TEST(ServiceRequests, ANewerLobbyStatePushEndsTheStalledOneButNoReport) {
  Server server;
  server.on("/api/v1/lobby/state", [&](const httplib::Request& req, httplib::Response& res) {
    // Only the push with body "first" parks, so the second push is answered at once.
    if (req.body == "first") server.hold();
    res.status = 204;
  });
  server.on("/api/v1/matches", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  const auto requests = service_requests(ServiceProxyConfig{server.url("")});
  const auto post = [&](const char* path, const char* body, std::function<void(shell::ServiceAnswer)> done) {
    requests.fetch({"POST", path, "Bearer t", "application/json", body}, std::move(done));
  };
  std::promise<shell::ServiceAnswer> first, report, second;
  post("/api/v1/lobby/state", "first", [&](shell::ServiceAnswer a) { first.set_value(std::move(a)); });
  // The stalled push is under way at the server before the others are sent.
  for (int i = 0; i < 30'000 && server.seen().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server.seen().size(), 1u);
  post("/api/v1/matches", "report", [&](shell::ServiceAnswer a) { report.set_value(std::move(a)); });
  // The report gets its 201 while the first push is still parked at the server.
  EXPECT_EQ(report.get_future().get(), (shell::ServiceAnswer{shell::ServiceReply{201, "", ""}}));
  post("/api/v1/lobby/state", "second", [&](shell::ServiceAnswer a) { second.set_value(std::move(a)); });
  EXPECT_EQ(second.get_future().get(), (shell::ServiceAnswer{shell::ServiceReply{204, "", ""}}));
  // The newer push ended the older one with "superseded" even though its handler is still parked;
  // release() then lets that handler return.
  EXPECT_EQ(first.get_future().get(), (shell::ServiceAnswer{shell::ServiceFailure{"superseded"}}));
  server.release();
}

TEST(ServiceRequests, ADeleteEndsTheNamedCallOnly) {
  Server server;
  server.on("/api/v1/comps/held", [&](const httplib::Request&, httplib::Response& res) {
    server.hold();
    res.status = 200;
  });
  const auto requests = service_requests(ServiceProxyConfig{server.url("")});
  const auto get = [&](const char* name, std::function<void(shell::ServiceAnswer)> done) {
    // The sixth field names each call, so a later DELETE can pick it out.
    requests.fetch({"GET", "/api/v1/comps/held?", std::nullopt, std::nullopt, "", name}, std::move(done));
  };
  std::promise<shell::ServiceAnswer> kept, ended;
  get("kept", [&](shell::ServiceAnswer a) { kept.set_value(std::move(a)); });
  get("ended", [&](shell::ServiceAnswer a) { ended.set_value(std::move(a)); });
  // Both GETs must be parked at the server before any DELETE is sent.
  for (int i = 0; i < 30'000 && server.seen().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server.seen().size(), 2u);
  struct Case {
    const char* name;
    std::optional<std::string> id;
  } deletes[] = {{"an unknown name", "nobody"}, {"no name", std::nullopt}, {"the name", "ended"}};
  for (const auto& d : deletes) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(ask(requests, {"DELETE", "/api/v1/comps/held?", std::nullopt, std::nullopt, "", d.id}),
              (shell::ServiceAnswer{shell::ServiceReply{204, "", ""}}));
  }
  // The named call ends with "superseded". The other stays pending until release() and then gets
  // its 200, with an empty content type and body.
  EXPECT_EQ(ended.get_future().get(), (shell::ServiceAnswer{shell::ServiceFailure{"superseded"}}));
  auto still = kept.get_future();
  server.release();
  EXPECT_EQ(still.get(), (shell::ServiceAnswer{shell::ServiceReply{200, "", ""}}));
  // The DELETEs never reached the service.
  EXPECT_EQ(server.seen().size(), 2u);
}

}  // namespace
}  // namespace qlm_overlay
