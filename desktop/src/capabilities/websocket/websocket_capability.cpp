/*
 * Serves the "websocket" capability. connect checks the URL and port, then builds a Connection
 * that shares the service's socket table and stop signal, and starts its threads under the service
 * mutex. send finds a connection by id in the table and hands the message over. stop marks the
 * service stopped, triggers the shared stop signal, aborts each listed connection, clears the
 * table and waits a bounded time for the threads. The factory ties stop to the application's Exit
 * event and registers both commands.
 */
#include "capabilities/websocket/websocket_capability.hpp"

#include <chrono>
#include <thread>

#include "capabilities/websocket/connection.hpp"
#include "capabilities/websocket/socket_io.hpp"
#include "capabilities/websocket/socket_url.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace qb::embedded {
extern const std::string_view websocket_page_script_js;
}

namespace qb::websocket {
namespace {

// How long exit waits for connection threads (a page channel that never drains could hold a
// reader forever; such threads are left to end with the process).
constexpr auto kStopGrace = std::chrono::seconds(3);

// Host and port as the URL gives them, or the failure text.
Result<std::uint16_t> target_port(const SocketUrl& url) {
  if (!url.has_authority) return fail("URL error: No host name in the URL");
  if (url.host.empty()) return fail("URL error: URL contains empty host name");
  if (url.port) return *url.port;
  std::string scheme = ascii_lower(url.scheme);
  if (scheme == "ws") return std::uint16_t{80};
  if (scheme == "wss") return std::uint16_t{443};
  return fail("URL error: URL scheme not supported");
}

}  // namespace

WebSocketService::WebSocketService()
    : table_(std::make_shared<SocketTable>()), stop_(std::make_shared<StopSignal>()) {}

WebSocketService::~WebSocketService() { stop(); }

void WebSocketService::reap_finished_locked() {
  // Runs with mutex_ held. Only connections reporting finished are joined and dropped, so the list
  // does not grow with every connect.
  std::erase_if(connections_, [](const std::shared_ptr<Connection>& connection) {
    if (!connection->finished()) return false;
    connection->join();
    return true;
  });
}

void WebSocketService::connect(Invocation inv) {
  auto args = inv.args();
  auto url_text = args.required<std::string>("url");
  if (!url_text) return inv.resolver.reject(url_text.error());
  auto channel = inv.channel("onMessage");
  if (!channel) return inv.resolver.reject(channel.error());
  auto config = args.optional<SocketOptions>("config");
  if (!config) return inv.resolver.reject(config.error());

  ConnectionId id = random_u32();
  // Missing config falls back to SocketOptions::defaults().
  SocketOptions options = config->value_or(SocketOptions::defaults());
  auto url = parse_socket_url(*url_text);
  if (!url) return inv.resolver.reject(url.error());
  auto port = target_port(*url);
  if (!port) return inv.resolver.reject(port.error());

  auto connection = std::make_shared<Connection>(Connection::Setup{
      id, std::move(*url), *port, options, std::move(*channel), inv.resolver, table_, stop_});
  {
    std::lock_guard lock(mutex_);
    // The same mutex guards stop(), so a connection is never listed after stop has swapped the
    // list out. It is rejected with the ECANCELED text instead.
    if (stopped_) return inv.resolver.reject(io_error_text(ECANCELED));
    reap_finished_locked();
    connections_.push_back(connection);
    try {
      // The lock is still held, so the connection just pushed is the last entry, and pop_back
      // removes exactly it if start throws.
      connection->start();
    } catch (const std::exception& e) {
      connections_.pop_back();
      return inv.resolver.reject(std::string("IO error: ") + e.what());
    }
  }
}

void WebSocketService::send(Invocation inv) {
  auto args = inv.args();
  auto id = args.required<std::uint32_t>("id");
  if (!id) return inv.resolver.reject(id.error());
  auto message = args.required<SocketMessage>("message");
  if (!message) return inv.resolver.reject(message.error());
  // The lookup uses the shared table, not connections_, so send never takes mutex_.
  auto connection = table_->find(*id);
  if (!connection) return inv.resolver.reject("connection not found for the given id: " + std::to_string(*id));
  connection->send(std::move(*message), inv.resolver);
}

void WebSocketService::stop() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    // Only the first call proceeds. Swapping the list out lets the waiting below run without the
    // lock, while later connect calls see stopped_.
    if (stopped_) return;
    stopped_ = true;
    connections.swap(connections_);
  }
  stop_->trigger();
  for (auto& connection : connections) connection->abort();
  table_->clear();
  // One deadline covers all connections, so the whole wait is bounded by about three seconds, not
  // three per connection. Threads still running after it are detached.
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (auto& connection : connections) {
    while (!connection->finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (connection->finished()) connection->join();
    else connection->detach();
  }
}

Capability make_websocket_capability(std::shared_ptr<WebSocketService> service) {
  // Each handler lambda holds a shared_ptr, so the service lives as long as the capability's
  // handlers.
  if (!service) service = std::make_shared<WebSocketService>();
  Capability capability;
  capability.name = "websocket";
  capability.initialise = [](AppHandle&, const Json&) { return ok(); };
  capability.page_script = std::string(qb::embedded::websocket_page_script_js);
  capability.on_event = [service](const AppEvent& event) {
    if (std::holds_alternative<app_event::Exit>(event)) service->stop();
  };
  capability.commands["connect"] = CommandSpec{[service](Invocation inv) { service->connect(std::move(inv)); }, true};
  capability.commands["send"] = CommandSpec{[service](Invocation inv) { service->send(std::move(inv)); }, true};
  return capability;
}

}  // namespace qb::websocket

namespace qb {

Capability make_websocket_capability() { return websocket::make_websocket_capability(nullptr); }

}  // namespace qb
