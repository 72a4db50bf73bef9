#pragma once
// Plain TCP for the websocket client: name resolution, an interruptible connect, and blocking
// reads and writes that report failures as page texts ("IO error: ...").
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace qb::websocket {

// A one-way switch that wakes every connect in progress when the application stops.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void trigger();
  bool triggered() const { return triggered_.load(); }
  // Readable once triggered.
  int wait_fd() const { return read_end_.get(); }

 private:
  std::atomic<bool> triggered_{false};
  UniqueFd read_end_, write_end_;
};

// The system's text for an error number, and the page text "IO error: " followed by it.
std::string system_error_text(int error);
std::string io_error_text(int error);

// Resolves `host` and connects to the first address that accepts, as a blocking socket.
// Fails with "IO error: ..." texts; a triggered stop signal ends the attempt.
Result<UniqueFd> connect_tcp(const std::string& host, std::uint16_t port, const StopSignal& stop);

// Writes everything, or fails with the "IO error: ..." text.
Result<void> send_all(int fd, std::string_view bytes);

// Writes as much as the socket takes without blocking: the byte count (possibly 0), or the
// "IO error: ..." text.
Result<std::size_t> send_available(int fd, std::string_view bytes);

// Reads what is available (blocking until something is): the byte count, 0 at end of stream,
// or the "IO error: ..." text.
Result<std::size_t> receive_some(int fd, char* buffer, std::size_t capacity);

}  // namespace qb::websocket
