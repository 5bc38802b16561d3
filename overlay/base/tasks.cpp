#include "base/tasks.h"

#include <algorithm>

namespace qlm::base {

ThreadPool::ThreadPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) mutex_.wait(ready_);
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

TaskRuntime& TaskRuntime::instance() {
  // Leaked on purpose: detached tasks may still run while static destructors do.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

// Async tasks only hop between awaits, so two threads are enough; blocking work may
// stall for seconds each, so it gets more.
TaskRuntime::TaskRuntime()
    : async_(2), blocking_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16)) {}

void spawn_async_task(Task task) {
  std::coroutine_handle<> handle = task.release();
  TaskRuntime::instance().async_pool().post([handle] { handle.resume(); });
}

}  // namespace qlm::base
