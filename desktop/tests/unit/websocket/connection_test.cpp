// The websocket capability against real peers on loopback: a node-ws server and a deliberately
// misbehaving server, driven through the command handlers as the bridge would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "capabilities/websocket/websocket_capability.hpp"
#include "unit/websocket/harness.hpp"

namespace qb::websocket {
namespace {

using namespace testing;

// One ws peer and one raw peer process are started once and shared by every test in the suite.
// Each test gets its own app, service and capability, so connection tables and channel messages
// never carry over between tests.
class WebSocketPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ws_peer_ = new PeerProcess(QB_WS_PEERS "/ws_peer.js");
    raw_peer_ = new PeerProcess(QB_WS_PEERS "/raw_peer.js");
  }
  static void TearDownTestSuite() {
    delete ws_peer_;
    delete raw_peer_;
  }

  // Channel ids of this test's connections start here.
  CallbackId next_channel_ = 100;

  // Channels are not reused within a test, so a message from an ended connection cannot land on a
  // newer one.
  CallbackId new_channel() { return next_channel_++; }

  // onMessage uses the "__CHANNEL__:ID" string form the command expects. Config is sent only when
  // given, and leaving it out is what selects the default limits, unlike an empty or partial
  // options object.
  AnswerSlot connect(const std::string& url, CallbackId channel, Json config = Json()) {
    Json payload = {{"url", url}, {"onMessage", "__CHANNEL__:" + std::to_string(channel)}};
    if (!config.is_null()) payload["config"] = config;
    return invoke(capability_, app_, "connect", payload);
  }

  // Connects and returns the id, failing the test when the connection is refused.
  std::uint32_t open(const std::string& url, CallbackId channel, Json config = Json()) {
    Json id = connect(url, channel, config).value();
    EXPECT_TRUE(id.is_number_unsigned()) << id.dump();
    // A refused connect yields 0 after the failed expectation, so the test continues against id 0
    // rather than throwing from get.
    return id.is_number_unsigned() ? id.get<std::uint32_t>() : 0;
  }

  AnswerSlot send(std::uint32_t id, Json message) {
    return invoke(capability_, app_, "send", Json{{"id", id}, {"message", std::move(message)}});
  }

  static Json text(const std::string& data) { return Json{{"type", "Text"}, {"data", data}}; }

  // Waits for the channel's `index`-th message (counting from 0).
  Json message(CallbackId channel, std::size_t index) {
    // A message that never arrives comes back as a placeholder string, so the comparison fails
    // with readable output instead of throwing on an empty optional.
    return app_.sink->wait_message(channel, index).value_or(Json("<nothing arrived>"));
  }

  static PeerProcess* ws_peer_;
  static PeerProcess* raw_peer_;
  TestApp app_;
  // The fixture keeps the service so tests can read its connection count; the capability below
  // wraps this same service.
  std::shared_ptr<WebSocketService> service_ = std::make_shared<WebSocketService>();
  Capability capability_ = make_websocket_capability(service_);
};

PeerProcess* WebSocketPeers::ws_peer_ = nullptr;
PeerProcess* WebSocketPeers::raw_peer_ = nullptr;

// The capability built without a service argument is checked only for its shape, and initialise
// must accept a null config.
TEST(WebSocketCapability, OffersTwoAsynchronousCommandsAndThePageScript) {
  Capability capability = qb::make_websocket_capability();
  EXPECT_EQ(capability.name, "websocket");
  ASSERT_EQ(capability.commands.size(), 2u);
  EXPECT_TRUE(capability.commands.at("connect").async);
  EXPECT_TRUE(capability.commands.at("send").async);
  EXPECT_NE(capability.page_script.find("__BRIDGE_WEBSOCKET__"), std::string::npos);
  ASSERT_TRUE(capability.initialise);
  TestApp app;
  EXPECT_TRUE(capability.initialise(app, Json()));
}

