/*
 * Runs the process capability's exit and restart commands inside a separately spawned probe
 * program and checks the JSON lines it records, its exit status and its standard error. It also
 * checks the capability's shape and runs its page script under Node. run_probe owns the whole life
 * of one run: it builds the probe's environment, arguments, working directory and stderr file, and
 * makes this process a child subreaper. It then waits, with a time bound, for the probe and for
 * any instance the probe relaunched, and finally reads the record and stderr files. Each test case
 * uses a fresh TempDir, so the record file and stderr file start out absent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capabilities/process/process_capability.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/command_output.hpp"

namespace qb::embedded {
// The embedded page script text; it is compared with the capability's page_script and written to a
// file for Node to run.
extern const std::string_view process_page_script_js;
}

// Read by run_probe to copy this process's environment into the probe's.
extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;

// Generous bound on how long any probe may take; reached only when something hangs.
constexpr auto probe_deadline = std::chrono::seconds(60);

using test::TempDir;

// Collected result of one run_probe call.
struct ProbeRun {
  int status = -1;  // exit status, or -1 when the probe did not exit normally
  // One parsed JSON value per record line, in the order written. The first comes from the original
  // instance; a second comes from either the relaunched instance or the probe's rejection line.
  std::vector<Json> lines;
  std::string stderr_text;
  std::vector<int> relaunched_statuses;  // statuses of instances the probe left behind
};

// Waits for `pid` (or any child with -1), killing it when the deadline passes.
std::optional<std::pair<pid_t, int>> wait_bounded(pid_t pid) {
  // Each call has its own deadline, so the wait for the probe and each later wait on -1 get 60
  // seconds apiece.
  auto until = std::chrono::steady_clock::now() + probe_deadline;
  while (true) {
    int status = 0;
    // Polling with WNOHANG rather than blocking lets the deadline be checked between polls.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got > 0) return std::make_pair(got, status);
    // EINTR is retried. With pid -1 and no children left, waitpid fails with ECHILD, and that ends
    // run_probe's loop over relaunched instances.
    if (got < 0 && errno != EINTR) return std::nullopt;  // no such child
    if (std::chrono::steady_clock::now() > until) {
      // Only a named pid is killed; on a timed-out wait on -1 the failure is just recorded.
      if (pid > 0) ::kill(pid, SIGKILL);
      ADD_FAILURE() << "probe did not finish in time";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A probe ended by a signal, including the SIGKILL sent at the deadline, is reported as -1.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Starts the probe as `program` with `args` in `cwd`, with the action in its environment, and
// waits for it and for any instance it relaunched. This process is a child subreaper, so a
// relaunched instance becomes our child when the probe ends.
ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args, const Json& action,
                   const std::string& cwd) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Both files live in cwd, the test's TempDir, so runs never share them.
  const std::string record = cwd + "/record.jsonl", err = cwd + "/stderr.txt";
  std::error_code ignored;
  // The probe treats a non-empty record file as proof that it is the relaunched instance. A
  // leftover record would make the first instance return 0 without running the command.
  fs::remove(record, ignored);

  // Inherited QB_PROBE_ variables are dropped so the three set below are the only ones the probe
  // sees.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("QB_PROBE_")) env_text.emplace_back(entry);
  }
  env_text.push_back("QB_PROBE_RECORD=" + record);
  env_text.push_back("QB_PROBE_ACTION=" + dump_json(action));
  // A fixed mark lets the restart test check that the relaunched instance inherited the
  // environment.
  env_text.push_back("QB_PROBE_MARK=inherited");
  // envp and argv hold pointers into env_text and argv_text, which must stay alive until
  // posix_spawn returns.
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is the path exactly as given, so a path through a symbolic link reaches the probe
  // unchanged.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's working directory is set without changing this process's own directory.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The probe's standard error goes to a truncated file that the tests compare afterwards.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, hence strerror(spawned) below.
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  ProbeRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the probe: " << std::strerror(spawned);
    return run;
  }
  // The probe is waited for first. If that wait fails, status stays -1. The loop that follows
  // collects every remaining child, which are the relaunched instances reparented to this
  // subreaper.
  if (auto done = wait_bounded(pid)) run.status = exit_status(done->second);
  while (auto other = wait_bounded(-1)) run.relaunched_statuses.push_back(exit_status(other->second));

  // The record is read only after every instance has ended, so no line can be partly written.
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    auto parsed = parse_json(line);
    if (parsed) run.lines.push_back(*parsed);
    else ADD_FAILURE() << "bad record line: " << line;
  }
  std::ifstream err_in(err);
  std::stringstream err_text;
  err_text << err_in.rdbuf();
  run.stderr_text = err_text.str();
  return run;
}

// Path of the probe binary, taken from the QB_PROCESS_PROBE preprocessor definition.
const std::string probe = QB_PROCESS_PROBE;

// Only the low byte of the requested code survives as the status. For example, 256 ends with 0, -1
// with 255, and 2147483647 (low byte 0xFF) with 255. A single record line shows the probe ended
// inside the handler.
TEST(ProcessExit, EndsWithTheStatusModulo256) {
  struct Case {
    Json code;
    int seen;
  };
  for (const auto& c : std::vector<Case>{{0, 0}, {3, 3}, {256, 0}, {-1, 255}, {2147483647, 255}}) {
    TempDir tmp;
    auto run = run_probe(probe, {}, {{"command", "exit"}, {"payload", {{"code", c.code}}}}, tmp.path());
    EXPECT_EQ(run.status, c.seen) << c.code;
    ASSERT_EQ(run.lines.size(), 1u) << "the probe must end inside the handler";
    EXPECT_TRUE(run.relaunched_statuses.empty());
  }
}

// A refused payload makes the probe record a rejection line and exit with 42, so the run leaves
// exactly two lines.
TEST(ProcessExit, ArgumentErrorsAreAnsweredAndTheProcessKeepsRunning) {
  struct Case {
    Json payload;
    std::string rejection;
  };
  // 2147483648 is one past the largest 32-bit signed integer, so it fails as a value rather than
  // as a type.
  const std::vector<Case> cases = {
      {{{"code", "3"}}, "invalid args `code` for command `exit`: invalid type: string \"3\", expected i32"},
      {Json::object(), "invalid args `code` for command `exit`: command exit missing required key code"},
      {{{"code", 2147483648LL}}, "invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"},
      {{{"code", 1.5}}, "invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto run = run_probe(probe, {}, {{"command", "exit"}, {"payload", c.payload}}, tmp.path());
    EXPECT_EQ(run.status, 42) << dump_json(c.payload);
    ASSERT_EQ(run.lines.size(), 2u) << dump_json(c.payload);
    EXPECT_EQ(run.lines[1].value("rejected", ""), c.rejection);
  }
}

// The original instance exits 0 after restarting. The relaunched instance finds the record
// non-empty, writes its line and also exits 0, giving one relaunched status.
TEST(ProcessRestart, ComesBackWithTheSameArgumentsEnvironmentAndDirectory) {
  TempDir tmp;
  auto run = run_probe(probe, {"--flag", "value"}, {{"command", "restart"}, {"payload", {{"ignored", true}}}},
                       tmp.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.relaunched_statuses, std::vector<int>{0});
  ASSERT_EQ(run.lines.size(), 2u) << run.stderr_text;
  const auto& first = run.lines[0];
  const auto& second = run.lines[1];
  EXPECT_EQ(second["args"], Json({"--flag", "value"}));
  EXPECT_EQ(second["executable"], first["executable"]);
  // The recorded executable is the canonical path of the probe, and the relaunched instance
  // reports the same one.
  EXPECT_EQ(first["executable"], fs::canonical(probe).string());
  EXPECT_EQ(second["cwd"], tmp.path());
  EXPECT_EQ(second["mark"], "inherited");
  EXPECT_EQ(run.stderr_text, "");
}

// Started through a linked directory, the probe's executable record holds an error mentioning a
// symbolic link. Restart then ends the process with status 0 and starts nothing: there is one line
// and no rejection line.
TEST(ProcessRestart, AnExecutableStartedThroughASymbolicLinkDoesNotComeBack) {
  TempDir tmp;
  fs::create_directory_symlink(fs::path(probe).parent_path(), tmp.path() + "/linked");
  const std::string through_link = tmp.path() + "/linked/" + fs::path(probe).filename().string();
  auto run = run_probe(through_link, {"--flag"}, {{"command", "restart"}}, tmp.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.relaunched_statuses.empty()) << "a new instance was started";
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(dump_json(run.lines[0]["executable"]).find("symbolic link"), std::string::npos)
      << dump_json(run.lines[0]);
  EXPECT_EQ(run.stderr_text, "");
}

// An executable override pointing at a missing file makes the start fail. The failure message goes
// to stderr and the status is neither 0 nor the rejection status 42.
TEST(ProcessRestart, AFailedStartIsFatalAndNotStatusZero) {
  TempDir tmp;
  auto run = run_probe(probe, {}, {{"command", "restart"}, {"executable", tmp.path() + "/missing/quillbeam"}},
                       tmp.path());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 42);
  EXPECT_EQ(run.stderr_text, "application failed to start: No such file or directory (os error 2)\n");
  EXPECT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.relaunched_statuses.empty());
}

// Exactly two commands, exit and restart, both synchronous.
TEST(ProcessCapability, Shape) {
  auto cap = make_process_capability();
  EXPECT_EQ(cap.name, "process");
  ASSERT_EQ(cap.commands.size(), 2u);
  EXPECT_FALSE(cap.commands.at("exit").async);
  EXPECT_FALSE(cap.commands.at("restart").async);
  EXPECT_EQ(cap.page_script, std::string(embedded::process_page_script_js));
}

// Runs the page script under Node with a recording __BRIDGE_INVOKE__, when Node is installed.
std::optional<std::string> run_page_script(bool with_bridge) {
  // The check goes through the shell; a missing Node makes the page-script tests skip.
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  TempDir tmp;
  const std::string script = tmp.path() + "/process.js", harness = tmp.path() + "/harness.js";
  std::ofstream(script) << embedded::process_page_script_js;
  // The harness makes the vm context its own window and stubs __BRIDGE_INVOKE__ to record its
  // arguments and reject with 'refused'. It defines __BRIDGE__ only when asked, runs the script
  // wrapped in a function, then calls exit(), exit(3) and relaunch(). It prints the property
  // descriptor, the recorded calls and how each promise settled.
  std::ofstream(harness) << R"JS(
const vm = require('vm'); const fs = require('fs');
const ctx = vm.createContext({}); ctx.window = ctx;
vm.runInContext(`
  var calls = [];
  window.__BRIDGE_INVOKE__ = function () { calls.push(Array.from(arguments)); return Promise.reject('refused'); };
  if ()JS" << (with_bridge ? "true" : "false") << R"JS() { window.__BRIDGE__ = {}; }
`, ctx);
vm.runInContext('(function () { ' + fs.readFileSync(process.argv[2], 'utf8') + ' })();', ctx);
vm.runInContext(`
  (async function () {
    if (!window.__BRIDGE__) return JSON.stringify({defined: typeof __BRIDGE_PROCESS__});
    var api = window.__BRIDGE_PROCESS__;
    var d = Object.getOwnPropertyDescriptor(window.__BRIDGE__, 'process');
    var settled = [];
    for (const p of [api.exit(), api.exit(3), api.relaunch()]) {
      settled.push(await p.then(function () { return 'resolved'; }, function (e) { return e; }));
    }
    return JSON.stringify({
      same: d.value === api, writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
      keys: Object.keys(window.__BRIDGE__), calls: calls, settled: settled
    });
  })()
`, ctx).then(function (text) { process.stdout.write(text); });
)JS";
  // stderr is merged into the output, so a Node error fails the JSON parse with the error text
  // shown.
  std::string command = "node " + harness + " " + script + " 2>&1";
  auto run = test::run_command(command);
  // A failed command run is reported like a missing Node, and the tests skip.
  if (!run) return std::nullopt;
  return run->text;
}

// exit() sends code 0, and relaunch() sends restart with no body. The property is non-writable,
// non-enumerable and non-configurable, so Object.keys lists nothing. Each rejection from the
// bridge reaches the caller unchanged.
TEST(ProcessPageScript, AttachesAFixedHiddenObjectThatInvokesTheCommands) {
  auto out = run_page_script(true);
  if (!out) GTEST_SKIP() << "node is not installed";
  auto parsed = parse_json(*out);
  ASSERT_TRUE(parsed.has_value()) << *out;
  EXPECT_EQ(*parsed, Json::parse(R"({"same":true,"writable":false,"enumerable":false,"configurable":false,
      "keys":[],
      "calls":[["plugin:process|exit",{"code":0}],["plugin:process|exit",{"code":3}],["plugin:process|restart"]],
      "settled":["refused","refused","refused"]})"));
}

// Without __BRIDGE__ the script leaves no __BRIDGE_PROCESS__ global behind.
TEST(ProcessPageScript, DoesNothingWithoutTheBridge) {
  auto out = run_page_script(false);
  if (!out) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(*out, R"({"defined":"undefined"})");
}

}  // namespace
}  // namespace qb
