#include "capabilities/shell/child_event_queue.hpp"

namespace qb {

bool ChildEventQueue::send(ChildEvent event) {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [&] { return !slot_ || receiver_closed_; });
  if (receiver_closed_) return false;
  slot_ = std::move(event);
  lock.unlock();
  filled_.notify_one();
  return true;
}

std::optional<ChildEvent> ChildEventQueue::receive() {
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return slot_ || senders_ == 0 || receiver_closed_; });
  if (receiver_closed_ || !slot_) return std::nullopt;
  std::optional<ChildEvent> event = std::move(slot_);
  slot_.reset();
  lock.unlock();
  // One sender can use the slot; the others go on waiting.
  emptied_.notify_one();
  return event;
}

void ChildEventQueue::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    slot_.reset();
  }
  emptied_.notify_all();
  filled_.notify_all();
}

void ChildEventQueue::sender_done() {
  {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
  }
  filled_.notify_all();
}

}  // namespace qb
