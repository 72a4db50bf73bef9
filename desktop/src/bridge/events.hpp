#pragma once
// The event capability: page listeners registered per window, emits to windows, and the
// window events the native side raises.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/api/capability.hpp"
#include "bridge/init_scripts.hpp"

namespace qb {

// True when every character is alphabetic or numeric (Unicode), or one of - / : _.
bool is_valid_event_name(std::string_view name);

inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
inline constexpr std::string_view kWindowLabelRule =
    "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

namespace window_events {
inline constexpr std::string_view kResized = "bridge://resize";
inline constexpr std::string_view kMoved = "bridge://move";
inline constexpr std::string_view kCloseRequested = "bridge://close-requested";
inline constexpr std::string_view kDestroyed = "bridge://destroyed";
inline constexpr std::string_view kFocus = "bridge://focus";
inline constexpr std::string_view kBlur = "bridge://blur";
inline constexpr std::string_view kScaleChange = "bridge://scale-change";
inline constexpr std::string_view kThemeChanged = "bridge://theme-changed";
inline constexpr std::string_view kFileDrop = "bridge://file-drop";
inline constexpr std::string_view kFileDropHover = "bridge://file-drop-hover";
inline constexpr std::string_view kFileDropCancelled = "bridge://file-drop-cancelled";
}  // namespace window_events

// What the event system needs from the window manager.
class EventHost {
 public:
  virtual ~EventHost() = default;
  virtual std::vector<std::string> window_labels() const = 0;
  // Main thread: evaluates in the window's main frame.
  virtual Result<void> evaluate_in_window(const std::string& label, const std::string& script) = 0;
};

class EventHub {
 public:
  EventHub(EventHost& host, BridgeNames names) : host_(host), names_(std::move(names)) {}

  Capability make_capability();

  // Delivers a window event from `source` to every window listening for it (globally or with
  // `source` as target).
  void emit_window_event(const std::string& source, std::string_view event, const Json& payload);
  // Delivers close-requested; false when a global listener of the window keeps it open.
  bool close_requested(const std::string& label);
  // After the window is gone: delivers destroyed and removes the label from every page's list.
  void window_destroyed(const std::string& label);

  // Register, unregister and emit on behalf of a window (the commands' work).
  Result<std::uint64_t> listen(const std::string& window, const std::string& event,
                               const std::optional<std::string>& target, CallbackId handler);
  void unlisten(const std::string& window, const std::string& event, std::uint64_t id);
  Result<void> emit(const std::string& window, const std::string& event, const std::optional<std::string>& target,
                    const Json& payload);

  bool has_listener(const std::string& window, const std::optional<std::string>& target, std::string_view event) const;

 private:
  struct ListenerKey {
    std::optional<std::string> target;
    std::string event;
    auto operator<=>(const ListenerKey&) const = default;
  };
  struct WindowListeners {
    mutable std::mutex mutex;
    std::map<ListenerKey, std::set<std::uint64_t>> keys;
  };

  std::shared_ptr<WindowListeners> listeners_of(const std::string& window);
  std::string delivery_script(std::string_view event, const std::optional<std::string>& source, const Json& payload) const;

  EventHost& host_;
  BridgeNames names_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowListeners>> windows_;
};

}  // namespace qb
