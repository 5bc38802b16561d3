#include "base/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/tasks.h"

#include <future>
#include <stdexcept>

namespace qlm::base {
namespace {

TEST(SpawnThread, GivesTheThreadTheStackItAskedFor) {
  std::size_t seen = 0;
  auto handle = spawn_thread(
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
      },
      8 * 1024 * 1024);
  ASSERT_TRUE(handle);
  handle->join();
  EXPECT_GE(seen, std::size_t{8 * 1024 * 1024});
}

TEST(SpawnThread, ReportsAThreadThatCannotBeStarted) {
  auto handle = spawn_thread([] {}, std::size_t{1} << 50);
  ASSERT_FALSE(handle);
  EXPECT_FALSE(handle.error().message.empty());
}

TEST(RunOnThread, AnswersTheBodysValue) {
  auto value = run_on_thread<int>(8 * 1024 * 1024, [] { return 42; });
  EXPECT_EQ(value, 42);
}

TEST(UnitChannel, SignalsAreCountedAndClosedWhenEverySenderIsGone) {
  auto [sender, receiver] = unit_channel();
  {
    UnitSender second = sender;
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(second.send());
  }
  EXPECT_EQ(receiver.recv(), Received::kSignal);
  EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now()), Received::kSignal);
  EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now()), Received::kTimeout);
  { UnitSender gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), Received::kClosed);
}

TEST(UnitChannel, SendFailsOnlyOnceTheReceiverIsGone) {
  auto channel = unit_channel();
  UnitSender sender = channel.first;
  ASSERT_TRUE(sender.send());
  { UnitReceiver gone = std::move(channel.second); }
  EXPECT_FALSE(sender.send());
}

TEST(UnitChannel, ReceiverWakesForASignalFromAnotherThread) {
  auto [sender, receiver] = unit_channel();
  std::thread other([s = sender] { (void)s.send(); });
  EXPECT_EQ(receiver.recv(), Received::kSignal);
  other.join();
}

Task await_blocking(std::promise<std::pair<Result<int>, Result<int>>>& done) {
  Result<int> good = co_await spawn_blocking_task([] { return 7; });
  Result<int> bad = co_await spawn_blocking_task([]() -> int { throw std::runtime_error("boom"); });
  done.set_value({good, bad});
}

TEST(TaskRuntime, AwaitsBlockingWorkAndTurnsAThrowIntoAnError) {
  std::promise<std::pair<Result<int>, Result<int>>> done;
  auto future = done.get_future();
  spawn_async_task(await_blocking(done));
  auto [good, bad] = future.get();
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value(), 7);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace qlm::base