TEST_F(WebSocketPeers, TextAndBinaryMessagesTravelBothWays) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  // The service is fresh for each test, so this single open makes the count exactly one.
  EXPECT_EQ(service_->open_connection_count(), 1u);

  // An accepted send resolves to null. The ws peer echoes each message, so message 0 is the echo,
  // with the non-ASCII text intact.
  EXPECT_EQ(send(id, text("hello ✓")).value(), Json());
  EXPECT_EQ(message(channel, 0), text("hello ✓"));

  // Bytes 0, 127, 128 and 255 cover both ends and the signed-byte boundary, so values from 128 to
  // 255 must survive the round trip unchanged.
  Json binary = {{"type", "Binary"}, {"data", {0, 1, 127, 128, 255}}};
  EXPECT_EQ(send(id, binary).value(), Json());
  EXPECT_EQ(message(channel, 1), binary);

  // A message written in the other key order is read the same way.
  EXPECT_EQ(send(id, Json{{"data", "reordered"}, {"type", "Text"}}).value(), Json());
  EXPECT_EQ(message(channel, 2), text("reordered"));
}

TEST_F(WebSocketPeers, PeerPingReachesThePageAndIsAnsweredWithAPong) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  // "ping:abc" asks the peer to send a Ping. The Ping is passed to the page as a message, and the
  // peer then reports the payload of the automatic Pong it got.
  EXPECT_EQ(send(id, text("ping:abc")).value(), Json());
  EXPECT_EQ(message(channel, 0), (Json{{"type", "Ping"}, {"data", {97, 98, 99}}}));
  // The peer reports the pong it received.
  EXPECT_EQ(message(channel, 1), text("pong:abc"));
}

TEST_F(WebSocketPeers, PageCloseIsAnsweredByThePeerAndEndsTheEntry) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  Json close = {{"type", "Close"}, {"data", {{"code", 1000}, {"reason", "Disconnected by client"}}}};
  EXPECT_EQ(send(id, close).value(), Json());
  // The peer answers our Close with its own, and that answer is what reaches the page. The entry
  // is removed once the closing handshake completes, so a later send cannot find the id.
  EXPECT_EQ(message(channel, 0), close);
  EXPECT_EQ(send(id, text("late")).error(), "connection not found for the given id: " + std::to_string(id));
  EXPECT_EQ(service_->open_connection_count(), 0u);
}

TEST_F(WebSocketPeers, PeerCloseReachesThePageAndRemovesTheEntry) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  // "close-me" makes the peer start the close. The automatic answering Close completes the
  // handshake and removes the entry.
  EXPECT_EQ(send(id, text("close-me")).value(), Json());
  EXPECT_EQ(message(channel, 0), (Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}));
  EXPECT_EQ(send(id, text("after")).error(), "connection not found for the given id: " + std::to_string(id));
}

TEST_F(WebSocketPeers, SendingAfterOwnCloseIsRefusedUntilThePeerAnswers) {
  auto channel = new_channel();
  // The "/hold-close" path leaves our Close unanswered until the peer is told "release". This
  // keeps the connection in the state where we have closed but the peer has not.
  auto id = open(raw_peer_->url("/hold-close"), channel);
  // Without `data` the Close carries no status code: an empty payload on the wire.
  EXPECT_EQ(send(id, Json{{"type", "Close"}}).value(), Json());
  EXPECT_EQ(raw_peer_->read_line(), "HELD 0");
  // In that state every send is refused, a second Close included, and the entry stays, so the
  // error is a protocol error rather than not-found.
  EXPECT_EQ(send(id, text("more")).error(), "WebSocket protocol error: Sending after closing is not allowed");
  EXPECT_EQ(send(id, Json{{"type", "Close"}, {"data", nullptr}}).error(),
            "WebSocket protocol error: Sending after closing is not allowed");
  raw_peer_->write_line("release");
  // The peer's answering Close completes the handshake and removes the entry.
  EXPECT_EQ(message(channel, 0), (Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}));
  EXPECT_EQ(send(id, text("more")).error(), "connection not found for the given id: " + std::to_string(id));
}

TEST_F(WebSocketPeers, CloseWithNullDataSendsNoStatusCode) {
  auto channel = new_channel();
  auto id = open(raw_peer_->url("/hold-close"), channel);
  EXPECT_EQ(send(id, Json{{"type", "Close"}, {"data", nullptr}}).value(), Json());
  // The peer gives the same report as in the test with no data key, so a null data and a missing
  // one put the same Close on the wire.
  EXPECT_EQ(raw_peer_->read_line(), "HELD 0");
  raw_peer_->write_line("release");
  EXPECT_EQ(message(channel, 0)["type"], "Close");
}

