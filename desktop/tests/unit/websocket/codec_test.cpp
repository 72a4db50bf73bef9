// Table tests of the pieces below the sockets: URL checks, the handshake answer, frames, the
// receiving rules and the JSON forms of messages and options.
#include <gtest/gtest.h>

#include "capabilities/websocket/frame.hpp"
#include "capabilities/websocket/handshake.hpp"
#include "capabilities/websocket/receiver.hpp"
#include "capabilities/websocket/socket_message.hpp"
#include "capabilities/websocket/socket_url.hpp"

namespace qb::websocket {
namespace {

// Each row gives a URL and the pieces the upgrade request is built from. The rows show userinfo
// dropped, the fragment cut from the target, IPv6 brackets kept only in the Host header, and the
// scheme kept in its own case. An empty port keeps its colon in the Host header while port stays
// empty.
TEST(SocketUrl, SplitsWhatTheRequestNeeds) {
  struct Case {
    std::string text, scheme, host, host_header, target;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      {"ws://example.com", "ws", "example.com", "example.com", "/", std::nullopt},
      {"ws://example.com:9001/chat?room=1#frag", "ws", "example.com", "example.com:9001", "/chat?room=1", 9001},
      {"ws://user:pw@[::1]:80/a", "ws", "::1", "[::1]:80", "/a", 80},
      {"ws://host:/x", "ws", "host", "host:", "/x", std::nullopt},
      {"WSS://Host/", "WSS", "Host", "Host", "/", std::nullopt},
      {"ws://h/{\"json\":1}", "ws", "h", "h", "/{\"json\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_socket_url(c.text);
    // A failing row prints the parser's own reason, so the trace shows why it refused the URL.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->host_header, c.host_header);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->port, c.port);
    // Every row has a scheme followed by "//", so each one is expected to carry an authority.
    EXPECT_TRUE(url->has_authority);
  }
}

// Each row pairs an input with the reason the parser must give. The "HTTP format error: " prefix
// is added to every reason, so the table holds only the text after it.
TEST(SocketUrl, RefusesWhatIsNotAUri) {
  // The rows cover limits on the whole input and on the scheme, and characters barred anywhere in
  // the URI. Authority shapes include two ports, an empty host after userinfo, a percent escape in
  // the host, and an unclosed bracket or text after the brackets. Ports above 65535 or containing
  // a letter are refused, as are a missing host and a single slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty string"},
      {std::string(70000, 'a'), "uri too long"},
      {std::string(65, 'a') + "://host/", "scheme too long"},
      {"ws://ho st/", "invalid uri character"},
      {"ws://host/pa th", "invalid uri character"},
      {"ws://host/?q<", "invalid uri character"},
      {"ws://host:1:2/", "invalid authority"},
      {"ws://user@/", "invalid authority"},
      {"ws://ho%41st/", "invalid authority"},
      {"ws://[::1/", "invalid authority"},
      {"ws://[::1]x/", "invalid authority"},
      {"ws://host:65536/", "invalid port"},
      {"ws://host:8o/", "invalid port"},
      {"ws:///path", "invalid format"},
      {"ws:/host", "invalid format"},
  };
  for (const auto& [text, reason] : cases) {
    // The 70000-character input would flood the failure output, so the trace keeps only its first
    // 80 characters.
    SCOPED_TRACE(text.substr(0, 80));
    auto url = parse_socket_url(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "HTTP format error: " + reason);
  }
}

TEST(SocketUrl, PathsAndBareAuthoritiesHaveNoSchemeToConnectWith) {
  auto path = parse_socket_url("/only/path");
  ASSERT_TRUE(path);
  EXPECT_FALSE(path->has_authority);
  auto bare = parse_socket_url("localhost:8080");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->scheme.empty());
  EXPECT_EQ(bare->port, 8080);
}

// The fixed key and answer are a known pair, so the hash-and-encode step is checked against a
// value computed elsewhere. A client key is 24 base64 characters, and two calls must give
// different keys.
TEST(Handshake, AcceptKeyMatchesTheProtocolExample) {
  EXPECT_EQ(accept_key_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(random_client_key().size(), 24u);
  EXPECT_NE(random_client_key(), random_client_key());
}

// The user name reaches neither the target nor the Host header, and the query stays in the target.
// The whole string is compared, so header order and CRLF line ends are fixed exactly.
TEST(Handshake, RequestCarriesTheUpgradeHeaders) {
  auto url = parse_socket_url("ws://user@example.com:81/chat?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(build_upgrade_request(*url, "KEY"),
            "GET /chat?x=1 HTTP/1.1\r\nHost: example.com:81\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY\r\n\r\n");
}

// check_upgrade_response returns an error, an empty optional while the head is incomplete, or the
// byte length of the head. "FRAMES" is appended to every response, so accepted rows prove that
// bytes after the blank line are left for the frame reader.
TEST(Handshake, ChecksTheAnswer) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // The Upgrade value is matched without regard to case ("WebSocket"), and Connection is read as a
  // comma list, so "keep-alive, Upgrade" passes.
  const std::string good_headers =
      "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  struct Case {
    std::string response;
    std::string expected;  // empty: accepted
  };
  // Accepted heads include bare LF line ends and a status line with no reason. Status errors use
  // the standard reason phrase, not the peer's, so 404 "Whatever" becomes "Not Found" and an
  // unlisted code gets a placeholder. HTTP/1.0 is a version-too-low error, while 2.0 does not
  // parse at all.
  const std::vector<Case> cases = {
      {"HTTP/1.1 101 Switching Protocols\r\n" + good_headers + "\r\n", ""},
      {"HTTP/1.1 101\n" + good_headers + "\n", ""},
      {"HTTP/1.1 404 Whatever\r\n\r\n", "HTTP error: 404 Not Found"},
      {"HTTP/1.1 599 Odd\r\n\r\n", "HTTP error: 599 <unknown status code>"},
      {"HTTP/1.0 101 Switching Protocols\r\n" + good_headers + "\r\n",
       "WebSocket protocol error: HTTP version must be 1.1 or higher"},
      {"HTTP/2.0 101 OK\r\n\r\n", "WebSocket protocol error: HTTP response parse error: invalid HTTP version"},
      {"HTTP/1.1 1x1 OK\r\n\r\n", "WebSocket protocol error: HTTP response parse error: invalid response status"},
      {"HTTP/1.1 101 OK\r\nBad Name: x\r\n\r\n", "WebSocket protocol error: HTTP response parse error: invalid header name"},
      {"HTTP/1.1 101 OK\r\nName: a\x01b\r\n\r\n", "WebSocket protocol error: HTTP response parse error: invalid header value"},
      {"HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       "WebSocket protocol error: No \"Upgrade: websocket\" header"},
      {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       "WebSocket protocol error: No \"Connection: upgrade\" header"},
      {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n",
       "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    auto checked = check_upgrade_response(c.response + "FRAMES", key);
    if (c.expected.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      ASSERT_TRUE(*checked);
      // The count stops at the end of the blank line, so it equals the head's own length and
      // excludes "FRAMES".
      EXPECT_EQ(**checked, c.response.size());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
}

// Every prefix of a head that lacks its closing blank line, from the empty string up, must answer
// "not yet" rather than an error. The key "k" is never checked because the head never completes.
TEST(Handshake, WaitsForTheWholeHeadButNotForever) {
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
  for (std::size_t cut = 0; cut <= head.size(); ++cut) {
    auto checked = check_upgrade_response(head.substr(0, cut), "k");
    ASSERT_TRUE(checked) << cut << ": " << checked.error();
    EXPECT_FALSE(*checked);
  }
  // A header value longer than kMaxHandshakeResponse with no line end must fail instead of waiting
  // for more bytes.
  std::string endless = "HTTP/1.1 101 OK\r\nX: " + std::string(kMaxHandshakeResponse, 'a');
  auto checked = check_upgrade_response(endless, "k");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("Space limit exceeded: Message too long: ")) << checked.error();

  std::string many = "HTTP/1.1 101 OK\r\n";
  // The loop runs from 0 to kMaxResponseHeaders inclusive, adding one header past the limit.
  for (std::size_t i = 0; i <= kMaxResponseHeaders; ++i) many += "X: y\r\n";
  EXPECT_EQ(check_upgrade_response(many + "\r\n", "k").error(), "Space limit exceeded: Too many headers");
}

TEST(Frame, ClientFramesAreMaskedAndParseBack) {
  // The sizes sit on both sides of the points where the length field widens (125/126 and
  // 65535/65536), so each length form is written and read back.
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u, 100000u}) {
    SCOPED_TRACE(size);
    std::string payload(size, 'p');
    // The mask is fixed so the frame is reproducible. Unmasking with the mask read back from the
    // header checks both the header field and the XOR.
    std::string frame = encode_client_frame(opcode::kBinary, payload, 0x01020304);
    auto header = parse_frame_header(frame);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->fin);
    EXPECT_TRUE(header->masked);
    EXPECT_EQ(header->opcode, opcode::kBinary);
    EXPECT_EQ(header->length, size);
    EXPECT_EQ(frame.size(), header->size + size);
    std::string body = frame.substr(header->size);
    apply_mask(body.data(), body.size(), header->mask);
    EXPECT_EQ(body, payload);
    // At each length form, a header cut by one byte must give no header at all.
    EXPECT_FALSE(parse_frame_header(std::string_view(frame).substr(0, header->size - 1)));
  }
}

