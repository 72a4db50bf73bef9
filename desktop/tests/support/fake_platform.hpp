#pragma once
// An in-process stand-in for the toolkit: windows record what the core asks of them, and tests
// drive requests, messages and user actions into the core as the engine would.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"

namespace qb::testing {

class FakeEventLoop;

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakeEventLoop& loop, platform::WindowOptions options, platform::WebViewOptions web,
             platform::WindowCallbacks callbacks);

  // ---- platform::Window ----
  void evaluate_script(const std::string& script) override { evaluated.push_back(script); }
  std::string current_url() const override { return url; }
  void request_close() override { user_close(); }
  double scale_factor() const override { return scale; }
  platform::Rect content_rect_physical() const override { return content; }
  platform::Rect monitor_rect_physical() const override { return monitor; }
  void set_outer_position_physical(std::int32_t x, std::int32_t y) override { position = {x, y}; }

  // ---- driving it ----
  // Sends a request to one of the window's schemes and waits (pumping the loop) for the answer.
  platform::SchemeResponse request(const std::string& scheme, platform::SchemeRequest request);
  void post_message(const std::string& text, const std::string& frame_url = "", bool main_frame = true);
  // The user closes the window: true when it was destroyed.
  bool user_close();
  void navigate(const std::string& new_url);

  platform::WindowOptions options;
  platform::WebViewOptions web;
  platform::WindowCallbacks callbacks;
  std::vector<std::string> evaluated;
  std::string url;
  double scale = 2.0;
  platform::Rect content{0, 0, 2400, 1800};
  platform::Rect monitor{0, 0, 3840, 2160};
  std::pair<std::int32_t, std::int32_t> position{-1, -1};
  bool destroyed = false;

 private:
  FakeEventLoop& loop_;
};

class FakeEventLoop : public platform::EventLoop {
 public:
  // Runs inside run(), after the ready callback, on the "main" thread; when it returns the loop
  // keeps pumping until quit() unless `stop_after_body` is set.
  std::function<void(FakeEventLoop&)> body;
  bool stop_after_body = true;

  int run(platform::LoopCallbacks callbacks) override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<std::unique_ptr<platform::Window>> create_window(platform::WindowOptions window, platform::WebViewOptions web,
                                                          platform::WindowCallbacks callbacks) override;
  void set_menu(platform::Menu menu) override { this->menu = std::move(menu); }
  std::string application_name() const override { return "Quillbeam"; }

  // Runs posted tasks until `done` holds or the timeout passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void pump() { pump_until([] { return false; }, std::chrono::milliseconds(0)); }

  platform::Menu menu;
  std::vector<FakeWindow*> windows;
  bool quit_called = false;
  int exit_code = -1;
  platform::LoopCallbacks callbacks;
  std::string fail_window_creation;

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timed_;
};

}  // namespace qb::testing
