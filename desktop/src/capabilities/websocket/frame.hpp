#pragma once
// RFC 6455 frame headers and the encoding of the frames a client sends.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capabilities/websocket/socket_message.hpp"

namespace qb::websocket {

namespace opcode {
inline constexpr std::uint8_t kContinue = 0x0;
inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;
inline bool is_control(std::uint8_t op) { return op >= 0x8; }
}  // namespace opcode

inline constexpr std::size_t kMaxControlPayload = 125;

struct FrameHeader {
  bool fin = true;
  bool rsv1 = false, rsv2 = false, rsv3 = false;
  std::uint8_t opcode = 0;
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  std::uint64_t length = 0;
  std::size_t size = 0;  // bytes the header itself took
};

// The header at the start of `bytes`, or nullopt while it is incomplete.
std::optional<FrameHeader> parse_frame_header(std::string_view bytes);

// A final, masked frame as a client must send it.
std::string encode_client_frame(std::uint8_t op, std::string_view payload, std::uint32_t mask_key);

// XORs `data` with the 4-byte key, starting at key position 0.
void apply_mask(char* data, std::size_t size, std::array<std::uint8_t, 4> key);

// Close frame payload: nothing, or the code in network order followed by the reason.
std::string close_payload(const std::optional<SocketCloseInfo>& info);

struct OutgoingFrame {
  std::uint8_t op;
  std::string payload;
};
OutgoingFrame to_frame(SocketMessage message);

}  // namespace qb::websocket
