// Bytes arriving from a WebSocket peer after the handshake: frame headers parsed, checked and
// their payloads accepted in order, as the connection's reader does. The first two bytes pick
// the limits and the state the stream arrives in.
#include <cstdlib>

#include "capabilities/websocket/frame.hpp"
#include "capabilities/websocket/receiver.hpp"
#include "fuzz_input.hpp"

namespace ws = qb::websocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ws::SocketOptions options = ws::SocketOptions::defaults();
  if (data[0] & 1) options.max_message_size = data[0] >> 1;
  if (data[0] & 2) options.max_frame_size = std::nullopt;
  if (data[0] & 4) options.max_message_size = std::nullopt;
  if (data[1] & 1) options.max_frame_size = data[1];
  auto state = static_cast<ws::SocketState>((data[1] >> 1) % 5);

  ws::Receiver receiver(options);
  std::string_view rest = qb::fuzz::as_text(data + 2, size - 2);
  while (auto header = ws::parse_frame_header(rest)) {
    if (header->size == 0 || header->size > rest.size()) std::abort();
    if (!receiver.check_header(*header, state)) return 0;
    rest.remove_prefix(header->size);
    if (header->length > rest.size()) break;
    std::string payload(rest.substr(0, header->length));
    rest.remove_prefix(header->length);
    if (header->masked) ws::apply_mask(payload.data(), payload.size(), header->mask);
    auto received = receiver.accept(*header, std::move(payload), state);
    if (!received) return 0;
    if (received->message) (void)ws::to_json(*received->message);
    if (received->reply && !ws::parse_frame_header(*received->reply)) std::abort();
  }
  (void)ws::Receiver::end_of_stream(state);
  return 0;
}
