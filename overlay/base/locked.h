// A value shared between threads behind its own lock, which no caller can reach: the value is
// seen only inside with() and when(), with the lock held.
#pragma once

#include <condition_variable>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/mutex.h"

namespace qlm::base {

template <class T>
class Locked {
 public:
  explicit Locked(T initial) : value_(std::move(initial)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `f(value)` with the lock held and returns what it returns. Keep `f` to a copy or an
  // update: it must not take this lock again, nor (by the program's rule) any other shared
  // value's lock, and the value must not leave it by reference.
  template <class F>
  decltype(auto) with(F&& f) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    Notify notify{changed_};
    return std::forward<F>(f)(value_);
  }

  // As with(), but only when the lock is free at once: the result of `f(value)` (true for a
  // `f` that returns nothing), or none when another thread holds the lock.
  template <class F>
  auto try_with(F&& f) EXCLUDES(mutex_) {
    using R = decltype(std::forward<F>(f)(value_));
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    if (!mutex_.try_lock()) return std::optional<Out>();
    MutexLock lock(mutex_, std::adopt_lock);
    Notify notify{changed_};
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(value_);
      return std::optional<Out>(true);
    } else {
      return std::optional<Out>(std::forward<F>(f)(value_));
    }
  }

  // Waits until `ready(value)` holds (it is checked with the lock held, after every with()),
  // then runs `f(value)` as with() does, without letting the lock go in between.
  template <class Ready, class F>
  decltype(auto) when(Ready ready, F&& f) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!ready(std::as_const(value_))) mutex_.wait(changed_);
    Notify notify{changed_};
    return std::forward<F>(f)(value_);
  }

 private:
  struct Notify {  // wakes when() after a change, also when the change throws
    std::condition_variable_any& changed;
    ~Notify() { changed.notify_all(); }
  };

  Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
  std::condition_variable_any changed_;  // notified after each with()
};

}  // namespace qlm::base
