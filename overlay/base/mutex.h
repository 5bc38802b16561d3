// A mutex that Clang's thread-safety analysis knows, the scoped lock that holds it, and the
// annotations that say which lock guards what. Under GCC the annotations are empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QLM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QLM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QLM_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QLM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(m) QLM_THREAD_ANNOTATION(guarded_by(m))
#define PT_GUARDED_BY(m) QLM_THREAD_ANNOTATION(pt_guarded_by(m))
#define REQUIRES(...) QLM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QLM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QLM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QLM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QLM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(m) QLM_THREAD_ANNOTATION(lock_returned(m))

namespace qlm::base {

// A plain mutex, not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Releases the mutex until `changed` is notified (or wakes spuriously), then holds it again.
  void wait(std::condition_variable_any& changed) REQUIRES(this) { changed.wait(mutex_); }
  // As wait(), but also returns at `deadline`: std::cv_status::timeout then.
  template <class Clock, class Duration>
  std::cv_status wait_until(std::condition_variable_any& changed,
                            const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(this) {
    return changed.wait_until(mutex_, deadline);
  }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller has just locked.
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace qlm::base
