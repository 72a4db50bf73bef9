#pragma once
// File descriptors of a child's pipes, owned RAII-style, and the system error text the shell
// reports ("<message> (os error N)").
#include <string>
#include <utility>

#include "support/os_error.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace qb {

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
