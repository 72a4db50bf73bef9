/*
 * Closes any held descriptor, if non-negative, before adopting the new one.
 */
#include "support/unique_fd.hpp"

#include <unistd.h>

namespace qb {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace qb
