/*
 * Runs the shell capability through its command table as the bridge would. make_shell_capability
 * builds the record, and initialise parses the shell settings into a ShellState kept in the app's
 * state. Each command then runs from an Invocation whose single answer lands in an AnswerSlot.
 * Because the invocations carry no sink, channel events from spawned children reach the FakeApp's
 * RecordingSink. initialise must come first, otherwise commands are refused.
 */
#include <gtest/gtest.h>

#include "capabilities/shell/child_start.hpp"
#include "capabilities/shell/shell_capability.hpp"
#include "capabilities/shell/shell_capability_state.hpp"
#include "shell_test_support.hpp"
#include "support/inline_app.hpp"

namespace qb::embedded {
extern const std::string_view shell_page_api_js;
extern const std::string_view shell_link_opener_js;
}  // namespace qb::embedded

namespace qb {
namespace {

// The comma operator lets the call happen while a namespace-scope constant is initialised, so it
// runs once before any test starts.
const bool broken_pipe_ignored = (ignore_broken_pipe_signal(), true);

// The record compiled into the application (no external binaries, no shell settings); channels
// go to a recording sink.
class FakeApp : public test::InlineApp {
 public:
  FakeApp() : InlineApp(compiled_app_config()) {}
  // Every channel message goes to this one recording sink, so a test can read a child's events
  // after its commands have answered.
  std::shared_ptr<ChannelSink> channel_sink() override { return sink_; }

  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
};

// Blocks until the command answers or kPatience runs out, and nullopt means no answer came; async
// commands answer through the same slot. at() throws for a command name the capability lacks.
std::optional<CommandResponse> call(Capability& capability, FakeApp& app, const std::string& command, Json payload) {
  auto slot = std::make_shared<test::AnswerSlot>();
  // No per-call sink: channels go to the application's sink.
  capability.commands.at(command).run(test::make_invocation(command, std::move(payload), nullptr, slot, &app));
  return slot->wait();
}

TEST(ShellCapability, RegistrationRecord) {
  auto capability = make_shell_capability({});
  EXPECT_EQ(capability.name, "shell");
  // The link opener comes before the page API script, which is the order the page API harness
  // compiles them in.
  EXPECT_EQ(capability.page_script,
            std::string(embedded::shell_link_opener_js) + std::string(embedded::shell_page_api_js));
  ASSERT_EQ(capability.commands.size(), 4u);
  EXPECT_TRUE(capability.commands.at("execute").async);
  EXPECT_FALSE(capability.commands.at("stdin_write").async);
  EXPECT_FALSE(capability.commands.at("kill").async);
  EXPECT_TRUE(capability.commands.contains("open"));
}

// With the compiled-in settings, execute is refused both for a plain program and for a sidecar.
// stdin_write and kill on pid 1, which was never spawned, still succeed with null. For open, the
// test only checks that some answer arrives.
TEST(ShellCapability, ShippedSettingsAllowNothing) {
  FakeApp app;
  auto capability = make_shell_capability({});
  ASSERT_TRUE(capability.initialise(app, app.config()->settings_for("shell")));
  ASSERT_NE(app.state().get<ShellState>(), nullptr);
  EXPECT_EQ(test::failure_text(call(capability, app, "execute",
                                    Json{{"program", "sh"}, {"args", nullptr}, {"onEvent", "__CHANNEL__:1"},
                                         {"options", Json::object()}})),
            "program not allowed on the configured shell scope: sh");
  EXPECT_EQ(test::failure_text(call(capability, app, "execute",
                                    Json{{"program", "tool"}, {"args", nullptr}, {"onEvent", "__CHANNEL__:1"},
                                         {"options", {{"sidecar", true}}}})),
            "sidecar not configured under `bundle.externalBin`: tool");
  EXPECT_EQ(test::success_value(call(capability, app, "stdin_write", Json{{"pid", 1}, {"buffer", "x"}})), nullptr);
  EXPECT_EQ(test::success_value(call(capability, app, "kill", Json{{"pid", 1}})), nullptr);
  EXPECT_TRUE(call(capability, app, "open", Json{{"path", "https://example.com"}}).has_value());
}

TEST(ShellCapability, InvalidSettingsFailSetup) {
  FakeApp app;
  auto capability = make_shell_capability({});
  // A scope entry that has a name but no cmd makes initialise fail.
  auto result = capability.initialise(app, Json{{"scope", Json::array({Json{{"name", "x"}}})}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The shell scope `command` value is required.");
}

// Without initialise no ShellState exists, so even kill fails with this text.
TEST(ShellCapability, CommandsBeforeSetupAreRefused) {
  FakeApp app;
  auto capability = make_shell_capability({});
  EXPECT_EQ(test::failure_text(call(capability, app, "kill", Json{{"pid", 1}})),
            "the shell capability is not initialised");
}

// Both children come from the single "sleep" scope entry, each on its own channel, and execute
// answers with the pid as an unsigned number. ExitRequested leaves the registry as it was; only
// Exit empties it. Each channel then gets exactly one Terminated event with no code and signal 9.
// events_until_terminated waits for that event, because it arrives after on_event returns.
TEST(ShellCapability, TheExitEventKillsEveryRegisteredChild) {
  FakeApp app;
  auto capability = make_shell_capability({});
  ASSERT_TRUE(capability.initialise(
      app, Json{{"scope", Json::array({Json{{"name", "sleep"}, {"cmd", "/bin/sleep"}, {"args", Json::array({"30"})}}})}}));
  for (int channel : {1, 2}) {
    auto pid = test::success_value(call(capability, app, "execute",
                                        Json{{"program", "sleep"}, {"args", nullptr},
                                             {"onEvent", "__CHANNEL__:" + std::to_string(channel)},
                                             {"options", Json::object()}}));
    ASSERT_TRUE(pid.is_number_unsigned()) << pid.dump();
  }
  auto state = app.state().get<ShellState>();
  EXPECT_EQ(state->registry->size(), 2u);
  capability.on_event(app_event::ExitRequested{});
  EXPECT_EQ(state->registry->size(), 2u);
  capability.on_event(app_event::Exit{0});
  EXPECT_EQ(state->registry->size(), 0u);
  const Json killed = Json{{"event", "Terminated"}, {"payload", {{"code", nullptr}, {"signal", 9}}}};
  for (CallbackId channel : {1u, 2u})
    EXPECT_EQ(app.sink_->events_until_terminated(channel), std::vector<Json>{killed});
}

}  // namespace
}  // namespace qb
