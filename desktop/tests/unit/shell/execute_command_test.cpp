/*
 * Tests the execute, kill and stdin_write command handlers end to end against a ShellState built
 * from kSettings. Each call goes through test::make_invocation with an AnswerSlot that receives
 * the handler's response. Streamed events reach a recording sink on the channel named in onEvent.
 * The cases cover the pid answer and event stream, kill and later calls on a pid that is gone,
 * stdin as text and bytes, write order and blocking, refusals with their exact messages,
 * environment options and sidecar lookup through match_sidecar.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capabilities/shell/execute_command.hpp"
#include "shell_test_support.hpp"

namespace qb {
namespace {

// Ignores SIGPIPE in the test process, so a write to a closed child input reports an error instead
// of ending the test run.
const bool broken_pipe_ignored = (ignore_broken_pipe_signal(), true);

// sh accepts any arguments, sleep and head only their fixed lists, env has no args entry, and
// bin/tool is a sidecar that accepts any arguments.
constexpr const char* kSettings = R"({"scope": [
  {"name": "sh", "cmd": "/bin/sh", "args": true},
  {"name": "sleep", "cmd": "/bin/sleep", "args": ["30"]},
  {"name": "env", "cmd": "/usr/bin/env"},
  {"name": "head", "cmd": "/usr/bin/head", "args": ["-n", "2"]},
  {"name": "bin/tool", "sidecar": true, "args": true}
]})";

Json event(const char* name, Json payload) { return Json{{"event", name}, {"payload", std::move(payload)}}; }

// A ShellState over kSettings and a recording page.
struct ShellFixture : testing::Test {
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
  // Left default unless a test sets its path and then calls make_state again, as the sidecar test
  // does.
  ExecutableRecord executable;
  std::unique_ptr<ShellState> state;
  // Ids start at 100 and grow with every execute, so each one has its own stream in the sink.
  CallbackId next_channel = 100;

  // Builds the state from the settings and the current config and executable, so a test that
  // changes either must call this again; a scope error stops the test.
  void make_state(const char* settings = kSettings) {
    auto scope = ShellScope::from_settings(*parse_json(settings), {});
    ASSERT_TRUE(scope) << scope.error();
    state = std::make_unique<ShellState>(config, executable, std::move(*scope), Opener::platform_default());
  }

  void SetUp() override { make_state(); }

  using Handler = void (*)(Invocation, ShellState&);
  // Runs the handler on this thread, then blocks until the slot holds its answer, which may be
  // posted later from another thread.
  std::optional<CommandResponse> call(Handler handler, const std::string& command, Json payload) {
    auto slot = std::make_shared<test::AnswerSlot>();
    handler(test::make_invocation(command, std::move(payload), sink, slot), *state);
    return slot->wait();
  }

  // Runs "execute"; the channel id is returned through `channel`.
  std::optional<CommandResponse> execute(const std::string& program, Json args, Json options, CallbackId& channel) {
    // The channel goes into onEvent as __CHANNEL__: followed by the id; a bare number is refused,
    // as the refusal test shows.
    channel = next_channel++;
    return call(handle_execute, "execute",
                Json{{"program", program},
                     {"args", std::move(args)},
                     {"onEvent", "__CHANNEL__:" + std::to_string(channel)},
                     {"options", std::move(options)}});
  }

  // Returns the pid from a successful execute, or 0 after a test failure that prints the answer
  // and any error text.
  std::uint32_t start(const std::string& program, Json args, Json options, CallbackId& channel) {
    auto answer = execute(program, std::move(args), std::move(options), channel);
    auto pid = test::success_value(answer);
    EXPECT_TRUE(pid.is_number_unsigned()) << pid.dump() << " " << test::failure_text(answer).value_or("");
    return pid.is_number_unsigned() ? pid.get<std::uint32_t>() : 0;
  }

  std::optional<CommandResponse> kill(std::uint32_t pid) {
    return call(handle_kill, "kill", Json{{"cmd", "killChild"}, {"pid", pid}});
  }
  std::optional<CommandResponse> write(std::uint32_t pid, Json buffer) {
    return call(handle_stdin_write, "stdin_write", Json{{"pid", pid}, {"buffer", std::move(buffer)}});
  }
};

// The answer carries only the pid; output streams on the channel, and by Terminated the registry
// entry is already gone.
TEST_F(ShellFixture, ExecuteAnswersTheProcessIdAndStreamsTheEvents) {
  CallbackId channel;
  auto pid = start("sh", Json::array({"-c", "printf 'a\\nb\\n'; exit 3"}), Json::object(), channel);
  EXPECT_GT(pid, 0u);
  EXPECT_EQ(sink->events_until_terminated(channel),
            (std::vector<Json>{event("Stdout", "a"), event("Stdout", "b"),
                               event("Terminated", Json{{"code", 3}, {"signal", nullptr}})}));
  EXPECT_EQ(state->registry->size(), 0u);
}

// kill removes the entry at once and the child reports signal 9; a second kill and a write to the
// same pid then succeed with no effect.
TEST_F(ShellFixture, KillEndsTheChildWithSignalNineAndLaterCallsSucceed) {
  CallbackId channel;
  auto pid = start("sleep", nullptr, Json::object(), channel);
  EXPECT_EQ(state->registry->size(), 1u);
  EXPECT_EQ(test::success_value(kill(pid)), nullptr);
  EXPECT_EQ(state->registry->size(), 0u);
  EXPECT_EQ(sink->events_until_terminated(channel),
            (std::vector<Json>{event("Terminated", Json{{"code", nullptr}, {"signal", 9}})}));
  EXPECT_EQ(test::success_value(kill(pid)), nullptr);
  EXPECT_EQ(test::success_value(write(pid, "late")), nullptr);
}

// head -n 2 exits after two lines: one sent as UTF-8 text and one as bytes 104, 105, 10 (hi and a
// newline), each giving one Stdout line.
TEST_F(ShellFixture, StdinTakesTextAndByteArrays) {
  CallbackId channel;
  auto pid = start("head", nullptr, Json::object(), channel);
  EXPECT_EQ(test::success_value(write(pid, "h\xC3\xA9llo\n")), nullptr);
  EXPECT_EQ(test::success_value(write(pid, Json::array({104, 105, 10}))), nullptr);
  EXPECT_EQ(sink->events_until_terminated(channel),
            (std::vector<Json>{event("Stdout", "h\xC3\xA9llo"), event("Stdout", "hi"),
                               event("Terminated", Json{{"code", 0}, {"signal", nullptr}})}));
}

// All 200 writes are issued before any answer is awaited; head echoes them in order, so they reach
// the pipe in call order, and 201 events means 200 lines plus Terminated.
TEST_F(ShellFixture, WritesIssuedWithoutWaitingArriveInCallOrder) {
  CallbackId channel;
  auto pid = start("sh", Json::array({"-c", "head -n 200"}), Json::object(), channel);
  std::vector<std::shared_ptr<test::AnswerSlot>> slots;
  for (int i = 0; i < 200; ++i) {
    slots.push_back(std::make_shared<test::AnswerSlot>());
    handle_stdin_write(test::make_invocation("stdin_write",
                                             Json{{"pid", pid}, {"buffer", "line " + std::to_string(i) + "\n"}},
                                             sink, slots.back()),
                       *state);
  }
  for (const auto& slot : slots) EXPECT_EQ(test::success_value(slot->wait()), nullptr);
  auto events = sink->events_until_terminated(channel);
  ASSERT_EQ(events.size(), 201u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(events[i], event("Stdout", "line " + std::to_string(i)));
}

// The shell closes its input and then says so; once that line arrives, a write fails with the
// broken-pipe text, and the entry stays because the child still runs until the kill below.
TEST_F(ShellFixture, WritingToAChildThatClosedItsInputFails) {
  CallbackId channel;
  auto pid = start("sh", Json::array({"-c", "exec 0<&-; echo closed; exec sleep 30"}), Json::object(), channel);
  ASSERT_TRUE(sink->wait_for_count(channel, 1));
  EXPECT_EQ(test::failure_text(write(pid, "x")), "Broken pipe (os error 32)");
  EXPECT_EQ(state->registry->size(), 1u);
  EXPECT_EQ(test::success_value(kill(pid)), nullptr);
  sink->events_until_terminated(channel);
}

TEST_F(ShellFixture, DroppingTheStateEndsEveryThreadWhileADescendantHoldsTheOutput) {
  CallbackId channel;
  start("sh", Json::array({"-c", "sleep 1000 & echo $!; wait"}), Json::object(), channel);
  ASSERT_TRUE(sink->wait_for_count(channel, 1));
  // The first Stdout line is the pid of the background sleep, which inherits both output pipes; it
  // is killed afterwards so it does not outlive the test.
  auto descendant = std::stoi(sink->messages().front().value["payload"].get<std::string>());
  // The shell is killed; its `sleep` keeps both output pipes open. Without cancelling the
  // readers this would wait for the sleep to end.
  state.reset();
  ::kill(descendant, SIGKILL);
}

TEST_F(ShellFixture, StdinWriteArguments) {
  // A pid that never named a child: nothing is written and the call succeeds.
  EXPECT_EQ(test::success_value(write(4000000000u, "x")), nullptr);
  // Anything but a string or an array of integers from 0 to 255 fails to match the buffer: a
  // number, 256, -1, a string element, an object and null all give this same message.
  const std::string mismatch =
      "invalid args `buffer` for command `stdin_write`: data did not match any variant of untagged enum Buffer";
  for (const Json& bad : {Json(5), Json::array({256}), Json::array({-1}), Json::array({"a"}), Json::object(), Json()})
    EXPECT_EQ(test::failure_text(write(1, bad)), mismatch) << bad.dump();
  // A missing pid, and a pid that does not fit an unsigned 32-bit value, are each reported with
  // the key and the reason.
  EXPECT_EQ(test::failure_text(call(handle_stdin_write, "stdin_write", Json{{"buffer", "x"}})),
            "invalid args `pid` for command `stdin_write`: command stdin_write missing required key pid");
  EXPECT_EQ(test::failure_text(call(handle_kill, "kill", Json{{"pid", -1}})),
            "invalid args `pid` for command `kill`: invalid value: integer `-1`, expected u32");
}

TEST_F(ShellFixture, ALargeWriteToAChildThatNeverReadsDoesNotHoldTheCaller) {
  CallbackId channel;
  auto pid = start("sleep", nullptr, Json::object(), channel);
  auto slot = std::make_shared<test::AnswerSlot>();
  // Far more than a pipe holds; `sleep` never reads it.
  handle_stdin_write(test::make_invocation("stdin_write", Json{{"pid", pid}, {"buffer", std::string(1 << 20, 'x')}},
                                           sink, slot),
                     *state);
  EXPECT_FALSE(slot->answered());
  // Other commands still go through, and killing the child ends the waiting write.
  EXPECT_EQ(test::success_value(write(4000000000u, "x")), nullptr);
  // Killing the child closes the read end of its input, so the pending write ends with the
  // broken-pipe error.
  EXPECT_EQ(test::success_value(kill(pid)), nullptr);
  EXPECT_EQ(test::failure_text(slot->wait()), "Broken pipe (os error 32)");
  sink->events_until_terminated(channel);
}

TEST_F(ShellFixture, RefusalsRegisterNothingAndSendNothing) {
  struct Case {
    const char* program;
    Json args;
    Json options;
    std::string error;
  };
  // Refused programs, a sidecar not listed in externalBin, an encoding name in the wrong case (raw
  // is accepted, RAW is not), a missing working directory and malformed options or args. Each must
  // fail before anything is registered or any event is sent.
  const Case cases[] = {
      {"nosuch", nullptr, Json::object(), "program not allowed on the configured shell scope: nosuch"},
      // In scope, but a single string for a rule with an argument list: the page is not told why.
      {"head", "-n", Json::object(), "program not allowed on the configured shell scope: head"},
      {"bin/tool", nullptr, Json::object(), "program not allowed on the configured shell scope: bin/tool"},
      {"bin/tool", nullptr, Json{{"sidecar", true}}, "sidecar not configured under `bundle.externalBin`: bin/tool"},
      {"sh", Json::array({"-c", "true"}), Json{{"encoding", "RAW"}}, "unknown encoding RAW"},
      {"sh", Json::array({"-c", "true"}), Json{{"cwd", "/nonexistent/quillbeam-dir"}},
       "No such file or directory (os error 2)"},
      {"sh", Json::array({"-c", "true"}), Json{{"env", 5}},
       "invalid args `options` for command `execute`: invalid type: integer `5`, expected a map"},
      {"sh", Json::array({"-c", "true"}), 5,
       "invalid args `options` for command `execute`: invalid type: integer `5`, expected a map"},
      {"sh", Json::object(), Json::object(),
       "invalid args `args` for command `execute`: data did not match any variant of untagged enum ExecuteArgs"},
  };
  for (const auto& c : cases) {
    CallbackId channel;
    EXPECT_EQ(test::failure_text(execute(c.program, c.args, c.options, channel)), c.error) << c.program;
  }
  // None of the refusals left a registry entry or a message in the sink.
  EXPECT_EQ(state->registry->size(), 0u);
  EXPECT_TRUE(sink->messages().empty());
  CallbackId channel;
  // A numeric onEvent is refused, and the message names the expected channel format.
  EXPECT_EQ(test::failure_text(call(handle_execute, "execute",
                                    Json{{"program", "sh"}, {"args", nullptr}, {"onEvent", 7}, {"options", {}}})),
            "invalid args `onEvent` for command `execute`: invalid channel value `7`, expected a string in the "
            "`__CHANNEL__:ID` format");
  (void)channel;
}

// An absent env inherits the environment (PATH appears), an env of null clears it completely, and
// an env map adds to the inherited one.
TEST_F(ShellFixture, EnvironmentNullVersusAbsent) {
  auto lines = [&](Json options) {
    CallbackId channel;
    start("env", nullptr, std::move(options), channel);
    std::vector<Json> out;
    for (const auto& e : sink->events_until_terminated(channel))
      if (e["event"] == "Stdout") out.push_back(e["payload"]);
    return out;
  };
  auto inherited = lines(Json::object());
  EXPECT_NE(std::find(inherited.begin(), inherited.end(), Json("PATH=" + std::string(std::getenv("PATH")))),
            inherited.end());
  EXPECT_EQ(lines(Json{{"env", nullptr}}), std::vector<Json>{});
  auto added = lines(Json{{"env", {{"QB_ADDED", "1"}}}});
  EXPECT_EQ(added.size(), inherited.size() + 1);
}

TEST_F(ShellFixture, SidecarsRunFromTheExecutablesDirectory) {
  auto dir = std::filesystem::temp_directory_path() / ("qb-sidecar-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream tool(dir / "tool");
    tool << "#!/bin/sh\necho \"sidecar $1\"\n";
  }
  ::chmod((dir / "tool").c_str(), 0755);
  // The script sits in the executable's directory under the name tool, and that file is what runs
  // for the entry bin/tool.
  executable.path = (dir / "quillbeam").string();
  // The sidecar must be named both in externalBin and in the scope; make_state is called again so
  // the state sees the new config and executable.
  config->bundle.external_bin = std::vector<std::string>{"other", "bin/tool"};
  make_state();

  CallbackId channel;
  start("bin/tool", Json::array({"one"}), Json{{"sidecar", true}}, channel);
  EXPECT_EQ(sink->events_until_terminated(channel),
            (std::vector<Json>{event("Stdout", "sidecar one"),
                               event("Terminated", Json{{"code", 0}, {"signal", nullptr}})}));
  // The extension is dropped only to find the entry; the scope is asked for the name as sent.
  EXPECT_EQ(test::failure_text(execute("bin/tool.exe", nullptr, Json{{"sidecar", true}}, channel)),
            "Scoped command bin/tool.exe not found");
  std::filesystem::remove_all(dir);
}

// A program matches an entry exactly or with its last extension removed. bin/tool.exe and
// bin/tool.sh both give bin/tool, even though bin/tool.exe is itself listed. helper.x.y loses only
// .y and finds nothing. .hidden matches as written. a/c and tool find nothing, so the directory
// part must agree. An empty list matches nothing.
TEST(MatchSidecar, ExactOrWithoutTheLastExtension) {
  const std::vector<std::string> entries = {"bin/tool", "bin/tool.exe", "helper", ".hidden", "a.b/c"};
  struct Case {
    const char* program;
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {"bin/tool", "bin/tool"},  {"bin/tool.exe", "bin/tool"}, {"bin/tool.sh", "bin/tool"},
      {"helper.x.y", std::nullopt}, {"helper.x", "helper"},    {".hidden", ".hidden"},
      {"a.b/c", "a.b/c"},        {"a/c", std::nullopt},        {"tool", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_sidecar(c.program, entries), c.entry) << c.program;
  EXPECT_EQ(match_sidecar("bin/tool", {}), std::nullopt);
}

}  // namespace
}  // namespace qb
