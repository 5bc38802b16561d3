// Locked<T>: the value is reached only with its lock held, try_with() never waits, and when()
// waits for a state another thread makes.
#include "base/locked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qlm::base {
namespace {

TEST(Locked, WithRunsOnTheValueAndReturnsWhatTheBodyReturns) {
  Locked<std::vector<int>> numbers(std::vector<int>{1, 2});
  numbers.with([](std::vector<int>& v) { v.push_back(3); });
  EXPECT_EQ(numbers.with([](const std::vector<int>& v) { return v; }), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(numbers.with([](const std::vector<int>& v) { return v.size(); }), 3u);
}

TEST(Locked, ChangesFromManyThreadsAreNeverLost) {
  Locked<long> count(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) count.with([](long& n) { n = n + 1; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.with([](long n) { return n; }), 80'000);
}

TEST(Locked, TryWithGivesNothingWhileAnotherThreadHoldsTheLock) {
  Locked<std::string> text(std::string("a"));
  std::atomic<bool> inside{false}, leave{false};
  std::thread holder([&] {
    text.with([&](std::string&) {
      inside = true;
      while (!leave) std::this_thread::yield();
    });
  });
  while (!inside) std::this_thread::yield();
  EXPECT_EQ(text.try_with([](const std::string& s) { return s; }), std::nullopt);
  EXPECT_EQ(text.try_with([](std::string& s) { s += "b"; }), std::nullopt);
  leave = true;
  holder.join();
  EXPECT_EQ(text.try_with([](std::string& s) { s += "c"; }), std::optional<bool>(true));
  EXPECT_EQ(text.try_with([](const std::string& s) { return s; }), std::optional<std::string>("ac"));
}

TEST(Locked, WhenWaitsForTheStateAnotherThreadMakes) {
  Locked<int> stage(0);
  std::thread worker([&] {
    // Waits for the test's step, then answers with its own.
    stage.when([](int s) { return s == 1; }, [](int& s) { s = 2; });
  });
  stage.with([](int& s) { s = 1; });
  EXPECT_EQ(stage.when([](int s) { return s == 2; }, [](int& s) { return s * 10; }), 20);
  worker.join();
  // A state that holds already is not waited for.
  EXPECT_EQ(stage.when([](int s) { return s == 2; }, [](int s) { return s; }), 2);
}

}  // namespace
}  // namespace qlm::base
