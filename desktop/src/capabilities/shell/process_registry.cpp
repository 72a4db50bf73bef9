#include "capabilities/shell/process_registry.hpp"

#include <vector>

namespace qb {

void ProcessRegistry::insert(std::uint32_t pid, ChildHandle handle) {
  std::unique_lock lock(mutex_);
  std::swap(children_[pid], handle);
  lock.unlock();
  // `handle` now holds the replaced entry (or nothing) and is dropped here, unlocked.
}

std::optional<ChildHandle> ProcessRegistry::find(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end()) return std::nullopt;
  return it->second;
}

void ProcessRegistry::remove(std::uint32_t pid, const ChildProcess& process) {
  ChildHandle removed;
  std::lock_guard lock(mutex_);
  auto it = children_.find(pid);
  if (it == children_.end() || it->second.process.get() != &process) return;
  removed = std::move(it->second);
  children_.erase(it);
  // The lock guard is destroyed before `removed` (declared first), so the pipe closes unlocked.
}

Result<void> ProcessRegistry::kill(std::uint32_t pid) {
  ChildHandle removed;
  Result<void> killed = ok();
  {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return ok();
    removed = std::move(it->second);
    children_.erase(it);
    killed = removed.process->kill();
  }
  return killed;
}

void ProcessRegistry::kill_all() {
  std::map<std::uint32_t, ChildHandle> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(children_);
  }
  for (auto& [pid, handle] : taken) (void)handle.process->kill();
}

std::size_t ProcessRegistry::size() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

}  // namespace qb
