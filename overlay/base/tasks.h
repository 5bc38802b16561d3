// The task runtime: detached asynchronous tasks (C++ coroutines) on a small pool, and a separate
// pool for blocking work that a task awaits without holding a runtime thread.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace qlm::base {

// A fixed set of worker threads taking closures in FIFO order. Workers run until the pool is
// destroyed; closures still queued then are dropped.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void post(std::function<void()> job);

 private:
  void work();

  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;  // started last, after the members they use
};

// The process's runtime, created on first use and never destroyed (detached tasks may outlive
// any owner).
class TaskRuntime {
 public:
  static TaskRuntime& instance();

  ThreadPool& async_pool() { return async_; }
  ThreadPool& blocking_pool() { return blocking_; }

 private:
  TaskRuntime();
  ThreadPool async_;
  ThreadPool blocking_;
};

// A detached coroutine: created suspended, started by spawn_async_task, frees itself when done.
// An exception escaping its body ends the process (as a panic would).
class Task {
 public:
  struct promise_type {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Gives up ownership of the suspended coroutine.
  std::coroutine_handle<> release() { return std::exchange(handle_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Starts `task` on the runtime's async pool and forgets it.
void spawn_async_task(Task task);

// Awaitable result of spawn_blocking_task: resumes the awaiting task on the async pool with the
// closure's value, or an Error when the closure threw.
template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(std::function<T()> body) : body_(std::move(body)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    TaskRuntime::instance().blocking_pool().post([this, waiter] {
      try {
        result_.emplace(body_());
      } catch (const std::exception& e) {
        result_.emplace(Error{std::string("blocking task failed: ") + e.what()});
      } catch (...) {
        result_.emplace(Error{"blocking task failed"});
      }
      TaskRuntime::instance().async_pool().post([waiter] { waiter.resume(); });
    });
  }
  Result<T> await_resume() { return std::move(*result_); }

 private:
  std::function<T()> body_;
  std::optional<Result<T>> result_;
};

// Runs `body` on the pool for blocking work; `co_await` the returned object for its result.
template <class F>
auto spawn_blocking_task(F body) -> BlockingTask<decltype(body())> {
  return BlockingTask<decltype(body())>(std::move(body));
}

}  // namespace qlm::base
