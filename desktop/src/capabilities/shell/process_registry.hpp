#pragma once
// The running children by operating-system process id: the only place where the page's process
// ids are turned back into children. One mutex; nothing waits for a child, a queue or a pipe
// while holding it, and dropped handles are released after it is unlocked.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "capabilities/shell/child_process.hpp"
#include "support/result.hpp"

namespace qb {

class ProcessRegistry {
 public:
  // An older entry under the same id is replaced.
  void insert(std::uint32_t pid, ChildHandle handle);

  // A copy of the entry (it shares the process and the standard-input pipe).
  std::optional<ChildHandle> find(std::uint32_t pid) const;

  // Removes the entry when it still belongs to `process`: once a child has been reaped its id
  // may already name a newer child, whose entry must stay.
  void remove(std::uint32_t pid, const ChildProcess& process);

  // Removes the entry and, when there was one, kills its process unless the process's exit has
  // already been collected. The entry is removed even when the signal fails.
  Result<void> kill(std::uint32_t pid);

  // Takes every entry out and kills each as kill() does, ignoring failures.
  void kill_all();

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, ChildHandle> children_;
};

}  // namespace qb