// Each row opens its own connection and asks the ws peer for a message of the given size. The
// limit error arrives on the channel as a bare JSON string, not a message object, and the entry
// stays in the table in a closed state.
TEST_F(WebSocketPeers, SizeLimitsEndTheConnectionWithOneText) {
  struct Case {
    Json config;
    std::string request;
    std::string expected;
  };
  // In the second row only maxFrameSize is set, so there is no message limit and the frame limit
  // alone catches the 6-byte frame.
  const std::vector<Case> cases = {
      {{{"maxMessageSize", 10}, {"acceptUnmaskedFrames", false}}, "big:100",
       "Space limit exceeded: Message too long: 100 > 10"},
      {{{"maxFrameSize", 5}, {"acceptUnmaskedFrames", false}}, "big:6", "Space limit exceeded: Message too long: 6 > 5"},
      // No options: the default frame limit of 16 MiB.
      {Json(), "big:16777217", "Space limit exceeded: Message too long: 16777217 > 16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto channel = new_channel();
    auto id = open(ws_peer_->url(), channel, c.config);
    EXPECT_EQ(send(id, text(c.request)).value(), Json());
    EXPECT_EQ(message(channel, 0), Json(c.expected));
    // The connection has ended; nothing else arrives and writing to it is refused.
    EXPECT_EQ(send(id, text("again")).error(), "Trying to work with closed connection");
    // Exactly one message shows nothing was delivered after the error, not even a Close.
    EXPECT_EQ(app_.sink->messages(channel).size(), 1u);
  }
}

// An object holding only the flag removes the default 16 MiB frame limit, so a message one byte
// over it arrives whole. Only its type and length are compared, to avoid building a JSON array of
// 16 MiB.
TEST_F(WebSocketPeers, AnOptionsObjectWithoutLimitsHasNone) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel, Json{{"acceptUnmaskedFrames", false}});
  EXPECT_EQ(send(id, text("big:16777217")).value(), Json());
  EXPECT_EQ(app_.sink->wait_message_shape(channel, 0), std::make_pair(std::string("Binary"), std::size_t{16777217}));
}

TEST_F(WebSocketPeers, SendQueueLimitOfZeroRefusesEverySend) {
  auto id = open(ws_peer_->url(), new_channel(), Json{{"maxSendQueue", 0}, {"acceptUnmaskedFrames", false}});
  // With a queue limit of zero no message can be queued, so even the first small send is refused.
  EXPECT_EQ(send(id, text("x")).error(), "Send queue is full");
}

TEST_F(WebSocketPeers, OversizedOutgoingControlFrameIsRefused) {
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  // 126 bytes is one past the 125-byte limit on a control frame's payload.
  EXPECT_EQ(send(id, Json{{"type", "Ping"}, {"data", std::vector<int>(126, 1)}}).error(),
            "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)");
  // The connection is still usable.
  EXPECT_EQ(send(id, text("still here")).value(), Json());
  EXPECT_EQ(message(channel, 0), text("still here"));
}

TEST_F(WebSocketPeers, ConnectFailuresRejectTheCommandAndLeaveTheTableAlone) {
  // A port nobody listens on: bind one, then let it go.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address has port 0, so bind lets the system pick a free loopback port, which
  // getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is read before the socket is closed; once it is closed nothing listens there, so the
  // first row's connect is refused.
  int closed_port = ntohs(address.sin_port);
  ::close(probe);
  const std::string ws_port = std::to_string(ws_peer_->port());

  struct Case {
    std::string url;
    std::string expected;
  };
  // The rows cover each stage of connect: socket errors, then scheme checks (wss refused without
  // TLS, http with or without a port), then host checks. They continue with URL parse errors under
  // the "HTTP format error" prefix and end with handshake answers from both peers. Each failure
  // rejects the command itself.
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "IO error: Connection refused"},
      // A label longer than 63 characters fails the lookup without asking any name server.
      {"ws://" + std::string(70, 'a') + ".test/",
       "IO error: failed to lookup address information: Name or service not known"},
      {"wss://127.0.0.1:" + ws_port + "/", "URL error: TLS support not compiled in"},
      {"http://127.0.0.1:" + ws_port + "/", "URL error: URL scheme not supported"},
      {"http://127.0.0.1/", "URL error: URL scheme not supported"},
      {"/just/a/path", "URL error: No host name in the URL"},
      {"ws://:" + ws_port + "/", "URL error: URL contains empty host name"},
      {"ws://127.0.0.1:99999/", "HTTP format error: invalid port"},
      {"ws://127.0.0.1 /", "HTTP format error: invalid uri character"},
      {"", "HTTP format error: empty string"},
      {ws_peer_->url("/404"), "HTTP error: 404 Not Found"},
      {raw_peer_->url("/bad-accept"), "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
      {raw_peer_->url("/http10"), "WebSocket protocol error: HTTP version must be 1.1 or higher"},
      {raw_peer_->url("/no-upgrade"), "WebSocket protocol error: No \"Upgrade: websocket\" header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto channel = new_channel();
    EXPECT_EQ(connect(c.url, channel).error(), c.expected);
    // A failed connect must leave no entry and send nothing to its channel, whatever stage failed.
    EXPECT_EQ(service_->open_connection_count(), 0u);
    EXPECT_TRUE(app_.sink->messages(channel).empty());
  }
}

