#pragma once
// Starting a child with three pipes and the three threads that watch it.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capabilities/shell/child_event_queue.hpp"
#include "capabilities/shell/child_fd.hpp"
#include "capabilities/shell/child_process.hpp"
#include "support/result.hpp"

namespace qb {

// How to start one child. The program is run directly with the argument vector, never through
// a shell; a program name without "/" is looked up on PATH (the child's PATH when its
// environment sets or clears it, else ours).
struct ChildLaunch {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;  // empty: our working directory
  // Variables set on top of our environment, replacing those of the same name; with
  // `clear_environment` the child gets only these.
  std::vector<std::pair<std::string, std::string>> env;
  bool clear_environment = false;
};

// The standard-output reader, standard-error reader and waiter of one child. Each sends its
// events through the child's one-slot queue; the waiter sends Terminated only after both readers
// have reached the end of their streams (the output gate).
class ChildThreads {
 public:
  ChildThreads(std::shared_ptr<ChildProcess> process, std::shared_ptr<ChildEventQueue> events, WakePipe cancel)
      : process_(std::move(process)), events_(std::move(events)), cancel_(std::move(cancel)) {}
  ChildThreads(const ChildThreads&) = delete;
  ChildThreads& operator=(const ChildThreads&) = delete;
  // Joins; the threads end by themselves once the child has ended and its pipes are closed, or
  // after cancel().
  ~ChildThreads() { join(); }

  // Starts the standard-output reader, then the standard-error reader, then the waiter. On a
  // failure the threads already started are cancelled.
  Result<void> start(UniqueFd stdout_pipe, UniqueFd stderr_pipe);

  // For shutting down: ends both output streams where they stand, drops events nobody will
  // receive, and kills the child unless its exit has been collected.
  void cancel();
  void join();

 private:
  std::shared_ptr<ChildProcess> process_;
  std::shared_ptr<ChildEventQueue> events_;
  WakePipe cancel_;
  std::thread stdout_reader_, stderr_reader_, waiter_;
};

struct StartedChild {
  ChildHandle handle;
  std::shared_ptr<ChildEventQueue> events;  // the receiving side, for the forwarder
  std::unique_ptr<ChildThreads> threads;
};

// Starts the child: standard output and error go to pipes read line by line, standard input
// comes from a pipe written through the handle. A program that cannot be run or a working
// directory that cannot be entered fails the start (the child reports the failure before its
// exec over a close-on-exec pipe). Errors are system error texts.
Result<StartedChild> start_child(const ChildLaunch& launch);

// Sets SIGPIPE to be ignored in this process, so that writing to a child that has closed its
// input fails with EPIPE instead of ending the application. Call once at start, from main.
// Children always start with the default action.
void ignore_broken_pipe_signal();

}  // namespace qb
