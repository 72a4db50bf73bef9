#pragma once
// The receiving half of the protocol: checks each incoming frame against the rules and limits,
// joins fragments into messages and decides the automatic answers to ping and close.
#include <cstdint>
#include <optional>
#include <string>

#include "capabilities/websocket/frame.hpp"
#include "capabilities/websocket/socket_message.hpp"
#include "support/result.hpp"

namespace qb::websocket {

// Where the closing handshake stands; shared by the reader and the writer of a connection.
enum class SocketState {
  Active,             // open both ways
  ClosedByUs,         // our Close is sent or queued; waiting for the peer's
  ClosedByPeer,       // the peer's Close arrived and is being answered
  CloseAcknowledged,  // both Close frames exchanged
  Terminated,         // the connection has ended
};

struct Received {
  std::optional<SocketMessage> message;  // a complete message for the page
  std::optional<std::string> reply;      // an encoded frame to send automatically
};

class Receiver {
 public:
  explicit Receiver(const SocketOptions& options) : max_message_(options.max_message_size), max_frame_(options.max_frame_size) {}

  // Everything that can be judged from the header, in the order the rules are applied, so that a
  // frame that breaks a rule or a limit is refused before its payload is read.
  Result<void> check_header(const FrameHeader& header, SocketState state) const;

  // Takes the unmasked payload of a frame that passed check_header; `state` is updated when a
  // Close arrives.
  Result<Received> accept(const FrameHeader& header, std::string payload, SocketState& state);

  // The text for a stream that ended while in `state` (nullopt: a normal end after the closing
  // handshake). `state` becomes Terminated.
  static std::optional<std::string> end_of_stream(SocketState& state);

 private:
  Result<Received> accept_close(std::string payload, SocketState& state);

  std::optional<std::uint64_t> max_message_;
  std::optional<std::uint64_t> max_frame_;
  // The message being assembled from fragments.
  std::optional<std::uint8_t> partial_opcode_;
  std::string partial_;
};

// Close codes a peer may put on the wire (others are answered as a protocol violation).
bool is_allowed_close_code(std::uint16_t code);

std::string space_limit_text(std::uint64_t size, std::uint64_t limit);

}  // namespace qb::websocket
