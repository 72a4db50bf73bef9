/*
 * Manages a started child's lifetime and its standard input. ChildProcess::wait waits for the exit
 * without collecting it, then reaps under the lock that kill() takes. ChildStdin queues writes for
 * a writer thread started on first use, which writes each request fully and polls on the pipe and
 * the wake pipe when the pipe is full. The destructor raises the wake pipe, joins the thread and
 * fails whatever is left.
 */
#include "capabilities/shell/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace qb {
namespace {

// Takes the SIGPIPE that a failed write left pending on this thread (it is blocked here).
void discard_pending_broken_pipe() {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  const timespec no_wait{0, 0};
  // A zero timeout only takes signals already pending, looping until none remain, so the SIGPIPE
  // does not stay pending on this thread.
  while (::sigtimedwait(&broken_pipe, nullptr, &no_wait) == SIGPIPE) {
  }
}

}  // namespace

Result<child_event::Terminated> ChildProcess::wait() {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so this wait runs without the lock and kill() is not held
  // up while the child runs.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  pid_t collected;
  // The child has already ended, so waitpid returns at once; its id is freed only while kill() is
  // locked out.
  while ((collected = ::waitpid(pid_, &status, 0)) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  reaped_ = true;
  child_event::Terminated terminated;
  if (WIFEXITED(status)) terminated.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) terminated.signal = WTERMSIG(status);
  return terminated;
}

Result<void> ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return ok();
  if (::kill(pid_, SIGKILL) != 0) return fail(os_error_text(errno));
  return ok();
}

bool ChildProcess::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

Result<std::shared_ptr<ChildStdin>> ChildStdin::make(UniqueFd pipe) {
  auto wake = WakePipe::make();
  if (!wake) return fail(wake.error());
  if (auto made = set_nonblocking(pipe.get()); !made) return fail(made.error());
  return std::shared_ptr<ChildStdin>(new ChildStdin(std::move(pipe), std::move(*wake)));
}

ChildStdin::~ChildStdin() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.raise();
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
  // Only reached without a writer thread, or after it has answered everything it took.
  for (auto& request : requests_) request.done(fail(os_error_text(EPIPE)));
}

void ChildStdin::write(std::string bytes, Done done) {
  std::unique_lock lock(mutex_);
  // If the thread cannot start, the request is not queued and `done` receives the error text
  // outside the lock.
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      lock.unlock();
      done(fail(std::string(error.what())));
      return;
    }
  }
  requests_.push_back({std::move(bytes), std::move(done)});
  lock.unlock();
  queued_.notify_one();
}

void ChildStdin::run() {
  // A write to a pipe whose reader is gone raises SIGPIPE in the writing thread; keep it blocked
  // here so that the write fails with EPIPE even if the application has not ignored the signal.
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return closing_ || !requests_.empty(); });
      if (requests_.empty()) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    // closing_ is read again after the request is taken. Once destruction has begun, each
    // remaining request fails with the broken-pipe text instead of being written.
    bool closing;
    {
      std::lock_guard lock(mutex_);
      closing = closing_;
    }
    request.done(closing ? fail(os_error_text(EPIPE)) : write_all(request.bytes));
  }
}

Result<void> ChildStdin::write_all(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(pipe_.get(), bytes.data() + written, bytes.size() - written);
    if (count >= 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EPIPE) discard_pending_broken_pipe();
    if (error != EAGAIN && error != EWOULDBLOCK) return fail(os_error_text(error));
    pollfd fds[2] = {{pipe_.get(), POLLOUT, 0}, {wake_.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
    // The destructor's raise() ends a write waiting on a full pipe, and that write is reported as
    // a broken pipe.
    if (ready > 0 && fds[1].revents != 0) return fail(os_error_text(EPIPE));
  }
  return ok();
}

}  // namespace qb