// A server frame (unmasked) with the given first byte and payload.
std::string server_frame(std::uint8_t first, const std::string& payload) {
  // The first byte holds the FIN bit (0x80), the reserved bits and the opcode exactly as given.
  // The second byte is the length with the mask bit clear, so this helper only builds frames with
  // payloads of at most 125 bytes.
  std::string frame(1, static_cast<char>(first));
  frame.push_back(static_cast<char>(payload.size()));
  return frame + payload;
}

struct Step {
  std::string frame;
  std::string expected;  // JSON of the message, "" for none, or the error text
};

// Runs frames through a receiver the way the reader does.
std::vector<std::string> receive_all(const SocketOptions& options, const std::vector<std::string>& frames,
                                     SocketState& state, std::vector<std::string>* replies = nullptr) {
  // One receiver serves all the frames, so fragment assembly carries from frame to frame. The
  // state belongs to the caller, so tests can set it first and read it afterwards.
  Receiver receiver(options);
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    // Each string is taken to hold one whole frame. A header that does not parse records
    // "<incomplete>", and the run moves on.
    auto header = parse_frame_header(frame);
    if (!header) {
      out.push_back("<incomplete>");
      continue;
    }
    // The header is checked before the payload is handed over, as a reader must do before reading
    // payload bytes. The first error ends the run, just as a connection stops at its first
    // protocol error.
    if (auto checked = receiver.check_header(*header, state); !checked) {
      out.push_back(checked.error());
      break;
    }
    auto received = receiver.accept(*header, frame.substr(header->size), state);
    if (!received) {
      out.push_back(received.error());
      break;
    }
    // An empty string marks a frame that produced no message yet, such as a fragment waiting for
    // its final frame.
    out.push_back(received->message ? to_json(*received->message).dump() : "");
    // Replies are the frames the receiver wants written back, such as a Pong or the answering
    // Close.
    if (replies && received->reply) replies->push_back(*received->reply);
  }
  return out;
}

