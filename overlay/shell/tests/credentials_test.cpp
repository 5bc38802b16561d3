// The Secret Service unit against a real gnome-keyring-daemon, and against sessions where the
// store cannot serve: no session bus, a bus without the service, a keyring that stays locked.
// tests/support/run-with-keyring.sh sets up each session; each suite is run only in its own.
#include <gtest/gtest.h>

#include <string>

#include "shell/credentials.h"

namespace qlm::shell {
namespace {

TEST(UnlockedKeyring, AStoredSecretReadsBackByteForByte) {
  const struct {
    const char* name;
    std::string secret;
  } cases[] = {
      {"ascii token", "qlm_3f9a0c"},
      {"non-ASCII and blanks", "t\xC3\xB6ken \xE3\x80\x80 x"},
      {"an embedded NUL", std::string("a\0b", 3)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = std::string("com.quillmoor.test.") + c.name;
    auto stored = secret_service_store(entry, c.secret);
    ASSERT_TRUE(stored) << stored.error().message;
    auto found = secret_service_lookup(entry);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found.value(), c.secret);
  }
}

TEST(UnlockedKeyring, AMissingEntryIsNoneNotAnError) {
  auto found = secret_service_lookup("com.quillmoor.test.never-written");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found.value(), std::nullopt);
}

TEST(UnlockedKeyring, StoringAgainReplacesTheSecretAndEntriesStaySeparate) {
  ASSERT_TRUE(secret_service_store("com.quillmoor.test.one", "first"));
  ASSERT_TRUE(secret_service_store("com.quillmoor.test.two", "other"));
  ASSERT_TRUE(secret_service_store("com.quillmoor.test.one", "second"));
  EXPECT_EQ(secret_service_lookup("com.quillmoor.test.one").value(), "second");
  EXPECT_EQ(secret_service_lookup("com.quillmoor.test.two").value(), "other");
}

// The same in every session where the store cannot serve: the calls come back (ctest's timeout
// catches a hang), the write is refused, and nothing is read.
TEST(UnavailableKeyring, WritesAreRefusedAndNothingIsRead) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto stored = secret_service_store("com.quillmoor.test.token", "qlm_3f9a0c");
    EXPECT_FALSE(stored);
    auto found = secret_service_lookup("com.quillmoor.test.token");
    EXPECT_TRUE(!found || !found.value());
  }
}

}  // namespace
}  // namespace qlm::shell
