/*
 * Reads frame headers and builds the frames a client sends. parse_frame_header only decodes fields
 * and reports how many bytes the header took; it does not check reserved bits, opcodes or lengths.
 * encode_client_frame always sets FIN and masks the payload with the given key. to_frame maps each
 * SocketMessage alternative to an opcode and a payload, ready for encoding.
 */
#include "capabilities/websocket/frame.hpp"

#include <cstring>

namespace qb::websocket {

std::optional<FrameHeader> parse_frame_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  FrameHeader header;
  header.fin = byte(0) & 0x80;
  header.rsv1 = byte(0) & 0x40;
  header.rsv2 = byte(0) & 0x20;
  header.rsv3 = byte(0) & 0x10;
  header.opcode = byte(0) & 0x0F;
  header.masked = byte(1) & 0x80;
  std::uint8_t length = byte(1) & 0x7F;
  // Length 126 means a 16-bit big-endian length follows, and 127 means a 64-bit one. For example,
  // bytes 81 7E 01 00 give an unmasked final text frame of 256 bytes, with a header size of 4.
  std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  std::size_t size = 2 + extra + (header.masked ? 4 : 0);
  // Incomplete: the caller reads more bytes and parses again from the same start.
  if (bytes.size() < size) return std::nullopt;
  if (extra == 0) {
    header.length = length;
  } else {
    for (std::size_t i = 0; i < extra; ++i) header.length = (header.length << 8) | byte(2 + i);
  }
  if (header.masked)
    for (std::size_t i = 0; i < 4; ++i) header.mask[i] = byte(2 + extra + i);
  header.size = size;
  return header;
}

void apply_mask(char* data, std::size_t size, std::array<std::uint8_t, 4> key) {
  std::uint64_t wide;
  std::uint8_t pattern[8];
  // The key is repeated into 8 bytes so that the loop can XOR eight bytes at a time. Each 8-byte
  // step starts at a multiple of 4, so the key position still lines up, and the tail bytes use i %
  // 4 directly.
  for (int i = 0; i < 8; ++i) pattern[i] = key[i % 4];
  std::memcpy(&wide, pattern, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= wide;
    std::memcpy(data + i, &chunk, 8);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ key[i % 4]);
}

std::string encode_client_frame(std::uint8_t op, std::string_view payload, std::uint32_t mask_key) {
  std::string frame;
  // 14 is the largest header: 2 bytes, an 8-byte length and the 4-byte key.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | op));
  // Every length byte has 0x80 set, marking the frame as masked. For example, a 300-byte payload
  // writes 126, then 0x01 0x2C.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (i * 8)) & 0xFF));
  }
  // The key bytes are taken most significant first, and the same array goes on the wire and masks
  // the payload.
  std::array<std::uint8_t, 4> key{static_cast<std::uint8_t>(mask_key >> 24), static_cast<std::uint8_t>(mask_key >> 16),
                                  static_cast<std::uint8_t>(mask_key >> 8), static_cast<std::uint8_t>(mask_key)};
  frame.append(reinterpret_cast<const char*>(key.data()), key.size());
  std::size_t start = frame.size();
  frame.append(payload);
  apply_mask(frame.data() + start, payload.size(), key);
  return frame;
}

std::string close_payload(const std::optional<SocketCloseInfo>& info) {
  if (!info) return {};
  std::string payload;
  payload.push_back(static_cast<char>(info->code >> 8));
  payload.push_back(static_cast<char>(info->code & 0xFF));
  payload += info->reason;
  return payload;
}

OutgoingFrame to_frame(SocketMessage message) {
  struct Visitor {
    OutgoingFrame operator()(TextMessage& m) const { return {opcode::kText, std::move(m.text)}; }
    OutgoingFrame operator()(BinaryMessage& m) const { return {opcode::kBinary, std::move(m.bytes)}; }
    OutgoingFrame operator()(PingMessage& m) const { return {opcode::kPing, std::move(m.bytes)}; }
    OutgoingFrame operator()(PongMessage& m) const { return {opcode::kPong, std::move(m.bytes)}; }
    // Close is the only alternative whose payload is built rather than moved.
    OutgoingFrame operator()(CloseMessage& m) const { return {opcode::kClose, close_payload(m.info)}; }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace qb::websocket
