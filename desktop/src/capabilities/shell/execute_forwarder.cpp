/*
 * Runs one forwarding thread per started child. launch stores a Run, holding the child, its thread
 * and a done flag, in a mutex-guarded list. The thread drains the child's event queue to the page,
 * joins the child's threads and then sets done. The next launch reaps finished runs, and shutdown
 * cancels and joins whatever remains, after which launches fail.
 */
#include "capabilities/shell/execute_forwarder.hpp"

#include <system_error>

namespace qb {

void forward_child_events(ChildEventQueue& events, ProcessRegistry& registry, const ChildProcess& process,
                          const OutputMode& mode, const Channel& channel) {
  while (auto event = events.receive()) {
    // Removal comes before the send so that, once the page sees Terminated, stdin_write for this
    // pid already finds no child.
    if (std::holds_alternative<child_event::Terminated>(*event)) registry.remove(process.id(), process);
    (void)channel.send(page_event(*event, mode));
  }
}

Result<void> ChildSupervisor::launch(StartedChild child, std::shared_ptr<ProcessRegistry> registry, OutputMode mode,
                                     Channel channel) {
  // Runs are reaped before locking. The local list is destroyed on return, after the lock is
  // released, so joining finished forwarders never holds mutex_.
  auto finished = take_finished();
  auto run = std::make_unique<Run>();
  run->child = std::move(child);
  std::unique_lock lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    run->child.threads->cancel();
    return fail("the shell capability has shut down");
  }
  // The raw pointer stays valid because runs_ owns the Run until ~Run joins this very thread.
  Run* raw = run.get();
  try {
    run->forwarder = std::thread([raw, registry = std::move(registry), mode = std::move(mode), channel = std::move(channel)] {
      forward_child_events(*raw->child.events, *registry, *raw->child.handle.process, mode, channel);
      raw->child.threads->join();
      // done is set last, after the join, so take_finished moves only runs whose join in ~Run will
      // not wait.
      raw->done = true;
    });
  } catch (const std::system_error& error) {
    lock.unlock();
    run->child.threads->cancel();
    return fail(std::string(error.what()));
  }
  runs_.push_back(std::move(run));
  return ok();
}

void ChildSupervisor::shutdown() {
  std::list<std::unique_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    runs.swap(runs_);
  }
  // Cancelling first lets each queue close, so the forwarders that clear() joins can end.
  for (auto& run : runs) run->child.threads->cancel();
  runs.clear();  // joins each forwarder, which joins its child's threads
}

std::size_t ChildSupervisor::active() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& run : runs_) count += run->done ? 0 : 1;
  return count;
}

auto ChildSupervisor::take_finished() -> std::list<std::unique_ptr<Run>> {
  std::list<std::unique_ptr<Run>> finished;
  std::lock_guard lock(mutex_);
  for (auto it = runs_.begin(); it != runs_.end();) {
    auto next = std::next(it);
    if ((*it)->done) finished.splice(finished.end(), runs_, it);
    it = next;
  }
  return finished;  // joined by the caller's destruction of the list, outside the lock
}

}  // namespace qb
