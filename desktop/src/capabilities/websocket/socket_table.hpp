#pragma once
// The application's open connections by id. Held only for a lookup, an insert or a removal,
// never across network I/O, so no caller waits behind another connection's traffic.
#include <map>
#include <memory>
#include <mutex>

#include "capabilities/websocket/socket_message.hpp"

namespace qb::websocket {

class Connection;

class SocketTable {
 public:
  // A drawn id that is already present replaces that entry.
  void insert(ConnectionId id, std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    entries_[id] = std::move(connection);
  }

  std::shared_ptr<Connection> find(ConnectionId id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Removes the entry only if it still belongs to `connection`.
  void remove(ConnectionId id, const Connection* connection) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.get() == connection) entries_.erase(it);
  }

  void clear() {
    std::map<ConnectionId, std::shared_ptr<Connection>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(entries_);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<ConnectionId, std::shared_ptr<Connection>> entries_;
};

}  // namespace qb::websocket