TEST(Receiver, AppliesTheRulesInOrder) {
  struct Case {
    std::vector<std::string> frames;
    std::vector<std::string> expected;
  };
  // Two zero bytes form close code 0, which is reported as 1002 "Protocol violation", like the
  // 1005 row.
  const std::string nul("\0", 1);
  // In server_frame's first byte, 0x01 starts a text message without FIN and 0x80 ends it as a
  // continuation. A Ping between fragments is delivered at once without disturbing the pending
  // message. The bytes 0x03 0xE8 read as close code 1000 (3 × 256 + 232), and 0x03 0xED gives
  // 1005, reported as 1002. A one-byte close payload is invalid, and text and close reasons must
  // be valid UTF-8.
  const std::vector<Case> cases = {
      {{server_frame(0x81, "hi")}, {R"({"type":"Text","data":"hi"})"}},
      {{server_frame(0x01, "he"), server_frame(0x80, "llo")}, {"", R"({"type":"Text","data":"hello"})"}},
      {{server_frame(0x02, "a"), server_frame(0x89, "p"), server_frame(0x80, "b")},
       {"", R"({"type":"Ping","data":[112]})", R"({"type":"Binary","data":[97,98]})"}},
      {{server_frame(0x8A, "")}, {R"({"type":"Pong","data":[]})"}},
      {{server_frame(0x88, "")}, {R"({"type":"Close","data":null})"}},
      {{server_frame(0x88, "\x03\xe8" "bye")}, {R"({"type":"Close","data":{"code":1000,"reason":"bye"}})"}},
      {{server_frame(0x88, std::string("\x03\xed", 2))}, {R"({"type":"Close","data":{"code":1002,"reason":"Protocol violation"}})"}},
      {{server_frame(0x88, "x")}, {"WebSocket protocol error: Invalid close sequence"}},
      {{server_frame(0x88, "\x03\xe8\xff")}, {"UTF-8 encoding error"}},
      {{server_frame(0x81, "\xc3")}, {"UTF-8 encoding error"}},
      {{server_frame(0xC1, "x")}, {"WebSocket protocol error: Reserved bits are non-zero"}},
      {{server_frame(0x09, "x")}, {"WebSocket protocol error: Fragmented control frame"}},
      {{server_frame(0x8B, "x")}, {"WebSocket protocol error: Unknown control frame type: 11"}},
      {{server_frame(0x87, "x")}, {"WebSocket protocol error: Unknown data frame type: 7"}},
      {{server_frame(0x80, "x")}, {"WebSocket protocol error: Continue frame but nothing to continue"}},
      {{server_frame(0x01, "a"), server_frame(0x82, "b")},
       {"", "WebSocket protocol error: While waiting for more fragments received: BINARY"}},
      {{server_frame(0x01, "a"), server_frame(0x83, "b")},
       {"", "WebSocket protocol error: While waiting for more fragments received: RESERVED_DATA_3"}},
      {{server_frame(0x88, nul + nul), server_frame(0x81, "late")},
       {R"({"type":"Close","data":{"code":1002,"reason":"Protocol violation"}})",
        "WebSocket protocol error: Remote sent after having closed"}},
  };
  for (const Case& c : cases) {
    // The last expected entry names each row in failure output.
    SCOPED_TRACE(c.expected.back());
    // Each row starts from a fresh Active state.
    SocketState state = SocketState::Active;
    EXPECT_EQ(receive_all(SocketOptions::defaults(), c.frames, state), c.expected);
  }
}

