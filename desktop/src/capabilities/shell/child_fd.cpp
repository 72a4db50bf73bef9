/*
 * Creates close-on-exec pipes and switches descriptors to non-blocking mode. It also builds
 * WakePipe, whose raised state is a byte written into its own pipe, so pollers of its read end
 * wake.
 */
#include "capabilities/shell/child_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

Result<PipeEnds> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return ok();
}

Result<WakePipe> WakePipe::make() {
  auto ends = make_pipe();
  if (!ends) return fail(ends.error());
  // Only the write end is non-blocking, so raise() cannot block once the pipe is full.
  if (auto made = set_nonblocking(ends->write.get()); !made) return fail(made.error());
  return WakePipe(std::move(*ends));
}

void WakePipe::raise() const {
  const char byte = 1;
  // A full pipe already wakes every poller, so a failed write changes nothing.
  [[maybe_unused]] auto written = ::write(ends_.write.get(), &byte, 1);
}

}  // namespace qb
