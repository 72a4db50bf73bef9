// Argument decoding of every command a page can reach, driven through each capability's command
// table with a fuzzed JSON body and request headers: path, event, channel (its fetch reads a
// header), shell (with a scope that allows one harmless program and no opening) and websocket up
// to the network step (the service is stopped first, so "connect" decodes everything and is
// then refused). Process commands are left out: they end the process. Input: a selector byte,
// the command name, NUL, the JSON body, NUL, header lines.
#include <atomic>

#include "bridge/channels.hpp"
#include "bridge/events.hpp"
#include "bridge/path/path_capability.hpp"
#include "capabilities/shell/shell_capability.hpp"
#include "capabilities/websocket/websocket_capability.hpp"
#include "fuzz_input.hpp"
#include "support/inline_app.hpp"

namespace {

class Sink : public qb::ChannelSink {
 public:
  bool send(qb::CallbackId, const std::string&, qb::CommandBody) override { return true; }
};

// The configuration compiled into the application; channel messages are dropped.
class App : public qb::test::InlineApp {
 public:
  App() : InlineApp(qb::compiled_app_config()) {}
  std::shared_ptr<qb::ChannelSink> channel_sink() override { return sink_; }

 private:
  std::shared_ptr<qb::ChannelSink> sink_ = std::make_shared<Sink>();
};

class Host : public qb::EventHost {
 public:
  std::vector<std::string> window_labels() const override { return {"main", "other"}; }
  qb::Result<void> evaluate_in_window(const std::string&, const std::string&) override { return qb::ok(); }
};

class Channels : public qb::ChannelHost {
 public:
  void post_to_main(std::function<void()> task) override { task(); }
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }
  bool evaluate_in_window(const std::string&, const std::string&, std::function<void()> done) override {
    done();
    return true;
  }
};

struct World {
  App app;
  Host host;
  qb::EventHub events{host, qb::BridgeNames::random()};
  Channels channel_host;
  std::shared_ptr<qb::ChannelHub> channels = std::make_shared<qb::ChannelHub>(channel_host, "__delivery");
  std::shared_ptr<qb::websocket::WebSocketService> sockets = std::make_shared<qb::websocket::WebSocketService>();
  std::vector<qb::Capability> capabilities;

  World() {
    qb::PathEnvironment env{"com.quillbeam.fuzz", {}};
    capabilities.push_back(qb::make_path_capability(env));
    capabilities.push_back(events.make_capability());
    qb::ShellDependencies shell_deps;
    shell_deps.opener.program = "/bin/true";
    capabilities.push_back(qb::make_shell_capability(std::move(shell_deps)));
    auto shell_settings = qb::parse_json(R"({"scope": [
      {"name": "true", "cmd": "/bin/true", "args": ["-", {"validator": "^[a-z]{1,8}$"}]},
      {"name": "any", "cmd": "/bin/true", "args": true}], "open": false})");
    if (!shell_settings || !capabilities.back().initialise(app, *shell_settings)) std::abort();
    sockets->stop();
    capabilities.push_back(qb::websocket::make_websocket_capability(sockets));
    capabilities.push_back(channels->make_capability());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  if (size == 0) return 0;
  // '0' path, '1' event, '2' shell, '3' websocket, '4' channel; any other byte wraps around.
  auto& capability = world->capabilities[static_cast<std::uint8_t>(data[0] - '0') % world->capabilities.size()];
  auto parts = qb::fuzz::fields(qb::fuzz::as_text(data + 1, size - 1), 3);
  auto body = qb::parse_json(parts[1]);
  if (!body) return 0;
  auto command = capability.commands.find(parts[0]);
  if (command == capability.commands.end()) return 0;

  std::string cmd = "plugin:" + capability.name + "|" + command->first;
  auto answers = std::make_shared<std::atomic<int>>(0);
  qb::CommandResolver resolver("main", cmd, 1, 2, [answers](qb::CommandResponse) { ++*answers; });
  qb::Invocation inv{qb::CommandRequest{cmd, 1, 2, std::move(*body),
                                        qb::fuzz::header_lines<qb::Headers>(parts[2])}, command->first, "main", &world->app,
                     resolver, std::make_shared<Sink>()};
  command->second.run(std::move(inv));
  return 0;
}
