#pragma once
// The "websocket" capability: outgoing WebSocket client connections owned by the application
// and driven by the page through the commands "connect" and "send".
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/api/capability.hpp"
#include "capabilities/websocket/socket_message.hpp"
#include "capabilities/websocket/socket_table.hpp"

namespace qb::websocket {

class Connection;
class StopSignal;

// The connections and their threads. Stopped (every socket shut, threads joined) on the
// application's exit event and when destroyed.
class WebSocketService {
 public:
  WebSocketService();
  ~WebSocketService();
  WebSocketService(const WebSocketService&) = delete;
  WebSocketService& operator=(const WebSocketService&) = delete;

  // The command handlers; both answer through the invocation's resolver.
  void connect(Invocation inv);
  void send(Invocation inv);

  // Ends every connection without a closing handshake. Later calls are refused.
  void stop();

  std::size_t open_connection_count() const { return table_->size(); }

 private:
  void reap_finished_locked();

  std::shared_ptr<SocketTable> table_;
  std::shared_ptr<StopSignal> stop_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;  // every connection whose threads may run
};

// Builds the capability around `service` (a fresh one when null).
Capability make_websocket_capability(std::shared_ptr<WebSocketService> service);

}  // namespace qb::websocket

namespace qb {

Capability make_websocket_capability();

}  // namespace qb
