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
  MutexLock lock(state_->mutex);
  ++state_->senders;
}

UnitSender::UnitSender(const UnitSender& other) : UnitSender(other.state_) {}

UnitSender::~UnitSender() {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

Result<void> UnitSender::send() const {
  MutexLock lock(state_->mutex);
  if (!state_->receiver_alive) return Error{"sending on a closed channel"};
  ++state_->pending;
  state_->ready.notify_one();
  return {};
}

UnitReceiver::~UnitReceiver() {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  state_->receiver_alive = false;
}

namespace {

// A signal is there, or none can come any more.
bool ready_to_take(const detail::UnitChannelState& s) REQUIRES(s.mutex) { return s.pending > 0 || s.senders == 0; }

Received take(detail::UnitChannelState& s) REQUIRES(s.mutex) {
  if (s.pending == 0) return Received::kClosed;
  --s.pending;
  return Received::kSignal;
}

}  // namespace

Received UnitReceiver::recv() {
  MutexLock lock(state_->mutex);
  while (!ready_to_take(*state_)) state_->mutex.wait(state_->ready);
  return take(*state_);
}

Received UnitReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(state_->mutex);
  while (!ready_to_take(*state_)) {
    if (state_->mutex.wait_until(state_->ready, deadline) == std::cv_status::timeout && !ready_to_take(*state_)) {
      return Received::kTimeout;
    }
  }
  return take(*state_);
}

std::pair<UnitSender, UnitReceiver> unit_channel() {
  auto state = std::make_shared<detail::UnitChannelState>();
  return {UnitSender(state), UnitReceiver(state)};
}

}  // namespace qlm::base
