#pragma once
// The records the page and the websocket capability exchange: connection settings, messages in
// either direction and close details, with their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "bridge/api/decode.hpp"
#include "support/json.hpp"

namespace qb::websocket {

using ConnectionId = std::uint32_t;

// Limits of one connection. Empty optionals are unlimited.
struct SocketOptions {
  std::optional<std::uint64_t> max_send_queue;
  std::optional<std::uint64_t> max_message_size;
  std::optional<std::uint64_t> max_frame_size;
  // Only relaxes a rule for frames arriving at a server; kept for completeness.
  bool accept_unmasked_frames = false;

  // What a connection uses when the page gives no options at all.
  static SocketOptions defaults() { return SocketOptions{std::nullopt, 64u << 20, 16u << 20, false}; }
  bool operator==(const SocketOptions&) const = default;
};

struct SocketCloseInfo {
  std::uint16_t code = 0;
  std::string reason;
  bool operator==(const SocketCloseInfo&) const = default;
};

struct TextMessage {
  std::string text;
  bool operator==(const TextMessage&) const = default;
};
struct BinaryMessage {
  std::string bytes;
  bool operator==(const BinaryMessage&) const = default;
};
struct PingMessage {
  std::string bytes;
  bool operator==(const PingMessage&) const = default;
};
struct PongMessage {
  std::string bytes;
  bool operator==(const PongMessage&) const = default;
};
// No close info: a close frame without status code and reason.
struct CloseMessage {
  std::optional<SocketCloseInfo> info;
  bool operator==(const CloseMessage&) const = default;
};

using SocketMessage = std::variant<TextMessage, BinaryMessage, PingMessage, PongMessage, CloseMessage>;

// {"type": "<Tag>", "data": ...} as the page receives it; bytes become arrays of numbers.
Json to_json(const SocketMessage& message);

}  // namespace qb::websocket

namespace qb {

template <>
struct JsonDecoder<websocket::SocketOptions> {
  static Result<websocket::SocketOptions> decode(const Json& value);
};

template <>
struct JsonDecoder<websocket::SocketCloseInfo> {
  static Result<websocket::SocketCloseInfo> decode(const Json& value);
};

template <>
struct JsonDecoder<websocket::SocketMessage> {
  static Result<websocket::SocketMessage> decode(const Json& value);
};

}  // namespace qb
