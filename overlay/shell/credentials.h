// The per-user credential store on Linux: the Secret Service (libsecret), one entry per name.
// A locked keyring or a missing service can make a Secret Service call wait for a prompt that
// never comes, so every call here gives up after `timeout` and reports a failure instead.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qlm::shell {

inline constexpr std::chrono::milliseconds kCredentialTimeout{1000};

// The secret of the entry labelled `entry`, none when there is no such entry, or an error when
// the store cannot be reached, refuses, or does not answer within `timeout`. Blocks the calling
// thread (any thread) for at most about `timeout`.
base::Result<std::optional<std::string>> secret_service_lookup(
    std::string_view entry, std::chrono::milliseconds timeout = kCredentialTimeout);

// Writes `secret` under `entry` into the default collection, replacing an older secret of that
// entry. Same bound and failures as secret_service_lookup.
base::Result<void> secret_service_store(std::string_view entry, std::string_view secret,
                                  std::chrono::milliseconds timeout = kCredentialTimeout);

}  // namespace qlm::shell
