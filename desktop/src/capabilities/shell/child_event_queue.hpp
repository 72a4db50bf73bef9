#pragma once
// The one-slot queue between a child's reader and waiter threads and its forwarder. A sender
// that finds the slot taken waits until the forwarder has taken the event, so a child can never
// run ahead of its page by more than one event per thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "capabilities/shell/child_event.hpp"

namespace qb {

class ChildEventQueue {
 public:
  // `senders` is the number of ChildEventSender objects that will be made for this queue; the
  // queue is closed once all of them are gone.
  explicit ChildEventQueue(std::size_t senders) : senders_(senders) {}

  // Waits for room, then stores the event. False when the receiver has gone away (the event is
  // dropped).
  bool send(ChildEvent event);

  // Waits for the next event; empty once every sender has ended and the slot is empty, or after
  // close_receiver().
  std::optional<ChildEvent> receive();

  // The receiver is gone: waiting and later senders return at once, dropping their events.
  void close_receiver();

  void sender_done();

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;  // senders wait here for the slot
  std::condition_variable filled_;   // the receiver waits here for an event or the end
  std::optional<ChildEvent> slot_;
  // Mirrors slot_.has_value() for the short spin before either side sleeps: a line handed over
  // between two running threads then costs no sleep and wake-up.
  std::atomic<bool> full_{false};
  std::size_t senders_;
  bool receiver_closed_ = false;
};

// One sending side of a ChildEventQueue; ending it counts towards closing the queue.
class ChildEventSender {
 public:
  explicit ChildEventSender(std::shared_ptr<ChildEventQueue> queue) : queue_(std::move(queue)) {}
  ChildEventSender(ChildEventSender&&) = default;
  ChildEventSender& operator=(ChildEventSender&&) = delete;
  ChildEventSender(const ChildEventSender&) = delete;
  ~ChildEventSender() {
    if (queue_) queue_->sender_done();
  }

  bool send(ChildEvent event) const { return queue_->send(std::move(event)); }

 private:
  std::shared_ptr<ChildEventQueue> queue_;
};

}  // namespace qb