// Argument errors name the key and the command and wrap the decoding texts from the codec tests.
// They are returned without any connection attempt: the port-1 URLs would otherwise give a socket
// error. The last row is well-formed but names an id not in the table.
TEST_F(WebSocketPeers, ArgumentErrorsAreReportedBeforeAnyWork) {
  // Channel 7 lies below the fixture's first channel, 100, so no connection in this test can
  // deliver to it, and the final check relies on that.
  const std::string channel = "__CHANNEL__:7";
  struct Case {
    std::string command;
    Json payload;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"connect", Json{{"onMessage", channel}},
       "invalid args `url` for command `connect`: command connect missing required key url"},
      {"connect", Json{{"url", "ws://127.0.0.1:1/"}, {"onMessage", 5}},
       "invalid args `onMessage` for command `connect`: invalid channel value `5`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"connect", Json{{"url", "ws://127.0.0.1:1/"}, {"onMessage", channel}, {"config", Json::object()}},
       "invalid args `config` for command `connect`: missing field `acceptUnmaskedFrames`"},
      {"connect", Json{{"url", "ws://127.0.0.1:1/"}, {"onMessage", channel}, {"config", {{"maxFrameSize", -1}, {"acceptUnmaskedFrames", true}}}},
       "invalid args `config` for command `connect`: invalid value: integer `-1`, expected usize"},
      {"send", Json{{"id", -1}, {"message", {{"type", "Text"}, {"data", "x"}}}},
       "invalid args `id` for command `send`: invalid value: integer `-1`, expected u32"},
      {"send", Json{{"id", 1}, {"message", {{"type", "text"}, {"data", "x"}}}},
       "invalid args `message` for command `send`: unknown variant `text`, expected one of `Text`, `Binary`, `Ping`, "
       "`Pong`, `Close`"},
      {"send", Json{{"id", 1}, {"message", {{"type", "Binary"}, {"data", {1, 256}}}}},
       "invalid args `message` for command `send`: invalid value: integer `256`, expected u8"},
      {"send", Json{{"id", 1}, {"message", {{"type", "Ping"}}}},
       "invalid args `message` for command `send`: missing field `data`"},
      {"send", Json{{"id", 1}, {"message", {{"type", "Close"}, {"data", {{"code", 1000}}}}}},
       "invalid args `message` for command `send`: missing field `reason`"},
      {"send", Json{{"id", 4242}, {"message", {{"type", "Text"}, {"data", "x"}}}},
       "connection not found for the given id: 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(invoke(capability_, app_, c.command, c.payload).error(), c.expected);
  }
  EXPECT_TRUE(app_.sink->messages(7).empty());
}

