// The registry of application state: at most one value per type, kept for the process's life.
#pragma once

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "base/mutex.h"

namespace qlm::shell {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers a T built from `args`. Returns false, and drops the new value, when a T is
  // already registered: the first value stays.
  template <class T, class... Args>
  bool manage_state(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    base::MutexLock lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or nullptr. The pointer stays valid until the registry is destroyed.
  template <class T>
  T* try_get_state() const {
    base::ReaderLock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The registered T. Asking for a type that was never registered is a programming error and
  // aborts the process.
  template <class T>
  T& get_state() const {
    T* value = try_get_state<T>();
    if (value == nullptr) std::abort();
    return *value;
  }

 private:
  mutable base::SharedMutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_ GUARDED_BY(mutex_);  // never erased
};

}  // namespace qlm::shell
