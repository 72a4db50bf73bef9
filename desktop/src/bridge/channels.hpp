#pragma once
// Delivery of channel messages to pages, and the channel data queue behind the fetch command.
//
// Messages of one window are delivered in the order they were sent, in batches: one evaluated
// script hands every waiting JSON message to its Channel callback at once, and byte messages
// are parked in the data queue and fetched by the page in their place in the batch. A sender
// waits while too many of its channel's messages are undelivered, so a fast producer cannot
// outrun a slow page without bound; messages of a page that navigated away or closed are
// dropped and their senders released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/api/capability.hpp"
#include "bridge/api/channel.hpp"

namespace qb {

// What the hub needs from the application.
class ChannelHost {
 public:
  virtual ~ChannelHost() = default;
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Main thread: evaluates in the window and calls `done` once the engine ran it; false when the
  // window does not exist.
  virtual bool evaluate_in_window(const std::string& label, const std::string& script, std::function<void()> done) = 0;
};

class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
 public:
  // Undelivered messages per channel before its sender waits.
  static constexpr std::size_t kChannelBacklogLimit = 4096;
  // Messages handed to a page in one delivery script.
  static constexpr std::size_t kBatchLimit = 2048;
  // Delivery scripts handed to the engine before the first of them has run: a full batch that is
  // waiting is built while the page runs the previous one.
  static constexpr std::size_t kBatchesInFlight = 2;
  // Least time between the starts of two deliveries to one window while messages keep coming
  // (unless a full batch waits): each delivery costs the engine a fixed amount, and a steady
  // trickle must not turn into thousands of tiny deliveries a second.
  static constexpr std::chrono::milliseconds kMinDeliveryInterval{1};

  ChannelHub(ChannelHost& host, std::string delivery_chain_name);

  // A sink bound to the window's current document: its messages are dropped once that
  // document is gone.
  std::shared_ptr<ChannelSink> sink_for_current_page(const std::string& label);

  // The window committed a new document, or is gone: drop what belonged to the old one.
  void page_changed(const std::string& label);
  void window_destroyed(const std::string& label);

  // The fetch command: removes and returns the queued body, or the failure text.
  Result<CommandBody> fetch(const Headers& headers);

  // The built-in channel capability with its fetch command.
  Capability make_capability();

  std::size_t queued_data_count() const;

 private:
  struct Item {
    CallbackId channel;
    CommandBody body;
  };
  struct WindowQueue {
    std::uint64_t generation = 0;
    std::deque<Item> pending;
    bool flush_scheduled = false;
    std::size_t batches_in_flight = 0;
    std::chrono::steady_clock::time_point last_delivery{};
    std::map<CallbackId, std::size_t> backlog;  // channel -> undelivered messages
  };
  struct QueuedData {
    CommandBody body;
    std::string label;
    std::uint64_t generation;
    CallbackId channel;
  };
  class PageSink;

  bool send(const std::string& label, std::uint64_t generation, CallbackId channel, CommandBody body);
  // `after_delivery`: called as a delivery finished, when what is pending piled up while the
  // page was busy; such a stream is spaced out. A message finding the page idle goes at once.
  void schedule_flush_locked(const std::string& label, WindowQueue& queue, bool after_delivery = false);
  void flush(const std::string& label);
  void release_backlog_locked(WindowQueue& queue, CallbackId channel);
  void drop_page_locked(const std::string& label, WindowQueue& queue);

  ChannelHost& host_;
  std::string delivery_chain_name_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::string, WindowQueue> windows_;
  std::map<std::uint32_t, QueuedData> data_;
};

}  // namespace qb
