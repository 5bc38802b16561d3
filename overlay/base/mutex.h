// A mutex that Clang's thread-safety analysis knows, the scoped lock that holds it, and the
// annotations that say which lock guards what. Under GCC the annotations are empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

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
#define ACQUIRE_SHARED(...) QLM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QLM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QLM_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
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

// A mutex that many readers may hold at once, or one writer.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mutex` (as its one writer, for a SharedMutex) from construction to destruction.
template <class M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller has just locked.
  MutexLock(M& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() { mutex_.unlock(); }

 private:
  M& mutex_;
};

// Holds `mutex` as one of its readers from construction to destruction.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  ~ReaderLock() RELEASE_GENERIC() { mutex_.unlock_shared(); }

 private:
  SharedMutex& mutex_;
};

}  // namespace qlm::base
