#pragma once
// Application-wide state looked up by type; each entry is shared and owned by the store.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qb {

class StateStore {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    entries_[typeid(T)] = std::move(value);
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(typeid(T));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace qb