TEST_F(WebSocketPeers, ProtocolViolationsEndOnlyTheirOwnConnection) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/masked", "WebSocket protocol error: Received a masked frame from server"},
      {"/rsv", "WebSocket protocol error: Reserved bits are non-zero"},
      {"/frag-ping", "WebSocket protocol error: Fragmented control frame"},
      {"/big-ping", "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"},
      {"/op3", "WebSocket protocol error: Unknown data frame type: 3"},
      {"/op11", "WebSocket protocol error: Unknown control frame type: 11"},
      {"/continue", "WebSocket protocol error: Continue frame but nothing to continue"},
      {"/interleave", "WebSocket protocol error: While waiting for more fragments received: TEXT"},
      {"/bad-utf8", "UTF-8 encoding error"},
      {"/fin", "WebSocket protocol error: Connection reset without closing handshake"},
  };
  // A healthy connection stays open through all of it.
  auto healthy_channel = new_channel();
  auto healthy = open(ws_peer_->url(), healthy_channel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto channel = new_channel();
    auto id = open(raw_peer_->url(c.path), channel);
    // Each violation produces a single error string as the connection's only message. Later sends
    // then meet a connection that is closed but still listed.
    EXPECT_EQ(message(channel, 0), Json(c.expected));
    EXPECT_EQ(send(id, text("x")).error(), "Trying to work with closed connection");
    EXPECT_EQ(app_.sink->messages(channel).size(), 1u);
  }
  EXPECT_EQ(send(healthy, text("alive")).value(), Json());
  EXPECT_EQ(message(healthy_channel, 0), text("alive"));
}

TEST_F(WebSocketPeers, AResetConnectionReportsTheSocketError) {
  auto channel = new_channel();
  auto id = open(raw_peer_->url("/rst"), channel);
  // A TCP reset is reported with the system's error text.
  EXPECT_EQ(message(channel, 0), Json("IO error: Connection reset by peer"));
  // The entry stays; writing to the failed connection answers with a socket error.
  EXPECT_EQ(service_->open_connection_count(), 1u);
  // In the protocol-error cases a later send gets "Trying to work with closed connection"; here
  // the send repeats the reset text instead.
  EXPECT_EQ(send(id, text("x")).error(), "IO error: Connection reset by peer");
}

TEST_F(WebSocketPeers, FramesAfterThePeersCloseAreAnError) {
  auto channel = new_channel();
  open(raw_peer_->url("/after-close"), channel);
  // The peer's Close reaches the page first. The frame it sends afterwards becomes an error, as in
  // the receiver test where the state stays ClosedByPeer.
  EXPECT_EQ(message(channel, 0), (Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}));
  EXPECT_EQ(message(channel, 1), Json("WebSocket protocol error: Remote sent after having closed"));
}

TEST_F(WebSocketPeers, APeerThatStopsReadingHoldsUpOnlyItsOwnSends) {
  auto stalled = open(raw_peer_->url("/stall"), new_channel());
  // Far more than the loopback buffers hold: this send cannot finish while the peer stalls.
  auto blocked = send(stalled, text(std::string(64 << 20, 'x')));

  // 64 << 20 is 67108864 bytes. The send returns an unanswered slot instead of blocking the test,
  // so the stalled write is still running while the next connection works.
  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  EXPECT_EQ(send(id, text("unaffected")).value(), Json());
  EXPECT_EQ(message(channel, 0), text("unaffected"));
  // The large send is still pending after the other connection's round trip, so it was neither
  // failed nor dropped.
  EXPECT_FALSE(blocked.answered());

  // The application's exit ends the stalled write too; it is answered, not left hanging.
  capability_.on_event(app_event::Exit{0});
  // The exit event answers the pending send with an IO error.
  EXPECT_TRUE(blocked.error().starts_with("IO error: ")) << blocked.error();
  // After exit, a new connect is cancelled instead of being attempted.
  EXPECT_EQ(connect(ws_peer_->url(), new_channel()).error(), "IO error: Operation canceled");
}

TEST_F(WebSocketPeers, APageThatFallsBehindHoldsUpOnlyItsOwnConnection) {
  auto slow_channel = new_channel();
  auto slow = open(ws_peer_->url(), slow_channel);
  // Blocking the sink for one channel holds back that channel's messages, like a page that has
  // stopped reading.
  app_.sink->set_blocked(slow_channel, true);
  EXPECT_EQ(send(slow, text("waiting")).value(), Json());

  auto channel = new_channel();
  auto id = open(ws_peer_->url(), channel);
  EXPECT_EQ(send(id, text("flowing")).value(), Json());
  EXPECT_EQ(message(channel, 0), text("flowing"));
  // The other connection's message came through while nothing reached the blocked channel.
  EXPECT_TRUE(app_.sink->messages(slow_channel).empty());

  app_.sink->set_blocked(slow_channel, false);
  // Unblocking delivers the held message, so it was kept and not dropped.
  EXPECT_EQ(message(slow_channel, 0), text("waiting"));
}

}  // namespace
}  // namespace qb::websocket
