// OS threads with a chosen stack size, and the unit-signal channel.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/mutex.h"
#include "base/result.h"

namespace qlm::base {

// A started thread. join() waits for it; dropping the handle without joining detaches it.
class ThreadHandle {
 public:
  explicit ThreadHandle(pthread_t thread) : thread_(thread) {}
  ThreadHandle(ThreadHandle&& other) noexcept : thread_(other.thread_), joinable_(other.joinable_) {
    other.joinable_ = false;
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ThreadHandle& operator=(ThreadHandle&&) = delete;
  ~ThreadHandle();

  void join();

 private:
  pthread_t thread_;
  bool joinable_ = true;  // false once joined, detached or moved from
};

// Starts `body` on a new OS thread; `stack_size` in bytes, or the platform's default. Fails with
// the system's error text when the thread cannot be created.
Result<ThreadHandle> spawn_thread(std::function<void()> body,
                                  std::optional<std::size_t> stack_size = std::nullopt);

// Runs `body` on a new thread with `stack_size` bytes of stack, waits for it and returns its
// result; none when the thread could not be started.
template <class T>
std::optional<T> run_on_thread(std::size_t stack_size, std::function<T()> body) {
  std::optional<T> out;
  auto handle = spawn_thread([&] { out.emplace(body()); }, stack_size);
  if (!handle) return std::nullopt;
  handle->join();
  return out;
}

namespace detail {
struct UnitChannelState {
  Mutex mutex;
  std::condition_variable_any ready;
  std::size_t pending GUARDED_BY(mutex) = 0;  // signals sent and not yet received
  std::size_t senders GUARDED_BY(mutex) = 0;
  bool receiver_alive GUARDED_BY(mutex) = true;
};
}  // namespace detail

// Sending end of an unbounded multi-producer channel of unit signals. Copies are further senders.
class UnitSender {
 public:
  explicit UnitSender(std::shared_ptr<detail::UnitChannelState> state);
  UnitSender(const UnitSender& other);
  UnitSender(UnitSender&& other) noexcept : state_(std::move(other.state_)) {}
  UnitSender& operator=(const UnitSender&) = delete;
  UnitSender& operator=(UnitSender&&) = delete;
  ~UnitSender();

  // Never blocks. Fails only when the receiving end is gone.
  Result<void> send() const;

 private:
  std::shared_ptr<detail::UnitChannelState> state_;
};

enum class Received { kSignal, kTimeout, kClosed };

// Receiving end; one per channel.
class UnitReceiver {
 public:
  explicit UnitReceiver(std::shared_ptr<detail::UnitChannelState> state) : state_(std::move(state)) {}
  UnitReceiver(UnitReceiver&&) noexcept = default;
  UnitReceiver(const UnitReceiver&) = delete;
  UnitReceiver& operator=(const UnitReceiver&) = delete;
  ~UnitReceiver();

  // Blocks until a signal comes (kSignal) or every sender is gone (kClosed).
  Received recv();
  // As recv(), but also returns kTimeout at `deadline`.
  Received recv_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::UnitChannelState> state_;
};

std::pair<UnitSender, UnitReceiver> unit_channel();

}  // namespace qlm::base
