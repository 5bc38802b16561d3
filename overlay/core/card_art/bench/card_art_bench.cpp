// What a card_art_path call costs on the fake shell: a card already on disk, a card whose four
// sources all refuse the connection (closed ports on 127.0.0.1), and many new cards at once
// whose sources all take the connection and never answer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "card_art/card_art.h"
#include "shell/fake/fake_backend.h"
#include "tests/local_ports.h"

namespace {

namespace fs = std::filesystem;
namespace shell = qlm::shell;
namespace base = qlm::base;
using qlm_overlay::CardArtFetchConfig;

using qlm_overlay::testing::closed_port;
using qlm_overlay::testing::stalled_port;

std::string unreachable() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

struct Fixture {
  // Every source is unreachable, so a call that touched the network could not answer a path.
  Fixture() : Fixture(unreachable()) {}
  explicit Fixture(const std::string& base) : Fixture(CardArtFetchConfig{base, base + "/card-data", base + "/public-art/v1"}) {}

  explicit Fixture(const CardArtFetchConfig& fetch_config) : config(fetch_config) {
    std::string pattern = (fs::temp_directory_path() / "card-art-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    backend->cache_dir = root;
    shell::ShellConfig shell_config;
    shell_config.command_handler = [config = config](shell::CommandCall call) {
      base::spawn_async_task(qlm_overlay::card_art_path(std::move(call), config));
      return true;
    };
    app = std::make_shared<shell::App>(backend, std::move(shell_config), shell::Context{});
    if (!backend->run(app)) std::abort();
  }
  ~Fixture() { fs::remove_all(root); }

  const CardArtFetchConfig config;
  fs::path root;
  std::shared_ptr<shell::fake::FakeBackend> backend = std::make_shared<shell::fake::FakeBackend>();
  std::shared_ptr<shell::App> app;
};

void BM_CachedCard(benchmark::State& state) {
  Fixture f;
  fs::create_directories(f.root / "card-art");
  std::ofstream(f.root / "card-art" / "BG31_808pe.png") << std::string(40'000, 'p');
  const nlohmann::ordered_json args{{"cardId", "BG31_808pe"}, {"dbfId", 59670u}, {"proxyUrl", f.config.service_web_base + "/x"}};
  for (auto _ : state) {
    auto reply = f.backend->invoke("main", "card_art_path", args);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CachedCard)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FourSourceMiss(benchmark::State& state) {
  Fixture f;
  const nlohmann::ordered_json args{{"cardId", "BG31_808pe"}, {"dbfId", 59670u}, {"proxyUrl", f.config.service_web_base + "/x"}};
  for (auto _ : state) {
    auto reply = f.backend->invoke("main", "card_art_path", args);
    if (reply || reply.error().message != "card art unavailable") state.SkipWithError("expected a miss");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FourSourceMiss)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 64 new cards asked at once, each through its four sources, all of which stall until the
// timeout (1 s here): one card alone takes four timeouts, and so should all 64 together.
// "timeouts" is the time of the whole batch counted in timeouts.
void BM_StalledSources64Cards(benchmark::State& state) {
  constexpr int kCards = 64;
  constexpr std::chrono::milliseconds kTimeout{1000};
  const auto base = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  const std::string service = base(stalled_port());
  Fixture f(CardArtFetchConfig{service, base(stalled_port()) + "/card-data", base(stalled_port()) + "/public-art/v1",
                               kTimeout});
  int round = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    ++round;
    const auto start = std::chrono::steady_clock::now();
    std::latch answered(kCards);
    std::atomic<int> misses{0};
    for (int i = 0; i < kCards; ++i) {
      const std::string card_id = "CARD_" + std::to_string(round) + "_" + std::to_string(i);
      nlohmann::ordered_json args{{"cardId", card_id},
                                  {"dbfId", static_cast<std::uint32_t>(i)},
                                  {"proxyUrl", service + "/api/v1/card_art/" + card_id}};
      shell::CommandCall call{"card_art_path", std::move(args), nullptr, f.app,
                              std::make_shared<shell::Responder>([&](const base::Result<nlohmann::ordered_json>& r) {
                                if (!r && r.error().message == "card art unavailable") ++misses;
                                answered.count_down();
                              })};
      base::spawn_async_task(qlm_overlay::card_art_path(std::move(call), f.config));
    }
    answered.wait();
    spent += std::chrono::steady_clock::now() - start;
    if (misses != kCards) state.SkipWithError("expected every card to miss");
  }
  state.counters["timeouts"] =
      std::chrono::duration<double>(spent) / std::chrono::duration<double>(kTimeout) / state.iterations();
}
BENCHMARK(BM_StalledSources64Cards)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
