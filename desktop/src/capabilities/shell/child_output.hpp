#pragma once
// Line reading from a child's output pipe.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "capabilities/shell/child_fd.hpp"
#include "support/result.hpp"

namespace qb {

// A buffered reader over one output pipe (8192 bytes at a time). The pipe is switched to
// non-blocking mode so that a raised wake pipe can end a read that would wait forever (a
// descendant of the child may hold the pipe open after the child has ended).
class OutputReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // `cancel_fd` is polled along with the pipe; -1 for none.
  OutputReader(UniqueFd pipe, int cancel_fd);

  // The bytes currently held, filling the buffer from the pipe first when it is empty. Empty at
  // the end of the stream (and once cancelled). An interrupted read is repeated.
  Result<std::string_view> held();
  void consume(std::size_t count) { begin_ += count; }

  // Ends the stream: closes the pipe.
  void close() { pipe_.reset(); }

 private:
  UniqueFd pipe_;
  int cancel_fd_;
  bool ended_ = false;
  std::array<char, kBufferSize> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Appends the next line to `line` and returns the number of bytes consumed, terminators
// included (0 only at the end of the stream). A line ends after the first line feed among the
// bytes held at that moment or, when they hold none, after the first carriage return; one final
// line feed is removed from `line`, a carriage return is kept. On a read error the bytes appended
// so far stay in `line`.
Result<std::size_t> read_output_line(OutputReader& reader, std::string& line);

}  // namespace qb
