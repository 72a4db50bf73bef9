#pragma once
// A named unit of native functionality: hooks plus a table from command name to handler.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/api/app_handle.hpp"
#include "bridge/api/args.hpp"
#include "bridge/api/command.hpp"

namespace qb {

// One routed call as a handler receives it.
struct Invocation {
  CommandRequest request;
  std::string command;       // the command name after "plugin:<capability>|"
  std::string window_label;  // the window that sent the call
  AppHandle* app = nullptr;
  CommandResolver resolver;
  // Where channel messages of this call go (bound to the calling document); when empty, the
  // application's sink is used.
  std::shared_ptr<ChannelSink> channel_sink;

  ArgReader args() const { return ArgReader(request.body, command); }
  // A channel argument: a string holding "__CHANNEL__:<id>", bound to the calling window.
  Result<Channel> channel(std::string_view key) const;
};

struct CommandSpec {
  std::function<void(Invocation)> run;
  // Asynchronous handlers run on the worker pool; synchronous ones on the main thread.
  bool async = false;
};

namespace app_event {
struct Ready {};
// Any listener may call prevent() to keep the loop running with no windows.
struct ExitRequested {
  std::function<void()> prevent;
};
struct Exit {
  int code = 0;
};
struct WindowDestroyed {
  std::string label;
};
struct Opened {
  std::vector<std::string> urls;
};
}  // namespace app_event

using AppEvent = std::variant<app_event::Ready, app_event::ExitRequested, app_event::Exit, app_event::WindowDestroyed,
                              app_event::Opened>;

struct Capability {
  std::string name;
  // Called once at start with the capability's settings value (JSON null when not configured).
  std::function<Result<void>(AppHandle&, const Json& settings)> initialise;
  // Script injected into every page (empty: none).
  std::string page_script;
  std::function<void(const std::string& window_label)> window_created;
  // Before each navigation of a window; false refuses it.
  std::function<bool(const std::string& window_label, const std::string& url)> navigation;
  std::function<void(const std::string& window_label, const std::string& url)> page_load;
  std::function<void(const AppEvent&)> on_event;
  std::map<std::string, CommandSpec, std::less<>> commands;
};

}  // namespace qb
