// The GTK event loop: the one platform choice behind create_event_loop().
#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "platform/gtk/gtk_loop_state.hpp"
#include "platform/gtk/gtk_main_thread.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/platform.hpp"

namespace qb::platform {
namespace gtk {
namespace {

// All loop state lives in a shared LoopState, so tasks posted to the main thread hold it weakly
// and do nothing once the loop is gone.
class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop() : state_(std::make_shared<LoopState>()) {}

  // Main thread only.
  int run(LoopCallbacks callbacks) override {
    if (!require_main_thread("EventLoop::run")) return 1;
    state_->callbacks = std::move(callbacks);
    state_->exit_code = 0;
    state_->running = true;
    // Each run gets a new generation. The posted ready callback fires only if that same run is
    // still going when the main loop reaches it, so a ready queued for an ended run is dropped.
    unsigned generation = ++state_->generation;
    generation_seen_ = generation;
    std::weak_ptr<LoopState> weak = state_;
    post_to_main([weak, generation] {
      auto state = weak.lock();
      if (state && state->running && state->generation == generation && state->callbacks.ready)
        state->callbacks.ready();
    });
    gtk_main();
    state_->running = false;
    // gtk_main returns after gtk_main_quit, and stop has already stored the code it returns.
    return state_->exit_code;
  }

  void quit(int exit_code) override {
    if (!on_main_thread()) {
      // The generation is read off the main thread only to tag the request; a quit that races
      // with the start of the next run is dropped rather than ending that run.
      std::weak_ptr<LoopState> weak = state_;
      unsigned generation = generation_seen_.load();
      post_to_main([weak, exit_code, generation] {
        auto state = weak.lock();
        // For example, a quit tagged with generation 2 does nothing once a third run has set
        // generation 3.
        if (state && state->generation == generation) stop(*state, exit_code);
      });
      return;
    }
    // On the main thread the quit applies at once, with no generation check.
    stop(*state_, exit_code);
  }

  void post(std::function<void()> task) override { post_to_main(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    post_to_main_after(delay, std::move(task));
  }

  bool on_main_thread() const override { return gtk::on_main_thread(); }

  Result<std::unique_ptr<Window>> create_window(WindowOptions window, WebViewOptions web_view,
                                                WindowCallbacks callbacks) override {
    if (!on_main_thread()) return fail("windows are created on the main thread only");
    auto created = GtkWindowImpl::create(state_, window, web_view, std::move(callbacks));
    if (!created) return fail(created.error());
    return std::unique_ptr<Window>(std::move(*created));
  }

  // Main thread only.
  void set_menu(Menu menu) override {
    if (!require_main_thread("EventLoop::set_menu")) return;
    state_->menu = std::move(menu);
    // The list is copied first, so the loop walks a fixed list of windows even if rebuild_menu
    // changes state_->windows.
    auto windows = state_->windows;
    for (auto* window : windows) window->rebuild_menu();
  }

  std::string application_name() const override {
    const char* name = g_get_application_name();
    return name ? name : "";
  }

 private:
  static void stop(LoopState& state, int exit_code) {
    state.exit_code = exit_code;
    // Outside a running gtk_main this only sets exit_code, which the next run resets to 0.
    if (state.running && gtk_main_level() > 0) gtk_main_quit();
  }

  std::shared_ptr<LoopState> state_;
  std::atomic<unsigned> generation_seen_{0};  // state_->generation, readable from any thread
};

}  // namespace
}  // namespace gtk

Result<std::unique_ptr<EventLoop>> create_event_loop() {
  // gtk_init_check reports a missing display as a failure instead of aborting. The calling thread
  // is then marked as the main thread that run, set_menu and create_window require.
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  gtk::mark_main_thread();
  return std::unique_ptr<EventLoop>(std::make_unique<gtk::GtkEventLoop>());
}

}  // namespace qb::platform
