/*
 * Tests starting child processes and supervising them, without the command layer in between. Each
 * case builds a ChildLaunch, often through test::sh, and starts it with start_child. The handle is
 * then registered in a ProcessRegistry and handed to a ChildSupervisor, which streams Stdout,
 * Stderr, Error and Terminated events into a sink on a numbered channel. Results are read from the
 * recording sink up to the Terminated event for that channel. The cases cover line splitting,
 * encodings, event order at exit, environment and working directory, start failures, descriptor
 * cleanup and back-pressure from a slow sink.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capabilities/shell/execute_forwarder.hpp"
#include "shell_test_support.hpp"

namespace qb {
namespace {

using test::sh;

// Like the application, the tests ignore SIGPIPE; children must still get the default action.
const bool broken_pipe_ignored = (ignore_broken_pipe_signal(), true);

// Builds the {event, payload} object the sink records for each message, so an expected list
// compares equal to the recorded one as whole JSON values.
Json event(const char* name, Json payload) { return Json{{"event", name}, {"payload", std::move(payload)}}; }
// A normal exit carries its code with a null signal; a death by signal is written out by hand with
// a null code instead, as in the kill -9 case below.
Json exited(int code) { return event("Terminated", Json{{"code", code}, {"signal", nullptr}}); }

// Starts children with their forwarders, as "execute" does, into a recording sink.
struct ChildHarness {
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  // Shared with the supervisor, which removes a child's entry before sending its Terminated event;
  // tests read its size after a run.
  std::shared_ptr<ProcessRegistry> registry = std::make_shared<ProcessRegistry>();
  ChildSupervisor supervisor;  // declared last: its threads end before the rest goes
  // Ids start at 1 and grow with each successful start, so successive runs on one harness never
  // share a channel in the sink.
  CallbackId next_channel = 1;

  // The channel id the child's events go to.
  Result<CallbackId> start(const ChildLaunch& launch, OutputMode mode = output_mode::StrictUtf8{},
                           std::shared_ptr<ChannelSink> through = nullptr) {
    // A failed start returns its error before anything is registered or a channel id is used; on
    // success the child is registered under its process id before the supervisor takes it, so the
    // removal at exit finds the entry.
    auto started = start_child(launch);
    if (!started) return fail(started.error());
    registry->insert(started->handle.process->id(), started->handle);
    CallbackId channel = next_channel++;
    // A non-null through sends this child's events to a test's own sink; otherwise they go to the
    // shared recording sink under the name main.
    auto launched = supervisor.launch(std::move(*started), registry, std::move(mode),
                                      Channel(channel, "main", through ? through : sink));
    if (!launched) return fail(launched.error());
    return channel;
  }

  // Blocks until the channel's Terminated event arrives and returns every event on that channel in
  // arrival order; a start failure is recorded as a test failure and gives an empty list.
  std::vector<Json> run(const ChildLaunch& launch, OutputMode mode = output_mode::StrictUtf8{}) {
    auto channel = start(launch, std::move(mode));
    EXPECT_TRUE(channel) << channel.error();
    if (!channel) return {};
    return sink->events_until_terminated(*channel);
  }
};

// Keeps the payloads of one event kind in order, so interleaved Stdout and Stderr can each be
// checked as their own sequence.
std::vector<Json> payloads_of(const std::vector<Json>& events, const char* name) {
  std::vector<Json> out;
  for (const auto& e : events)
    if (e["event"] == name) out.push_back(e["payload"]);
  return out;
}

// Each line becomes one Stdout event without its newline, and Terminated with code 3 comes last.
TEST(ChildExecution, TwoLinesThenTheExitStatusInOrder) {
  ChildHarness harness;
  auto events = harness.run(sh("printf 'a\\nb\\n'; exit 3"));
  EXPECT_EQ(events, (std::vector<Json>{event("Stdout", "a"), event("Stdout", "b"), exited(3)}));
  // The entry is removed before Terminated is sent.
  EXPECT_EQ(harness.registry->size(), 0u);
}

// A last line without a newline is still sent when output ends. A carriage return before the
// newline stays in the payload, and a lone one also ends a line (p\r, then q). An empty line gives
// an empty payload. A byte that is invalid in strict UTF-8 turns that line into one Error event,
// and the next line still arrives. A shell that kills itself reports signal 9 with a null code.
TEST(ChildExecution, OutputLinesAsTheyReachThePage) {
  struct Case {
    const char* script;
    std::vector<Json> events;
  };
  const Case cases[] = {
      {"printf 'a\\nlast'", {event("Stdout", "a"), event("Stdout", "last"), exited(0)}},
      {"printf 'x\\r\\ny\\n'", {event("Stdout", "x\r"), event("Stdout", "y"), exited(0)}},
      {"printf 'p\\rq'", {event("Stdout", "p\r"), event("Stdout", "q"), exited(0)}},
      {"printf '\\n'", {event("Stdout", ""), exited(0)}},
      {"printf 'oops\\n' >&2; exit 1", {event("Stderr", "oops"), exited(1)}},
      {"printf '\\377\\nfine\\n'",
       {event("Error", "invalid utf-8 sequence of 1 bytes from index 0"), event("Stdout", "fine"), exited(0)}},
      {"kill -9 $$", {event("Terminated", Json{{"code", nullptr}, {"signal", 9}})}},
  };
  // One harness serves every case; each run gets a new channel, so events from earlier cases do
  // not mix in.
  ChildHarness harness;
  for (const auto& c : cases) EXPECT_EQ(harness.run(sh(c.script)), c.events) << c.script;
}

// raw gives the line as an array of byte values (hi becomes 104, 105); utf-8 replaces an invalid
// byte instead of reporting an Error; latin1 turns the single bytes into UTF-8 text; and the three
// leading bytes before bom are dropped in utf-8 mode.
TEST(ChildExecution, OutputModes) {
  struct Case {
    const char* script;
    const char* encoding;  // nullptr: strict UTF-8
    Json payload;
  };
  const Case cases[] = {
      {"printf 'hi\\n'", "raw", Json::array({104, 105})},
      {"printf '\\377\\n'", "utf-8", "\xEF\xBF\xBD"},
      {"printf '\\351t\\351 \\200\\n'", "latin1", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {"printf '\\357\\273\\277bom\\n'", "utf-8", "bom"},
  };
  ChildHarness harness;
  for (const auto& c : cases) {
    // A null encoding selects strict UTF-8; an unknown name would fail here and stop the test.
    auto mode = choose_output_mode(c.encoding ? std::optional<std::string>(c.encoding) : std::nullopt);
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(harness.run(sh(c.script), *mode), (std::vector<Json>{event("Stdout", c.payload), exited(0)})) << c.script;
  }
}

TEST(ChildExecution, TerminatedComesAfterEveryLineOfBothStreams) {
  ChildHarness harness;
  // 3000 lines on each stream race the two pipe readers against the exit: Terminated must still be
  // last, and each stream keeps its own order, even though the two interleave in no fixed way.
  auto events = harness.run(sh("i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), exited(0));
  auto out = payloads_of(events, "Stdout");
  auto err = payloads_of(events, "Stderr");
  ASSERT_EQ(out.size(), 3000u);
  ASSERT_EQ(err.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(out[i], "out" + std::to_string(i));
    EXPECT_EQ(err[i], "err" + std::to_string(i));
  }
}

TEST(ChildExecution, TerminatedWaitsForADescendantThatHoldsTheOutputOpen) {
  ChildHarness harness;
  // The background subshell inherits the output pipe and writes a second after the shell exits, so
  // Terminated must wait for the pipe to close, not just for the process to end.
  auto events = harness.run(sh("(sleep 1; echo late) & exit 0"));
  EXPECT_EQ(events, (std::vector<Json>{event("Stdout", "late"), exited(0)}));
}

TEST(ChildExecution, ChildrenStartWithTheDefaultBrokenPipeAction) {
  // With SIGPIPE ignored, `yes` would complain on standard error about the closed pipe.
  ChildHarness harness;
  // head exits after one line, so yes gets SIGPIPE on its next write; with the default action it
  // dies quietly, leaving one Stdout line and head's status 0.
  auto events = harness.run(sh("yes | head -n 1"));
  EXPECT_EQ(events, (std::vector<Json>{event("Stdout", "y"), exited(0)}));
}

// Set in this test process, so an inherited value can be told apart from one supplied in
// launch.env.
TEST(ChildExecution, Environment) {
  ::setenv("QB_SHELL_TEST_INHERITED", "ours", 1);
  // A fresh harness per listing, so each one has its own channel and sink.
  auto env_lines = [](const ChildLaunch& launch) {
    ChildHarness harness;
    return payloads_of(harness.run(launch), "Stdout");
  };
  auto has = [](const std::vector<Json>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), Json(line)) != lines.end();
  };
  ChildLaunch launch;
  launch.program = "/usr/bin/env";

  auto inherited = env_lines(launch);
  EXPECT_TRUE(has(inherited, "QB_SHELL_TEST_INHERITED=ours"));

  // env entries override inherited variables of the same name and add new ones, so the listing
  // grows by exactly one line.
  launch.env = {{"QB_SHELL_TEST_INHERITED", "theirs"}, {"QB_SHELL_TEST_ADDED", "1"}};
  auto added = env_lines(launch);
  EXPECT_TRUE(has(added, "QB_SHELL_TEST_INHERITED=theirs"));
  EXPECT_FALSE(has(added, "QB_SHELL_TEST_INHERITED=ours"));
  EXPECT_TRUE(has(added, "QB_SHELL_TEST_ADDED=1"));
  EXPECT_EQ(added.size(), inherited.size() + 1);

  // With clear_environment only the env entries remain, in listed order; with env also emptied,
  // env prints nothing at all.
  launch.clear_environment = true;
  EXPECT_EQ(env_lines(launch), (std::vector<Json>{"QB_SHELL_TEST_INHERITED=theirs", "QB_SHELL_TEST_ADDED=1"}));
  launch.env.clear();
  EXPECT_EQ(env_lines(launch), std::vector<Json>{});
}

TEST(ChildExecution, WorkingDirectoryAndProgramLookup) {
  ChildHarness harness;
  // canonical resolves links in the temporary path, so it matches what pwd prints.
  auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  auto in_dir = sh("pwd");
  in_dir.cwd = dir.string();
  EXPECT_EQ(harness.run(in_dir), (std::vector<Json>{event("Stdout", dir.string()), exited(0)}));

  ChildLaunch on_path;
  on_path.program = "sh";  // found on PATH
  on_path.args = {"-c", "echo found"};
  EXPECT_EQ(harness.run(on_path), (std::vector<Json>{event("Stdout", "found"), exited(0)}));
}

// Only start_child is called, so each failure must come back from the start itself, not later as
// an event from a running child.
TEST(ChildExecution, FailuresToStartAreReportedBeforeAnythingRuns) {
  struct Case {
    ChildLaunch launch;
    std::string error;
  };
  auto missing_dir = sh("echo never");
  missing_dir.cwd = "/nonexistent/quillbeam-test-dir";
  ChildLaunch missing_program;
  missing_program.program = "/nonexistent/quillbeam-test-program";
  ChildLaunch unknown_name;
  unknown_name.program = "quillbeam-no-such-program-anywhere";
  // The process id keeps this directory apart from those of other runs at the same time.
  auto dir = std::filesystem::temp_directory_path() / ("qb-shell-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // text can be read but not executed, which gives permission denied.
  std::ofstream(dir / "text") << "echo not a program\n";
  ::chmod((dir / "text").c_str(), 0644);
  // script is executable but has no interpreter line, so exec fails with an exec format error.
  std::ofstream(dir / "script") << "echo no interpreter line\n";
  ::chmod((dir / "script").c_str(), 0755);
  ChildLaunch not_executable;
  not_executable.program = (dir / "text").string();
  // Never handed to a shell instead.
  ChildLaunch no_interpreter;
  no_interpreter.program = (dir / "script").string();
  // The explicit length of 8 keeps the embedded NUL inside the argument, which is refused before
  // any process starts.
  auto nul_argument = sh(std::string("echo a\0b", 8));
  const Case cases[] = {
      {missing_dir, "No such file or directory (os error 2)"},
      {missing_program, "No such file or directory (os error 2)"},
      {unknown_name, "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {no_interpreter, "Exec format error (os error 8)"},
      {nul_argument, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    auto started = start_child(c.launch);
    ASSERT_FALSE(started) << c.launch.program;
    EXPECT_EQ(started.error(), c.error) << c.launch.program;
  }
  std::filesystem::remove_all(dir);
}

// Counts this process's open descriptors by listing /proc/self/fd; the iterator's own descriptor
// is counted in every call.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Touches each path that creates pipes: normal output on both streams, a child that closes its
// input, a start that fails, and a child still running when the harness is destroyed. The count
// after the block must equal the count before.
TEST(ChildExecution, EveryDescriptorIsClosedOnceTheChildrenAreDone) {
  const auto before = open_descriptors();
  {
    ChildHarness harness;
    harness.run(sh("echo out; echo err >&2"));
    // The child closes its own standard input before exiting with 4.
    harness.run(sh("exec 0<&-; exit 4"));
    auto failed = sh("true");
    failed.cwd = "/nonexistent/quillbeam-test-dir";
    EXPECT_FALSE(harness.start(failed));
    auto running = harness.start(sh("exec sleep 30"));
    ASSERT_TRUE(running);
    // Left running: the supervisor's shutdown ends it.
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Blocks in every send for a while, like a page that fetches slowly, and records how far the
// child had got when each line arrived.
class SlowSink : public ChannelSink {
 public:
  explicit SlowSink(std::filesystem::path progress) : progress_(std::move(progress)) {}

  // Takes the six-digit line number at the front of each Stdout payload and the last number the
  // child appended to the progress file. Their difference is how many lines the child had written
  // beyond the one being delivered, and the largest difference is kept. The 500 µs sleep on every
  // event keeps delivery slow, so without back-pressure the child would race ahead.
  bool send(CallbackId, const std::string&, CommandBody body) override {
    const Json& value = std::get<Json>(body);
    if (value["event"] == "Stdout") {
      long line = std::stol(value["payload"].get<std::string>().substr(0, 6));
      long written = last_progress();
      max_ahead_ = std::max(max_ahead_.load(), written - line);
      ++lines_;
    } else if (value["event"] == "Terminated") {
      terminated_ = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return true;
  }

  // Returns the last number in the file, or 0 if the file is empty or cannot be opened.
  long last_progress() const {
    std::ifstream in(progress_);
    long value = 0, last = 0;
    while (in >> value) last = value;
    return last;
  }

  // Atomic because send runs on the supervisor's thread while the test thread polls terminated_
  // and reads the counts.
  std::atomic<long> max_ahead_{0};
  std::atomic<long> lines_{0};
  std::atomic<bool> terminated_{false};

 private:
  std::filesystem::path progress_;
};

TEST(ChildExecution, ASlowPageHoldsTheChildBackInsteadOfFillingMemory) {
  // The child writes 2000 lines of 1000 bytes and records each line it has written; a page that
  // buffered without bound would let it run to the end while the first lines are still sent.
  auto dir = std::filesystem::temp_directory_path() / ("qb-shell-slow-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto progress = dir / "progress";
  auto sink = std::make_shared<SlowSink>(progress);
  ChildHarness harness;
  // pad is 993 x characters, so with the six-digit number and the newline each line is 1000 bytes;
  // the progress number is appended only after printf returns.
  auto channel = harness.start(
      sh("pad=$(head -c 993 /dev/zero | tr '\\0' x); i=0; while [ $i -lt 2000 ]; do "
         "printf '%06d%s\\n' $i \"$pad\"; echo $i >> '" + progress.string() + "'; i=$((i+1)); done"),
      output_mode::StrictUtf8{}, sink);
  ASSERT_TRUE(channel) << channel.error();
  // Polls the SlowSink, because this child's events never reach the recording sink that run would
  // wait on.
  auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!sink->terminated_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sink->terminated_);
  EXPECT_EQ(sink->lines_, 2000);
  // In flight at most: a 64 KiB pipe (65 lines), the reader's 8 KiB buffer, the line being
  // assembled, the queue slot and the event being sent.
  EXPECT_LE(sink->max_ahead_, 100);
  // Puts the measured maximum in the test report.
  RecordProperty("most_lines_ahead_of_the_page", std::to_string(sink->max_ahead_.load()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qb
