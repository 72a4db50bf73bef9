/*
 * Wraps POSIX sockets for the websocket client. StopSignal pairs an atomic flag with a
 * non-blocking pipe that poll can watch, so trigger both sets the flag and wakes a waiting
 * finish_connect. connect_tcp tries each resolved address with a non-blocking connect the stop can
 * interrupt. It returns the first connected socket switched back to blocking mode. send_available
 * asks for non-blocking behaviour per call with MSG_DONTWAIT.
 */
#include "capabilities/websocket/socket_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace qb::websocket {

StopSignal::StopSignal() {
  int ends[2];
  // If pipe2 fails, both ends stay invalid, and finish_connect then polls the socket alone and
  // sees a stop only through the flag.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end_ = UniqueFd(ends[0]);
    write_end_ = UniqueFd(ends[1]);
  }
}

void StopSignal::trigger() {
  // exchange lets only the first trigger write, so the pipe holds at most one byte.
  if (triggered_.exchange(true)) return;
  if (write_end_.valid()) {
    char byte = 1;
    ssize_t written;
    do written = ::write(write_end_.get(), &byte, 1);
    while (written < 0 && errno == EINTR);
  }
}

std::string io_error_text(int error) { return "IO error: " + system_error_text(error); }

std::string system_error_text(int error) {
  char buffer[256];
  // GNU strerror_r returns the text (possibly not in `buffer`).
  return ::strerror_r(error, buffer, sizeof buffer);
}

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Waits for a non-blocking connect to finish; returns 0 or the error number.
int finish_connect(int fd, const StopSignal& stop) {
  while (true) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop.wait_fd(), POLLIN, 0}};
    // No timeout: the wait lasts until the socket is writable, the stop pipe is readable, or poll
    // fails.
    int ready = ::poll(fds, stop.wait_fd() >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The flag is checked before the socket, so a stop wins even if the connect finished at the
    // same moment.
    if (stop.triggered()) return ECANCELED;
    if (fds[0].revents) break;
  }
  // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, 0 meaning
  // connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

Result<UniqueFd> connect_tcp(const std::string& host, std::uint16_t port, const StopSignal& stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    if (status == EAI_SYSTEM) return fail("IO error: failed to lookup address information: " + system_error_text(errno));
    return fail("IO error: failed to lookup address information: " + std::string(::gai_strerror(status)));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
  if (!found) return fail("IO error: could not resolve to any address");

  int last_error = 0;
  for (addrinfo* address = found; address; address = address->ai_next) {
    // Checked between addresses, so a stop ends the loop without trying the rest.
    if (stop.triggered()) return fail(io_error_text(ECANCELED));
    UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol));
    if (!socket.valid()) {
      last_error = errno;
      continue;
    }
    int error = 0;
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
      error = errno == EINPROGRESS ? finish_connect(socket.get(), stop) : errno;
    }
    // A cancel ends the whole attempt. Other errors are remembered and the next address is tried.
    if (error == ECANCELED) return fail(io_error_text(ECANCELED));
    if (error != 0) {
      last_error = error;
      continue;
    }
    // Back to blocking mode for send_all and receive_some.
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
      last_error = errno;
      continue;
    }
    return socket;
  }
  return fail(io_error_text(last_error ? last_error : ECONNREFUSED));
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal. A partial send
    // leaves the rest for the next round.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return ok();
}

Result<std::size_t> send_available(int fd, std::string_view bytes) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A full send buffer ends the loop with what was taken so far, possibly 0.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return fail(io_error_text(errno));
    }
    total += static_cast<std::size_t>(sent);
  }
  return total;
}

Result<std::size_t> receive_some(int fd, char* buffer, std::size_t capacity) {
  while (true) {
    // Retries only on EINTR. A return of 0 passes through as the end of stream.
    ssize_t got = ::recv(fd, buffer, capacity, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(io_error_text(errno));
  }
}

}  // namespace qb::websocket
