#pragma once

// Managed state: at most one value per type, registered and looked up from any thread.
// Registering a type again keeps the first value and drops the new one.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zentil::framework {

class StateRegistry {
 public:
  // True when `value` became the registered value; false when one was already there.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value, or null.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zentil::framework
