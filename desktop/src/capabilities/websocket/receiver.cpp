/*
 * Checks incoming frames in two stages and turns accepted payloads into messages for the page.
 * check_header runs before the payload is read. accept then takes the payload, builds automatic
 * Pong and Close answers, and appends data fragments to partial_ until a frame with fin set
 * completes the message. The SocketState passed by reference moves forward here as Close frames
 * arrive and the stream ends.
 */
#include "capabilities/websocket/receiver.hpp"

#include "support/random.hpp"
#include "support/text.hpp"

namespace qb::websocket {
namespace {

constexpr const char* kProtocol = "WebSocket protocol error: ";

std::unexpected<std::string> protocol_error(const std::string& detail) { return fail(kProtocol + detail); }

std::string data_kind(std::uint8_t op) {
  switch (op) {
    case opcode::kContinue: return "CONTINUE";
    case opcode::kText: return "TEXT";
    case opcode::kBinary: return "BINARY";
    default: return "RESERVED_DATA_" + std::to_string(op);
  }
}

}  // namespace

std::string space_limit_text(std::uint64_t size, std::uint64_t limit) {
  return "Space limit exceeded: Message too long: " + std::to_string(size) + " > " + std::to_string(limit);
}

// Accepts 1000–1003, 1007–1014 and 3000–4999, so for example 1005, 1006 and 2000 are refused.
bool is_allowed_close_code(std::uint16_t code) {
  if (code >= 1000 && code <= 1003) return true;
  if (code >= 1007 && code <= 1014) return true;
  return code >= 3000 && code <= 4999;
}

Result<void> Receiver::check_header(const FrameHeader& header, SocketState state) const {
  // The frame limit comes before every other rule, so an oversized frame reports the space limit
  // even when it also breaks a protocol rule.
  if (max_frame_ && header.length > *max_frame_) return fail(space_limit_text(header.length, *max_frame_));
  if (state == SocketState::ClosedByPeer || state == SocketState::CloseAcknowledged)
    return protocol_error("Remote sent after having closed");
  if (header.rsv1 || header.rsv2 || header.rsv3) return protocol_error("Reserved bits are non-zero");
  if (header.masked) return protocol_error("Received a masked frame from server");
  std::uint8_t op = header.opcode;
  // Control frames return before the fragment checks, so a ping arriving between fragments neither
  // needs nor disturbs partial_opcode_.
  if (opcode::is_control(op)) {
    if (!header.fin) return protocol_error("Fragmented control frame");
    if (header.length > kMaxControlPayload)
      return protocol_error("Control frame too big (payload must be 125 bytes or less)");
    if (op != opcode::kClose && op != opcode::kPing && op != opcode::kPong)
      return protocol_error("Unknown control frame type: " + std::to_string(op));
    return ok();
  }
  if (op == opcode::kContinue) {
    if (!partial_opcode_) return protocol_error("Continue frame but nothing to continue");
  } else if (partial_opcode_) {
    return protocol_error("While waiting for more fragments received: " + data_kind(op));
  } else if (op != opcode::kText && op != opcode::kBinary) {
    return protocol_error("Unknown data frame type: " + std::to_string(op));
  }
  // The message limit is checked here too, so an oversized frame is never read into memory.
  std::uint64_t so_far = op == opcode::kContinue ? partial_.size() : 0;
  // Subtracting instead of adding keeps the 64-bit sum from overflowing. E.g. limit 100, 60 bytes
  // assembled, a 50-byte continuation: 50 > 40, so it fails with "110 > 100".
  if (max_message_ && (so_far > *max_message_ || header.length > *max_message_ - so_far))
    return fail(space_limit_text(so_far + header.length, *max_message_));
  return ok();
}

Result<Received> Receiver::accept(const FrameHeader& header, std::string payload, SocketState& state) {
  std::uint8_t op = header.opcode;
  if (op == opcode::kClose) return accept_close(std::move(payload), state);
  if (op == opcode::kPing) {
    Received received;
    // A ping is answered only while Active, but it reaches the page in every state. The reply is
    // encoded from payload before payload is moved into the message.
    if (state == SocketState::Active) received.reply = encode_client_frame(opcode::kPong, payload, random_u32());
    received.message = PingMessage{std::move(payload)};
    return received;
  }
  if (op == opcode::kPong) return Received{PongMessage{std::move(payload)}, std::nullopt};

  if (op == opcode::kContinue) {
    partial_ += payload;
  } else {
    partial_opcode_ = op;
    partial_ = std::move(payload);
  }
  if (!header.fin) return Received{};
  std::uint8_t kind = *partial_opcode_;
  partial_opcode_.reset();
  std::string data = std::move(partial_);
  partial_.clear();
  if (kind == opcode::kText) {
    // The text is checked only once the message is whole, so a character split across two
    // fragments is not refused.
    if (!is_valid_utf8(data)) return fail("UTF-8 encoding error");
    return Received{TextMessage{std::move(data)}, std::nullopt};
  }
  return Received{BinaryMessage{std::move(data)}, std::nullopt};
}

Result<Received> Receiver::accept_close(std::string payload, SocketState& state) {
  std::optional<SocketCloseInfo> info;
  // A one-byte payload cannot hold the two-byte code. An empty payload is allowed and gives a
  // Close with no info.
  if (payload.size() == 1) return protocol_error("Invalid close sequence");
  if (payload.size() >= 2) {
    std::uint16_t code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                    static_cast<std::uint8_t>(payload[1]));
    std::string reason = payload.substr(2);
    if (!is_valid_utf8(reason)) return fail("UTF-8 encoding error");
    info = SocketCloseInfo{code, std::move(reason)};
  }
  Received received;
  switch (state) {
    case SocketState::Active:
      state = SocketState::ClosedByPeer;
      // A code the peer may not send is replaced by 1002 both in the echoed Close and in the
      // message for the page. An empty Close is echoed empty.
      if (info && !is_allowed_close_code(info->code)) info = SocketCloseInfo{1002, "Protocol violation"};
      received.reply = encode_client_frame(opcode::kClose, close_payload(info), random_u32());
      received.message = CloseMessage{std::move(info)};
      break;
    case SocketState::ClosedByUs:
      // The answer to our own Close.
      state = SocketState::CloseAcknowledged;
      received.message = CloseMessage{std::move(info)};
      break;
    default:
      break;  // already closed: nothing more to say
  }
  return received;
}

// The state before the call decides the result. Only an end after ClosedByPeer or
// CloseAcknowledged is normal; ending while Active or ClosedByUs reports a reset.
std::optional<std::string> Receiver::end_of_stream(SocketState& state) {
  SocketState before = state;
  state = SocketState::Terminated;
  if (before == SocketState::ClosedByPeer || before == SocketState::CloseAcknowledged) return std::nullopt;
  return std::string(kProtocol) + "Connection reset without closing handshake";
}

}  // namespace qb::websocket
