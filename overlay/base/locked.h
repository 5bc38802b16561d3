// A value shared between threads behind its own lock.
#pragma once

#include <mutex>
#include <utility>

namespace qlm::base {

// Hold the lock only to copy or update `value`.
template <class T>
struct Locked {
  explicit Locked(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
};

}  // namespace qlm::base
