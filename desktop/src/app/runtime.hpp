#pragma once
// The running application: capability store, start-up and shut-down, windows, and the bridge
// endpoints of every window. Everything here runs on the main thread unless a method says
// otherwise.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/worker_pool.hpp"
#include "bridge/api/capability.hpp"
#include "bridge/channels.hpp"
#include "bridge/events.hpp"
#include "bridge/init_scripts.hpp"
#include "bridge/origin_rules.hpp"
#include "platform/platform.hpp"

namespace qb {

struct AppContext {
  std::shared_ptr<const AppConfig> config;
  const EmbeddedAssetTable* assets = nullptr;
  platform::Icon default_icon;
  ExecutableRecord executable;
  std::vector<std::string> launch_args;
};

// Connections to modules that live outside the runtime, supplied by the entry point.
struct RuntimeModules {
  // The built-in "path" capability.
  std::function<Capability(AppHandle&)> path_capability;
  // Builds the asset scope during start-up; an error stops start-up.
  std::function<Result<void>(AppHandle&)> build_asset_scope;
  // Answers one request of the local file scheme; called on a worker thread.
  std::function<platform::SchemeResponse(const platform::SchemeRequest&, const std::string& window_origin)>
      serve_local_file;
  // Files dropped on a window, before the page hears of them.
  std::function<void(const std::vector<std::string>&)> files_dropped;
  // Where the web views keep cookies and storage.
  std::function<Result<std::string>()> website_data_directory;
  // Last look at each web view's settings before the window is built (test builds).
  std::function<void(platform::WebViewOptions&)> adjust_web_view;
};

class Runtime final : public AppHandle, private ChannelHost, private EventHost {
 public:
  Runtime(AppContext context, RuntimeModules modules, std::unique_ptr<platform::EventLoop> loop);
  ~Runtime() override;

  // Adds a capability to the store: a name registered again replaces the earlier entry and
  // moves to the end.
  void register_capability(Capability capability);
  std::vector<std::string> capability_names() const;

  // Starts up, runs the event loop and delivers the exit event; returns the loop's exit code,
  // or the error that stopped start-up before the loop ran.
  Result<int> run();

  // ---- AppHandle ----
  std::shared_ptr<const AppConfig> config() const override { return context_.config; }
  StateStore& state() override { return state_; }
  const ExecutableRecord& executable() const override { return context_.executable; }
  const std::vector<std::string>& launch_args() const override { return context_.launch_args; }
  void run_on_main(std::function<void()> task) override;
  void run_async(std::function<void()> task) override;
  std::shared_ptr<ChannelSink> channel_sink() override;

  // ---- for tests and tools ----
  ChannelHub& channels() { return *channels_; }
  EventHub& events() { return *events_; }
  const BridgeNames& bridge_names() const { return names_; }
  std::vector<std::string> window_labels() const override;
  // Main thread only; null when no such window exists.
  platform::Window* window(const std::string& label);

 private:
  struct CapabilityEntry {
    Capability capability;
    bool initialised = false;
  };
  struct WindowEntry {
    std::unique_ptr<platform::Window> window;
    std::string origin;
  };
  // Who sent a call: the window, and the sending frame's URL or origin when known.
  struct Caller {
    std::string window_label;
    std::optional<std::string> frame;
  };

  Result<void> initialise(CapabilityEntry& entry);
  Result<void> add_builtin(Capability capability);
  void deliver(const AppEvent& event);
  Result<void> create_window(const WindowSettings& settings);
  void centre(platform::Window& window);

  // Bridge endpoints.
  void on_script_message(const std::string& label, platform::ScriptMessage message);
  void on_ipc_request(const std::string& label, platform::SchemeRequest request, platform::SchemeResponder respond);
  void route(CommandRequest request, const Caller& caller, CommandResolver::Answer answer);
  void run_page_load_hooks(const std::string& label, const std::string& url);
  void answer_by_script(const std::string& label, CommandResponse response, CallbackId callback, CallbackId error);

  // Window lifecycle.
  bool on_close_requested(const std::string& label);
  void on_destroyed(const std::string& label);
  void on_window_event(const std::string& label, const platform::WindowEvent& event);
  bool on_navigation(const std::string& label, const std::string& url);
  std::string current_url(const std::string& label) const;

  // ChannelHost / EventHost
  void post_to_main(std::function<void()> task) override { run_on_main(std::move(task)); }
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    loop_->post_after(delay, std::move(task));
  }
  bool on_main_thread() const override;
  bool evaluate_in_window(const std::string& label, const std::string& script, std::function<void()> done) override;
  Result<void> evaluate_in_window(const std::string& label, const std::string& script) override;

  AppContext context_;
  RuntimeModules modules_;
  std::unique_ptr<platform::EventLoop> loop_;
  StateStore state_;
  BridgeNames names_;
  std::string transport_script_;

  mutable std::mutex store_mutex_;
  std::vector<CapabilityEntry> store_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowEntry> windows_;

  std::unique_ptr<RemoteAccessRules> rules_;
  std::shared_ptr<ChannelHub> channels_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace qb
