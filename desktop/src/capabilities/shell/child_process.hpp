#pragma once
// A started child: its process, shared by the waiter and by whoever kills it, and the write end
// of its standard input.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

#include "capabilities/shell/child_event.hpp"
#include "capabilities/shell/child_fd.hpp"
#include "support/result.hpp"

namespace qb {

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }

  // Waits until the child has ended and collects its exit status. The exit is collected under
  // the same lock kill() takes, so kill() never signals a process id that has been freed (and
  // possibly reused): until then the ended child stays a zombie that holds its id.
  Result<child_event::Terminated> wait();

  // Sends SIGKILL unless the exit has already been collected.
  Result<void> kill();

  bool reaped() const;

 private:
  pid_t pid_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
};

// The write end of a child's standard input. Writes run in call order on a writer thread of
// their own (started with the first write), so a child that does not read never blocks the
// caller. Destroying the object closes the pipe; writes still waiting then fail with the
// broken-pipe text.
class ChildStdin {
 public:
  using Done = std::function<void(Result<void>)>;

  // Fails when the wake pipe that lets the destructor end a waiting write cannot be made.
  static Result<std::shared_ptr<ChildStdin>> make(UniqueFd pipe);
  ~ChildStdin();
  ChildStdin(const ChildStdin&) = delete;
  ChildStdin& operator=(const ChildStdin&) = delete;

  // Queues `bytes`; `done` is called exactly once, from the writer thread (or at once when the
  // writer cannot start), after every byte has been written or with the failure.
  void write(std::string bytes, Done done);

 private:
  ChildStdin(UniqueFd pipe, WakePipe wake) : pipe_(std::move(pipe)), wake_(std::move(wake)) {}
  struct Request {
    std::string bytes;
    Done done;
  };
  void run();
  Result<void> write_all(const std::string& bytes);

  UniqueFd pipe_;
  WakePipe wake_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Request> requests_;
  bool closing_ = false;
  std::thread writer_;
};

struct ChildHandle {
  std::shared_ptr<ChildProcess> process;
  std::shared_ptr<ChildStdin> stdin_pipe;
};

}  // namespace qb
