/*
 * A growable thread pool: post queues a task and starts a new thread only when no worker is idle
 * and the maximum allows, otherwise it wakes one waiter. Workers drop the lock while running a
 * task. A worker above the minimum that waits 30 seconds without work retires and records its id,
 * and the next post joins it. The destructor sets stopping_ and joins every remaining thread.
 */
#include "app/worker_pool.hpp"

#include <algorithm>
#include <chrono>

namespace qb {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads)
    : min_threads_(min_threads), max_threads_(std::max(min_threads, max_threads)) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // Join workers that retired since the last post, so their threads never pile up.
  if (!finished_.empty()) {
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        // The retired worker released the lock before post could take it, so this join only waits
        // for its exit.
        it->join();
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  // With the defaults, if all four workers are busy a fifth starts; once the maximum is reached,
  // tasks wait in the queue.
  if (idle_ == 0 && live_ < max_threads_) {
    ++live_;
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::work() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  while (true) {
    if (tasks_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, 30s, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // While stopping, queued tasks are still run before the worker leaves.
      if (stopping_ && tasks_.empty()) break;
      if (!woke && live_ > min_threads_) {
        --live_;
        finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --live_;
}

}  // namespace qb
