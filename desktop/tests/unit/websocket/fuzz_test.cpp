// Random input for the hand-written parsers: they must never crash, read out of bounds or
// claim more bytes than they were given. Seeds are fixed so a failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "capabilities/websocket/frame.hpp"
#include "capabilities/websocket/handshake.hpp"
#include "capabilities/websocket/receiver.hpp"
#include "capabilities/websocket/socket_url.hpp"

namespace qb::websocket {
namespace {

// Random bytes drawn mostly from `alphabet`, sometimes from anywhere.
std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t max_size) {
  std::uniform_int_distribution<std::size_t> size(0, max_size);
  // With `coin` drawn from 0 to 9, about one character in ten is any byte from 0 to 255. `pick`
  // needs a non-empty alphabet.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1), any(0, 255), coin(0, 9);
  // The size may be 0, giving empty text.
  std::string out(size(rng), '\0');
  for (char& c : out) c = coin(rng) == 0 ? static_cast<char>(any(rng)) : alphabet[pick(rng)];
  return out;
}

TEST(Fuzz, UrlParserHandlesAnyText) {
  std::mt19937 rng(1);
  for (int i = 0; i < 20000; ++i) {
    std::string text = random_text(rng, "ws:/[]@%?#.:0123456789abc", 40);
    auto url = parse_socket_url(text);
    if (url) EXPECT_FALSE(url->target.empty()) << text;
    else EXPECT_TRUE(url.error().starts_with("HTTP format error: ")) << text;
  }
}

TEST(Fuzz, HandshakeParserHandlesAnyAnswer) {
  std::mt19937 rng(2);
  const std::string base = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  for (int i = 0; i < 20000; ++i) {
    std::string text = base;
    std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
    // An empty draw becomes a space through the appended " ". The three edits may hit the same
    // byte.
    for (int edits = 0; edits < 3; ++edits) text[at(rng)] = random_text(rng, "\r\n: HTP/1.0", 1).append(" ")[0];
    text += random_text(rng, "\r\n: abc", 20);
    auto checked = check_upgrade_response(text, "key");
    // Only a returned count is checked: it must not claim more bytes than the answer holds.
    if (checked && *checked) {
      EXPECT_LE(**checked, text.size());
    }
  }
}

TEST(Fuzz, ReceiverHandlesAnyFrameStream) {
  std::mt19937 rng(3);
  SocketOptions options{std::nullopt, 1 << 16, 1 << 12, false};
  for (int i = 0; i < 20000; ++i) {
    // The length is given because the alphabet holds a NUL byte, which would end a plain C string
    // early.
    std::string stream = random_text(rng, std::string("\x81\x01\x80\x88\x89\x8a\x02\x00\x7e\x7f\x05", 11), 64);
    // A fresh receiver and state per stream, so nothing carries over between iterations.
    Receiver receiver(options);
    SocketState state = SocketState::Active;
    std::string_view rest = stream;
    while (auto header = parse_frame_header(rest)) {
      ASSERT_LE(header->size, rest.size());
      if (!receiver.check_header(*header, state)) break;
      rest.remove_prefix(header->size);
      // A payload cut short by the end of the stream ends the loop, as does a rejected header or
      // frame.
      if (header->length > rest.size()) break;
      auto received = receiver.accept(*header, std::string(rest.substr(0, header->length)), state);
      rest.remove_prefix(header->length);
      if (!received) break;
    }
  }
}

}  // namespace
}  // namespace qb::websocket
