/*
 * A fake toolkit for tests. FakeEventLoop keeps a locked queue of posted tasks and timed tasks,
 * and runs them only when a test or the loop itself pumps. FakeWindow records what the core asks
 * of it and lets a test push scheme requests, script messages, closes and navigations through the
 * callbacks the core gave it. A scheme request pumps the loop until its answer arrives, so
 * handlers that finish on the main thread can complete. Windows register themselves in the loop's
 * `windows` list and remove themselves when a close goes through.
 */
#include "support/fake_platform.hpp"

#include <algorithm>
#include <memory>

namespace qb::testing {

FakeWindow::FakeWindow(FakeEventLoop& loop, platform::WindowOptions options_in, platform::WebViewOptions web_in,
                       platform::WindowCallbacks callbacks_in)
    : options(std::move(options_in)), web(std::move(web_in)), callbacks(std::move(callbacks_in)), url(web.url), loop_(loop) {}

// Only the first scheme entry whose name matches is used. It answers 598 when no entry has that
// name, and 599 when `pump_until` reaches its default timeout before the handler replies.
platform::SchemeResponse FakeWindow::request(const std::string& scheme, platform::SchemeRequest request) {
  // The answer slot and its mutex are shared pointers, so a handler that replies late, or from
  // another thread, still writes into live storage after this call has returned.
  auto answer = std::make_shared<std::optional<platform::SchemeResponse>>();
  auto mutex = std::make_shared<std::mutex>();
  for (auto& [name, handler] : web.schemes) {
    if (name != scheme) continue;
    handler(std::move(request), [answer, mutex](platform::SchemeResponse response) {
      std::lock_guard lock(*mutex);
      *answer = std::move(response);
    });
    // The handler may answer only from a task it posts, so the loop has to be pumped here rather
    // than waited on.
    loop_.pump_until([&] {
      std::lock_guard lock(*mutex);
      return answer->has_value();
    });
    std::lock_guard lock(*mutex);
    if (answer->has_value()) return std::move(**answer);
    return platform::SchemeResponse{599, {}, "no answer"};
  }
  return platform::SchemeResponse{598, {}, "no such scheme"};
}

void FakeWindow::post_message(const std::string& text, const std::string& frame_url, bool main_frame) {
  // An empty `frame_url` means the message comes from the window's current page.
  callbacks.script_message(platform::ScriptMessage{text, frame_url.empty() ? url : frame_url, main_frame});
}

bool FakeWindow::user_close() {
  // The core can refuse the close through `close_requested`, and then nothing changes.
  if (!callbacks.close_requested()) return false;
  destroyed = true;
  auto& list = loop_.windows;
  // The window leaves the loop's list before `destroyed` runs, so that callback already sees the
  // list without it. The object itself is not deleted here; its `unique_ptr` owner still holds it.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  callbacks.destroyed();
  return true;
}

void FakeWindow::navigate(const std::string& new_url) {
  url = new_url;
  // Scripts evaluated for the previous page are forgotten, so a test sees only those sent after
  // this navigation.
  evaluated.clear();
  if (callbacks.page_committed) callbacks.page_committed(new_url);
}

int FakeEventLoop::run(platform::LoopCallbacks callbacks_in) {
  callbacks = std::move(callbacks_in);
  // The thread that calls `run` becomes the main thread for `on_main_thread`.
  main_thread_ = std::this_thread::get_id();
  if (callbacks.ready) callbacks.ready();
  if (!quit_called && body) body(*this);
  // The wait for `quit` is capped at 30 seconds.
  if (!quit_called && !stop_after_body) pump_until([this] { return quit_called; }, std::chrono::seconds(30));
  // One last pump runs tasks that are still queued, including any posted by those tasks. Timed
  // tasks that are not yet due stay behind.
  pump();
  // The return value is 0 unless `quit` was called. In that case it is the code from the first
  // `quit`.
  return quit_called ? exit_code : 0;
}

void FakeEventLoop::quit(int code) {
  // Only the first call counts, so a later `quit` cannot change the exit code.
  if (quit_called) return;
  quit_called = true;
  exit_code = code;
}

void FakeEventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Waking `pump_until` lets it pick up the task at once instead of waiting out its 5 ms poll.
  posted_.notify_all();
}

void FakeEventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    timed_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  posted_.notify_all();
}

bool FakeEventLoop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      // Timed tasks that are due join the queue in the order they were posted.
      auto now = std::chrono::steady_clock::now();
      for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        tasks_.push_back(std::move(it->second));
        it = timed_.erase(it);
      }
      // `done` is checked only when no tasks are queued. Queued work therefore always runs first,
      // even when `done` already holds.
      if (tasks_.empty()) {
        if (done()) return true;
        // On the deadline it returns `done()` rather than false, so a condition that became true
        // just now still counts. With a timeout of 0, as in `pump`, it returns false as soon as
        // the queue is empty.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // The wait is at most 5 ms, because a timed task that falls due sends no notification.
        posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
      }
      // Tasks run outside the lock, so they can post more tasks. Those run on the next pass of the
      // loop.
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    if (done()) return true;
  }
}

Result<std::unique_ptr<platform::Window>> FakeEventLoop::create_window(platform::WindowOptions window,
                                                                       platform::WebViewOptions web,
                                                                       platform::WindowCallbacks callbacks_in) {
  // A non-empty `fail_window_creation` makes creation fail with that text as the error.
  if (!fail_window_creation.empty()) return fail(fail_window_creation);
  auto created = std::make_unique<FakeWindow>(*this, std::move(window), std::move(web), std::move(callbacks_in));
  // The loop keeps only a raw pointer to the window; the caller owns it.
  windows.push_back(created.get());
  return std::unique_ptr<platform::Window>(std::move(created));
}

}  // namespace qb::testing
