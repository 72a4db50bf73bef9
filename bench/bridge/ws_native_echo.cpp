// The native floor of the WebSocket echo benchmark: a bare Beast client driving the same echo
// peer as the page, one message in flight at a time, exactly as the page does.
//
//   qb_ws_native_echo PORT TEXT_COUNT BINARY_COUNT BINARY_BYTES
// prints {"text_per_s": x, "binary_per_s": y}
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

double echo_rate(ws::stream<tcp::socket>& stream, bool binary, const std::string& message, int count) {
  beast::flat_buffer buffer;
  stream.binary(binary);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    stream.write(asio::buffer(message));
    stream.read(buffer);
    if (buffer.size() != message.size()) throw std::runtime_error("echo of the wrong size");
    buffer.consume(buffer.size());
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return count / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qb_ws_native_echo PORT TEXT_COUNT BINARY_COUNT BINARY_BYTES\n");
    return 2;
  }
  try {
    asio::io_context io;
    tcp::resolver resolver(io);
    ws::stream<tcp::socket> stream(io);
    asio::connect(stream.next_layer(), resolver.resolve("127.0.0.1", argv[1]));
    stream.read_message_max(64u << 20);
    stream.handshake("127.0.0.1", "/");
    double text = echo_rate(stream, false, "hello echo", std::stoi(argv[2]));
    std::string big(std::stoul(argv[4]), '\x07');
    double binary = echo_rate(stream, true, big, std::stoi(argv[3]));
    stream.close(ws::close_code::normal);
    std::printf("{\"text_per_s\": %.1f, \"binary_per_s\": %.2f}\n", text, binary);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "websocket echo failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
