// The registered active comp, and the lock wrapper of registered values.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qlm_overlay {

// The slug of the comp shown in the comp window.
struct ActiveComp {
  std::optional<std::string> slug;
  bool operator==(const ActiveComp&) const = default;
};

// A registered value behind its own lock; hold the lock only to copy or update `value`.
template <class T>
struct Locked {
  explicit Locked(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
};

}  // namespace qlm_overlay
