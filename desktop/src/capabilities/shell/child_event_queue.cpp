#include "capabilities/shell/child_event_queue.hpp"

#include <thread>

namespace qb {
namespace {

// Polls `ready` for a few microseconds: the other side is usually about to act, and a wait on
// the condition variable would put this thread to sleep and make the other one wake it.
template <typename Ready>
void spin_briefly(Ready ready) {
  for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::yield();
}

}  // namespace

bool ChildEventQueue::send(ChildEvent event) {
  spin_briefly([&] { return !full_.load(std::memory_order_acquire); });
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [&] { return !slot_ || receiver_closed_; });
  if (receiver_closed_) return false;
  slot_ = std::move(event);
  full_.store(true, std::memory_order_release);
  lock.unlock();
  filled_.notify_one();
  return true;
}

std::optional<ChildEvent> ChildEventQueue::receive() {
  spin_briefly([&] { return full_.load(std::memory_order_acquire); });
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return slot_ || senders_ == 0 || receiver_closed_; });
  if (receiver_closed_ || !slot_) return std::nullopt;
  std::optional<ChildEvent> event = std::move(slot_);
  slot_.reset();
  full_.store(false, std::memory_order_release);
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
    full_.store(false, std::memory_order_release);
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
