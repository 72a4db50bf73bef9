/*
 * Reads a child's output pipe in 8192-byte chunks and splits it into lines. held() serves leftover
 * buffered bytes before reading again, and blocks in poll on the pipe and the optional cancel
 * descriptor when no data is ready. read_output_line keeps taking and consuming held bytes until
 * it finds a terminator or the stream ends, so a final partial line is still returned.
 */
#include "capabilities/shell/child_output.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace qb {

OutputReader::OutputReader(UniqueFd pipe, int cancel_fd) : pipe_(std::move(pipe)), cancel_fd_(cancel_fd) {
  // Without non-blocking mode reads still work; they just cannot be cancelled.
  (void)set_nonblocking(pipe_.get());
}

Result<std::string_view> OutputReader::held() {
  if (begin_ < end_) return std::string_view(buffer_.data() + begin_, end_ - begin_);
  while (!ended_) {
    ssize_t count = ::read(pipe_.get(), buffer_.data(), buffer_.size());
    if (count > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(count);
      return std::string_view(buffer_.data(), end_);
    }
    if (count == 0) {
      ended_ = true;
      break;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return fail(os_error_text(error));
    pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
    int ready = ::poll(fds, cancel_fd_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
    // A readable cancel descriptor ends the stream even if the pipe still holds data, and every
    // later call returns empty.
    if (ready > 0 && cancel_fd_ >= 0 && fds[1].revents != 0) ended_ = true;
  }
  return std::string_view();
}

Result<std::size_t> read_output_line(OutputReader& reader, std::string& line) {
  std::size_t consumed = 0;
  for (;;) {
    auto held = reader.held();
    if (!held) return fail(held.error());
    if (held->empty()) break;
    auto stop = held->find('\n');
    // Held "ab\ncd" gives line "ab" with 3 bytes consumed and "cd" left held. Held "x\ry" has no
    // line feed, so the line is "x\r" with 2 consumed.
    if (stop == std::string_view::npos) stop = held->find('\r');
    if (stop != std::string_view::npos) {
      line.append(held->substr(0, stop + 1));
      reader.consume(stop + 1);
      consumed += stop + 1;
      break;
    }
    line.append(*held);
    reader.consume(held->size());
    consumed += held->size();
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return consumed;
}

}  // namespace qb
