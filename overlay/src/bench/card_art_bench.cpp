// What a card_art_path call costs on the fake shell: a card already on disk, and a card whose
// four sources all refuse the connection (closed ports on 127.0.0.1).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "card_art.h"
#include "shell/fake/fake_backend.h"
#include "tests/local_ports.h"

namespace {

namespace fs = std::filesystem;
namespace shell = qlm::shell;
using qlm_overlay::CardArtFetchConfig;

using qlm_overlay::testing::closed_port;

std::string unreachable() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "card-art-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    backend->cache_dir = root;
    // Every source is unreachable, so a call that touched the network could not answer a path.
    const std::string base = unreachable();
    const CardArtFetchConfig config{base + "/card-data", base + "/public-art/v1"};
    shell::ShellConfig shell_config;
    shell_config.command_handler = [config](shell::CommandCall call) {
      shell::spawn_async_task(qlm_overlay::card_art_path(std::move(call), config));
      return true;
    };
    app = std::make_shared<shell::App>(backend, std::move(shell_config), shell::Context{});
    if (!backend->run(app)) std::abort();
  }
  ~Fixture() { fs::remove_all(root); }

  fs::path root;
  std::shared_ptr<shell::fake::FakeBackend> backend = std::make_shared<shell::fake::FakeBackend>();
  std::shared_ptr<shell::App> app;
};

void BM_CachedCard(benchmark::State& state) {
  Fixture f;
  fs::create_directories(f.root / "card-art");
  std::ofstream(f.root / "card-art" / "BG31_808pe.png") << std::string(40'000, 'p');
  const nlohmann::ordered_json args{{"cardId", "BG31_808pe"}, {"dbfId", 59670u}, {"proxyUrl", unreachable() + "/x"}};
  for (auto _ : state) {
    auto reply = f.backend->invoke("main", "card_art_path", args);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CachedCard)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FourSourceMiss(benchmark::State& state) {
  Fixture f;
  const nlohmann::ordered_json args{{"cardId", "BG31_808pe"}, {"dbfId", 59670u}, {"proxyUrl", unreachable() + "/x"}};
  for (auto _ : state) {
    auto reply = f.backend->invoke("main", "card_art_path", args);
    if (reply || reply.error().message != "card art unavailable") state.SkipWithError("expected a miss");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FourSourceMiss)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
