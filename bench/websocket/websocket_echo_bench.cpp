// Echo round trips through the websocket capability (command handlers, JSON messages, channel
// delivery) and through a bare Beast client, against the same Beast echo server on loopback.
// This is the only translation unit that includes Beast.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/api/capability.hpp"
#include "capabilities/websocket/websocket_capability.hpp"
#include "support/inline_app.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

// Echoes every message back with its type, one detached thread per connection; it lives until
// the process ends.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    std::thread([this] { accept_loop(); }).detach();
  }
  unsigned short port() const { return port_; }

 private:
  void accept_loop() {
    while (true) {
      beast::error_code error;
      tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error) return;
      std::thread([s = std::move(socket)]() mutable {
        try {
          ws::stream<tcp::socket> stream(std::move(s));
          stream.read_message_max(64u << 20);
          stream.accept();
          beast::flat_buffer buffer;
          while (true) {
            stream.read(buffer);
            stream.text(stream.got_text());
            stream.write(buffer.data());
            buffer.consume(buffer.size());
          }
        } catch (const std::exception&) {
        }
      }).detach();
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_;
};

EchoServer& server() {
  static EchoServer* instance = new EchoServer;
  return *instance;
}

// Hands each channel message to the waiting benchmark loop.
class CountingSink : public qb::ChannelSink {
 public:
  bool send(qb::CallbackId, const std::string&, qb::CommandBody) override {
    std::lock_guard lock(mutex_);
    ++count_;
    arrived_.notify_all();
    return true;
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t count_ = 0;
};

class BenchApp : public qb::test::InlineApp {
 public:
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<qb::ChannelSink> channel_sink() override { return sink; }
};

// Runs a command and waits for its answer.
qb::Json call(qb::Capability& capability, BenchApp& app, const std::string& command, qb::Json payload) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<qb::CommandResponse> response;
  qb::CommandRequest request;
  request.cmd = "plugin:websocket|" + command;
  request.body = std::move(payload);
  qb::CommandResolver resolver("main", request.cmd, 1, 2, [&](qb::CommandResponse r) {
    std::lock_guard lock(mutex);
    response = std::move(r);
    done.notify_all();
  });
  capability.commands.at(command).run(qb::Invocation{std::move(request), command, "main", &app, std::move(resolver)});
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return response.has_value(); });
  if (auto* success = std::get_if<qb::CommandSuccess>(&*response)) return std::get<qb::Json>(success->body);
  throw std::runtime_error(std::get<qb::CommandFailure>(*response).value.dump());
}

qb::Json message_of_size(bool binary, std::size_t size) {
  if (!binary) return qb::Json{{"type", "Text"}, {"data", std::string(size, 'a')}};
  return qb::Json{{"type", "Binary"}, {"data", std::vector<int>(size, 7)}};
}

void BM_CapabilityEcho(benchmark::State& state) {
  bool binary = state.range(0) != 0;
  std::size_t size = static_cast<std::size_t>(state.range(1));
  BenchApp app;
  qb::Capability capability = qb::make_websocket_capability();
  qb::Json id = call(capability, app, "connect",
                     {{"url", "ws://127.0.0.1:" + std::to_string(server().port()) + "/"}, {"onMessage", "__CHANNEL__:1"}});
  qb::Json message = message_of_size(binary, size);
  std::size_t received = 0;
  for (auto _ : state) {
    call(capability, app, "send", {{"id", id}, {"message", message}});
    app.sink->wait_for(++received);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_BeastClientEcho(benchmark::State& state) {
  bool binary = state.range(0) != 0;
  std::size_t size = static_cast<std::size_t>(state.range(1));
  asio::io_context io;
  ws::stream<tcp::socket> stream(io);
  stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server().port()));
  stream.handshake("127.0.0.1", "/");
  stream.binary(binary);
  std::string payload(size, binary ? '\x07' : 'a');
  beast::flat_buffer buffer;
  for (auto _ : state) {
    stream.write(asio::buffer(payload));
    stream.read(buffer);
    buffer.consume(buffer.size());
  }
  stream.close(ws::close_code::normal);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The JSON side of a 1 MiB binary message, which dominates the capability's cost for large
// binary messages: the page's array of numbers decoded into bytes, and received bytes turned
// into the array the page gets (and freed again).
void BM_BinaryMessageFromPageJson(benchmark::State& state) {
  qb::Json message = message_of_size(true, 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(qb::decode_json<qb::websocket::SocketMessage>(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
}
void BM_BinaryMessageToPageJson(benchmark::State& state) {
  qb::websocket::SocketMessage message = qb::websocket::BinaryMessage{std::string(1 << 20, '\x07')};
  for (auto _ : state) benchmark::DoNotOptimize(qb::websocket::to_json(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_BinaryMessageFromPageJson);
BENCHMARK(BM_BinaryMessageToPageJson);

// {binary?, size}: small text and 1 MiB binary.
BENCHMARK(BM_CapabilityEcho)->Args({0, 32})->Args({1, 1 << 20})->UseRealTime();
BENCHMARK(BM_BeastClientEcho)->Args({0, 32})->Args({1, 1 << 20})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
