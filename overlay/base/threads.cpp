#include "base/threads.h"

#include <cstring>

namespace qlm::base {

ThreadHandle::~ThreadHandle() {
  if (joinable_) pthread_detach(thread_);
}

void ThreadHandle::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

namespace {
void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

Result<ThreadHandle> spawn_thread(std::function<void()> body, std::optional<std::size_t> stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size) {
    int rc = pthread_attr_setstacksize(&attr, *stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return Error{std::strerror(rc)};
    }
  }
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_body;
    return Error{std::strerror(rc)};
  }
  return ThreadHandle(thread);
}

UnitSender::UnitSender(std::shared_ptr<detail::UnitChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

UnitSender::UnitSender(const UnitSender& other) : UnitSender(other.state_) {}

UnitSender::~UnitSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

Result<void> UnitSender::send() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return Error{"sending on a closed channel"};
  ++state_->pending;
  state_->ready.notify_one();
  return {};
}

UnitReceiver::~UnitReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
}

Received UnitReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return state_->pending > 0 || state_->senders == 0; });
  if (state_->pending == 0) return Received::kClosed;
  --state_->pending;
  return Received::kSignal;
}

Received UnitReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  bool woke = state_->ready.wait_until(
      lock, deadline, [&] { return state_->pending > 0 || state_->senders == 0; });
  if (!woke) return Received::kTimeout;
  if (state_->pending == 0) return Received::kClosed;
  --state_->pending;
  return Received::kSignal;
}

std::pair<UnitSender, UnitReceiver> unit_channel() {
  auto state = std::make_shared<detail::UnitChannelState>();
  return {UnitSender(state), UnitReceiver(state)};
}

}  // namespace qlm::base
