#pragma once
// File descriptors of a child's pipes, owned RAII-style, and the system error text the shell
// reports ("<message> (os error N)").
#include <string>
#include <utility>

#include "support/result.hpp"

namespace qb {

// The operating system's message for `error` followed by " (os error N)".
std::string os_error_text(int error);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose two ends are closed on exec.
Result<PipeEnds> make_pipe();

// Switches a descriptor to non-blocking mode.
Result<void> set_nonblocking(int fd);

// Wakes threads that poll on fd() once raise() has been called; stays raised.
class WakePipe {
 public:
  static Result<WakePipe> make();
  void raise() const;
  int fd() const { return ends_.read.get(); }

 private:
  explicit WakePipe(PipeEnds ends) : ends_(std::move(ends)) {}
  PipeEnds ends_;
};

}  // namespace qb
