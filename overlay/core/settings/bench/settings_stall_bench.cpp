// How long the main thread stands still while a token is stored and while the frame writer saves
// a frame. The main thread here does what the real one does between draws: it answers the page's
// settings requests (each takes the Store lock), and it runs the token command itself. The
// credential store answers after a set delay, as a keyring does when it is slow; the settings
// file is a real file (written, flushed to disk and renamed on every save).
//
//   settings_stall_bench [keyring-delay-ms] [rounds]
//
// Prints, per scenario, the longest single step of the main thread's loop over all rounds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "settings/settings_store.h"
#include "shell/fake/fake_backend.h"
#include "startup/context.h"
#include "startup/start_up.h"
#include "windows/frame.h"

namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;
namespace settings = qlm_overlay::settings;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kEntry = "com.quillmoor.overlay";

// One burst of moves, then a closed channel: the writer stores the frame once and returns.
class OneBurst : public settings::FrameSignals {
 public:
  base::Received next() override { return std::exchange(sent_, true) ? base::Received::kClosed : base::Received::kSignal; }
  base::Received next_within(std::chrono::nanoseconds) override { return base::Received::kTimeout; }

 private:
  bool sent_ = false;
};

struct Program {
  std::shared_ptr<shell::fake::FakeBackend> fake = std::make_shared<shell::fake::FakeBackend>();
  shell::App& app() { return fake->app(); }
};

std::unique_ptr<Program> start(const std::filesystem::path& folder) {
  auto program = std::make_unique<Program>();
  program->fake->config_dir = folder / "config";
  program->fake->cache_dir = folder / "cache";
  auto config = qlm_overlay::shell_config();
  config.setup = nullptr;
  if (!shell::run_shell(std::move(config), qlm_overlay::build_app_context(), program->fake)) std::abort();
  shell::manage_state<settings::Store>(program->app(), settings::load_settings(program->app()));
  shell::manage_state<settings::FramePersist>(program->app(), true);
  if (auto main = shell::get_window(program->app(), "main")) (void)shell::show_window(*main);
  return program;
}

// The keyring: holds each write for `delay`, then lets it through.
std::thread slow_keyring(shell::fake::FakeBackend& fake, milliseconds delay, std::size_t writes,
                         std::atomic<bool>& holding) {
  return std::thread([&fake, delay, writes, &holding] {
    fake.hold_credential_store();
    holding = true;
    fake.wait_for_credential_writes(writes);
    std::this_thread::sleep_for(delay);
    fake.release_credential_store();
  });
}

// The main thread's loop for `span`: a settings request per step, and `once` at `at`. Answers
// the longest step.
template <class F>
Clock::duration main_loop(shell::App& app, milliseconds span, milliseconds at, F once) {
  Clock::duration longest{};
  const auto begin = Clock::now();
  bool done = false;
  for (auto now = begin; now - begin < span; now = Clock::now()) {
    if (!done && now - begin >= at) {
      once();
      done = true;
    }
    (void)settings::get_settings(app);
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // the rest of a frame's work
    longest = std::max(longest, Clock::now() - now);
  }
  return longest;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const milliseconds delay(argc > 1 ? std::atoi(argv[1]) : 1200);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char pattern[] = "/tmp/qlm-stall-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const milliseconds span = delay + milliseconds(600);

  Clock::duration token_stall{}, frame_stall{}, both_stall{};
  for (int round = 0; round < rounds; ++round) {
    {  // A token stored from the main thread.
      auto program = start(folder / ("token" + std::to_string(round)));
      std::atomic<bool> holding{false};
      auto keyring = slow_keyring(*program->fake, delay, 1, holding);
      while (!holding) std::this_thread::yield();
      token_stall = std::max(token_stall, main_loop(program->app(), span, milliseconds(100), [&] {
                               settings::store_overlay_token(program->app(), "tok");
                             }));
      keyring.join();
      while (program->fake->credential(kEntry) != "tok") std::this_thread::sleep_for(milliseconds(1));
      (void)program.release();  // a writer may still be finishing: the process ends with it
    }
    {  // A frame saved by the frame writer's thread.
      auto program = start(folder / ("frame" + std::to_string(round)));
      std::thread writer;
      frame_stall = std::max(frame_stall, main_loop(program->app(), milliseconds(300), milliseconds(100), [&] {
                               writer = std::thread([&] {
                                 OneBurst burst;
                                 settings::run_frame_writer(burst, program->app());
                               });
                             }));
      writer.join();
      (void)program.release();
    }
    {  // Both: the window is moved while the keyring is still busy with the token.
      auto program = start(folder / ("both" + std::to_string(round)));
      std::atomic<bool> holding{false};
      auto keyring = slow_keyring(*program->fake, delay, 1, holding);
      while (!holding) std::this_thread::yield();
      std::thread writer;
      both_stall = std::max(both_stall, main_loop(program->app(), span, milliseconds(100), [&] {
                              writer = std::thread([&] {
                                OneBurst burst;
                                settings::run_frame_writer(burst, program->app());
                              });
                              settings::store_overlay_token(program->app(), "tok");
                            }));
      writer.join();
      keyring.join();
      while (program->fake->credential(kEntry) != "tok") std::this_thread::sleep_for(milliseconds(1));
      (void)program.release();
    }
  }
  std::printf("keyring delay %lld ms, %d rounds; the main thread's longest step:\n",
              static_cast<long long>(delay.count()), rounds);
  std::printf("  token save:               %9.2f ms\n", ms(token_stall));
  std::printf("  frame save:               %9.2f ms\n", ms(frame_stall));
  std::printf("  frame save during a token: %8.2f ms\n", ms(both_stall));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::fflush(stdout);
  _exit(0);  // detached writers may still hold the leaked programs
}
