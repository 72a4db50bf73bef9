#pragma once
// Forwarding a child's events to the page's channel, one thread per child.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/api/channel.hpp"
#include "capabilities/shell/child_start.hpp"
#include "capabilities/shell/execute_output.hpp"
#include "capabilities/shell/process_registry.hpp"

namespace qb {

// Sends each event of the queue to the page until the queue is closed. Before the Terminated
// event is sent the child's registry entry is removed, closing its standard input. A send
// blocks while the page is behind, and through the one-slot queue that holds the child's
// threads back too, so output waits in the child's pipe rather than in our memory. Failed sends
// (the page is gone) are ignored.
void forward_child_events(ChildEventQueue& events, ProcessRegistry& registry, const ChildProcess& process,
                          const OutputMode& mode, const Channel& channel);

// Runs the forwarder of every started child on a thread of its own (a send may block for as
// long as the page is behind, which must not hold up a shared worker), and joins each child's
// threads once its queue has closed.
class ChildSupervisor {
 public:
  ChildSupervisor() = default;
  ChildSupervisor(const ChildSupervisor&) = delete;
  ChildSupervisor& operator=(const ChildSupervisor&) = delete;
  ~ChildSupervisor() { shutdown(); }

  // Starts forwarding. On failure the child's threads are cancelled and joined (which kills the
  // child); the caller removes its registry entry.
  Result<void> launch(StartedChild child, std::shared_ptr<ProcessRegistry> registry, OutputMode mode, Channel channel);

  // Cancels every child still watched (ChildThreads::cancel) and joins every thread. Later
  // launches fail.
  void shutdown();

  // Children whose forwarder has not finished yet.
  std::size_t active() const;

 private:
  struct Run {
    StartedChild child;
    std::thread forwarder;
    std::atomic<bool> done{false};
    ~Run() {
      if (forwarder.joinable()) forwarder.join();
    }
  };
  std::list<std::unique_ptr<Run>> take_finished();

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Run>> runs_;
  bool shut_down_ = false;
};

}  // namespace qb
