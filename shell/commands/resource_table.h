#pragma once

// Handles ("rid") that the page holds on native objects: open stores, pending fetches and
// response bodies. Shared by the plugins so that "plugin:resources|close" can drop any of them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zentil::commands {

class ResourceTable {
 public:
  // The resource when it exists and was added as T (the caller knows its plugin's types).
  template <typename T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return nullptr;
    auto typed = types_.find(rid);
    if (typed == types_.end() || typed->second != type_tag<T>()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  std::uint64_t add_typed(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const auto rid = next_++;
    resources_[rid] = std::move(resource);
    types_[rid] = type_tag<T>();
    return rid;
  }

  // Drops the handle; true when it existed.
  bool close(std::uint64_t rid) {
    std::shared_ptr<void> dropped;
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return false;
    dropped = std::move(it->second);
    resources_.erase(it);
    types_.erase(rid);
    return true;
  }

 private:
  template <typename T>
  static const void* type_tag() {
    static const char tag = 0;
    return &tag;
  }

  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<void>> resources_;
  std::map<std::uint64_t, const void*> types_;
};

}  // namespace zentil::commands