TEST(Receiver, MaskedServerFramesAreRefused) {
  // A client frame carries a mask, which a frame from the server must not have.
  std::string frame = encode_client_frame(opcode::kText, "hi", 7);
  SocketState state = SocketState::Active;
  EXPECT_EQ(receive_all(SocketOptions::defaults(), {frame}, state),
            std::vector<std::string>{"WebSocket protocol error: Received a masked frame from server"});
}

TEST(Receiver, LimitsCountFramesAndWholeMessages) {
  // The fields are, in order, the send-queue limit, the whole-message limit and the per-frame
  // limit, as the aggregate comparisons in SocketOptionsJson show. Here there is no queue limit, a
  // message may total 5 bytes and a frame 3.
  SocketOptions options{std::nullopt, 5, 3, false};
  struct Case {
    std::vector<std::string> frames;
    std::string last;
  };
  // Row one breaks the frame limit (4 > 3). Row two passes each frame (3, 2, 1), but its total of
  // 6 exceeds 5 at the last frame. Row three totals exactly 5 and is delivered, so both limits are
  // inclusive.
  const std::vector<Case> cases = {
      {{server_frame(0x81, "abcd")}, "Space limit exceeded: Message too long: 4 > 3"},
      {{server_frame(0x01, "abc"), server_frame(0x00, "de"), server_frame(0x80, "f")},
       "Space limit exceeded: Message too long: 6 > 5"},
      {{server_frame(0x01, "abc"), server_frame(0x80, "de")}, R"({"type":"Text","data":"abcde"})"},
  };
  for (const Case& c : cases) {
    SocketState state = SocketState::Active;
    EXPECT_EQ(receive_all(options, c.frames, state).back(), c.last);
  }
  // A header that claims far more than the limit is refused before any payload is read.
  std::string huge = {static_cast<char>(0x82), static_cast<char>(127), 0, 0, 0, 1, 0, 0, 0, 0};
  // The huge header is 0x82 (a final binary frame), then length marker 127, meaning eight length
  // bytes follow. Those bytes read big-endian as 4294967296, which the defaults measure against
  // the 16777216 frame limit; no payload follows at all.
  SocketState state = SocketState::Active;
  EXPECT_EQ(receive_all(SocketOptions::defaults(), {huge}, state).back(),
            "Space limit exceeded: Message too long: 4294967296 > 16777216");
}

TEST(Receiver, AnswersPingsAndClosesOnlyWhileOpen) {
  // While Active, a Ping is answered with a Pong carrying the same payload and a Close with a
  // Close. The peer's Close moves the state to ClosedByPeer.
  SocketState state = SocketState::Active;
  std::vector<std::string> replies;
  receive_all(SocketOptions::defaults(), {server_frame(0x89, "p1"), server_frame(0x88, "\x03\xe8")}, state, &replies);
  ASSERT_EQ(replies.size(), 2u);
  auto pong = parse_frame_header(replies[0]);
  EXPECT_EQ(pong->opcode, opcode::kPong);
  std::string payload = replies[0].substr(pong->size);
  // Replies are client frames, so their payload must be unmasked before comparing.
  apply_mask(payload.data(), payload.size(), pong->mask);
  EXPECT_EQ(payload, "p1");
  EXPECT_EQ(parse_frame_header(replies[1])->opcode, opcode::kClose);
  EXPECT_EQ(state, SocketState::ClosedByPeer);

  // After our own Close, the peer's Close completes the handshake without another answer.
  state = SocketState::ClosedByUs;
  replies.clear();
  // After our own Close, the Ping draws no Pong either, so nothing at all is written back.
  receive_all(SocketOptions::defaults(), {server_frame(0x89, "p"), server_frame(0x88, "")}, state, &replies);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(state, SocketState::CloseAcknowledged);
  // Once both Closes have been seen, the end of the byte stream is normal and gives no error.
  EXPECT_EQ(Receiver::end_of_stream(state), std::nullopt);
  // From ClosedByUs, an end of stream without the peer's Close is an error and leaves the state
  // Terminated.
  state = SocketState::ClosedByUs;
  EXPECT_EQ(Receiver::end_of_stream(state), "WebSocket protocol error: Connection reset without closing handshake");
  EXPECT_EQ(state, SocketState::Terminated);
}

