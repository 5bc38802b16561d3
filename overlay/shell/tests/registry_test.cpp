/*
 * Tests StateRegistry, which holds at most one value per type: the first manage_state for a type
 * stores it and returns true, later ones return false and change nothing. get_state returns a
 * reference and aborts when the type is absent, while try_get_state returns null instead. A stored
 * value keeps its address while threads add other types.
 */
#include "shell/registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlm::shell {
namespace {

// Counter is built only from an int, and the mutex makes it neither copyable nor movable.
struct Counter {
  explicit Counter(int v) : value(v) {}
  std::mutex mutex;  // registered values need not be copyable or movable
  int value;
};

TEST(StateRegistry, FirstValueWinsAndTypesAreSeparate) {
  StateRegistry registry;
  EXPECT_TRUE(registry.manage_state<Counter>(1));
  EXPECT_FALSE(registry.manage_state<Counter>(2));
  EXPECT_TRUE(registry.manage_state<std::string>("text"));
  EXPECT_EQ(registry.get_state<Counter>().value, 1);
  EXPECT_EQ(registry.get_state<std::string>(), "text");
}

TEST(StateRegistry, OptionalLookupGivesNoneWhenAbsent) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get_state<Counter>(), nullptr);
  ASSERT_TRUE(registry.manage_state<Counter>(7));
  Counter* found = registry.try_get_state<Counter>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &registry.get_state<Counter>());
}

TEST(StateRegistry, ValueStaysAtItsAddressWhileOthersAreAdded) {
  StateRegistry registry;
  ASSERT_TRUE(registry.manage_state<Counter>(3));
  Counter* before = &registry.get_state<Counter>();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&registry, i] {
      registry.manage_state<Counter>(100 + i);
      registry.manage_state<std::vector<int>>(std::vector<int>{i});
    });
  }
  for (auto& t : threads) t.join();
  // The address is unchanged after new types were added.
  EXPECT_EQ(&registry.get_state<Counter>(), before);
  EXPECT_EQ(before->value, 3);
  EXPECT_EQ(registry.get_state<std::vector<int>>().size(), 1u);
}

TEST(StateRegistryDeathTest, RequiredLookupOfAnAbsentTypeAborts) {
  StateRegistry registry;
  // An empty pattern accepts any death message.
  EXPECT_DEATH(registry.get_state<Counter>(), "");
}

}  // namespace
}  // namespace qlm::shell