// Keys may come in any order, and Binary, Ping and Pong data are arrays of byte values from 0 to
// 255. Close data may be missing or null for a Close without a code, or an object with both code
// (up to 65535) and reason. The type tag is case-sensitive, and these exact texts reappear in the
// send command's argument errors.
TEST(SocketMessageJson, DecodesEveryTagAndRefusesBadOnes) {
  struct Case {
    Json value;
    std::optional<SocketMessage> message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"type", "Text"}, {"data", "t"}}, TextMessage{"t"}, ""},
      {{{"data", {1, 2}}, {"type", "Binary"}}, BinaryMessage{"\x01\x02"}, ""},
      {{{"type", "Ping"}, {"data", Json::array()}}, PingMessage{""}, ""},
      {{{"type", "Pong"}, {"data", {255}}}, PongMessage{"\xff"}, ""},
      {{{"type", "Close"}}, CloseMessage{}, ""},
      {{{"type", "Close"}, {"data", nullptr}}, CloseMessage{}, ""},
      {{{"type", "Close"}, {"data", {{"reason", "r"}, {"code", 4000}}}}, CloseMessage{SocketCloseInfo{4000, "r"}}, ""},
      {{{"type", "close"}, {"data", nullptr}}, std::nullopt,
       "unknown variant `close`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`"},
      {{{"data", "x"}}, std::nullopt, "missing field `type`"},
      {{{"type", "Text"}}, std::nullopt, "missing field `data`"},
      {{{"type", "Text"}, {"data", 5}}, std::nullopt, "invalid type: integer `5`, expected a string"},
      {{{"type", "Binary"}, {"data", {-1}}}, std::nullopt, "invalid value: integer `-1`, expected u8"},
      {{{"type", "Binary"}, {"data", {1.5}}}, std::nullopt, "invalid type: floating point `1.5`, expected u8"},
      {{{"type", "Close"}, {"data", {{"code", 70000}, {"reason", ""}}}}, std::nullopt,
       "invalid value: integer `70000`, expected u16"},
      {{{"type", "Close"}, {"data", {{"reason", ""}}}}, std::nullopt, "missing field `code`"},
      {"Text", std::nullopt, "invalid type: string \"Text\", expected adjacently tagged enum SocketMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto decoded = decode_json<SocketMessage>(c.value);
    if (c.message) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.message);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

// An options object does not merge with the defaults: any limit it leaves out or sets to null
// means no limit. acceptUnmaskedFrames is the one required key, and unknown keys such as "x" are
// ignored. The defaults (64 MiB per message, 16 MiB per frame, no queue limit) apply only when no
// object is given at all.
TEST(SocketOptionsJson, AnObjectReplacesEveryDefault) {
  auto only_flag = decode_json<SocketOptions>(Json{{"acceptUnmaskedFrames", false}});
  ASSERT_TRUE(only_flag);
  EXPECT_EQ(*only_flag, (SocketOptions{std::nullopt, std::nullopt, std::nullopt, false}));
  auto full = decode_json<SocketOptions>(
      Json{{"maxSendQueue", 1}, {"maxMessageSize", nullptr}, {"maxFrameSize", 9}, {"acceptUnmaskedFrames", true}, {"x", 1}});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SocketOptions{1, std::nullopt, 9, true}));
  EXPECT_EQ(SocketOptions::defaults(), (SocketOptions{std::nullopt, 67108864, 16777216, false}));

  EXPECT_EQ(decode_json<SocketOptions>(Json::object()).error(), "missing field `acceptUnmaskedFrames`");
  EXPECT_EQ(decode_json<SocketOptions>(Json{{"acceptUnmaskedFrames", 1}}).error(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(decode_json<SocketOptions>(Json{{"maxSendQueue", "1"}, {"acceptUnmaskedFrames", true}}).error(),
            "invalid type: string \"1\", expected usize");
}

}  // namespace
}  // namespace qb::websocket
