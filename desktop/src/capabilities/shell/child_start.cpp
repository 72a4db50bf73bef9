/*
 * Starts a child process with fork and execve, connecting its standard input, output and error to
 * pipes, then runs three threads that turn its output and exit into events. start_child builds
 * every string and pointer array before fork. In the child, exec_child only moves descriptors,
 * resets signals and tries each candidate path. A failure there is written as an errno value to a
 * report pipe, which the parent reads until end of file. After a successful exec, one reader per
 * output stream and a waiter run; the readers share a latch of two that the waiter waits on, so
 * Terminated follows both streams.
 */
#include "capabilities/shell/child_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "capabilities/shell/child_output.hpp"

extern char** environ;

namespace qb {
namespace {

// A read error that repeats without any byte read in between ends the stream instead of
// producing error events for ever.
constexpr int kMaxConsecutiveReadErrors = 8;

// One reader's hold on the output gate; releasing it lets the waiter send Terminated once the
// other reader has released its hold too.
class GateHold {
 public:
  explicit GateHold(std::shared_ptr<std::latch> gate) : gate_(std::move(gate)) {}
  // The defaulted move empties the source's shared_ptr, so a moved-from hold counts nothing down
  // and only the final owner releases.
  GateHold(GateHold&&) = default;
  GateHold& operator=(GateHold&&) = delete;
  ~GateHold() { release(); }
  // Counts down at most once: the reset makes the destructor and later calls do nothing, so an
  // explicit release plus destruction never counts twice.
  void release() {
    if (gate_) gate_->count_down();
    gate_.reset();
  }

 private:
  std::shared_ptr<std::latch> gate_;
};

// Sends each line as a Line event until zero bytes are consumed or kMaxConsecutiveReadErrors
// errors come in a row. Example: seven errors, a good line, then eight errors send fifteen Error
// events and the line, then end.
template <class Line>
void read_stream(OutputReader reader, ChildEventSender sender, GateHold hold) {
  std::string line;
  int errors = 0;
  for (;;) {
    auto consumed = read_output_line(reader, line);
    if (!consumed) {
      sender.send(child_event::Error{consumed.error()});
      if (++errors >= kMaxConsecutiveReadErrors) break;
      continue;
    }
    // A successful read resets the count, so only an unbroken run of errors ends the stream.
    errors = 0;
    if (*consumed == 0) break;
    sender.send(Line{std::move(line)});
    // Cleared after the move so the next read starts from an empty buffer whatever the move left
    // behind.
    line.clear();
  }
  // Bytes kept from before a read error still reach the page.
  if (!line.empty()) sender.send(Line{std::move(line)});
  reader.close();
  // Releasing here lets the waiter go on as soon as this stream is done; the hold's destructor
  // then does nothing.
  hold.release();
}

// If waiting for the exit fails, this sends Error and returns without waiting on the gate, so no
// Terminated event follows.
void wait_for_child(std::shared_ptr<ChildProcess> process, ChildEventSender sender, std::shared_ptr<std::latch> gate) {
  auto terminated = process->wait();
  if (!terminated) {
    sender.send(child_event::Error{terminated.error()});
    return;
  }
  gate->wait();
  sender.send(*terminated);
}

std::string environment_entry(const std::string& name, const std::string& value) { return name + "=" + value; }

// Inherited variables whose names are not overridden come first, then the overrides, each name
// once. Example: inherited A=1, B=2 with overrides B=3, B=4 gives A=1, B=4.
std::vector<std::string> child_environment(const ChildLaunch& launch) {
  std::vector<std::string> entries;
  auto overridden = [&](std::string_view entry) {
    // The name is the text before the first '='; an entry with no '=' is compared whole.
    auto name = entry.substr(0, entry.find('='));
    for (const auto& [key, value] : launch.env)
      if (key == name) return true;
    return false;
  };
  if (!launch.clear_environment && environ) {
    for (char** entry = environ; *entry; ++entry)
      if (!overridden(*entry)) entries.emplace_back(*entry);
  }
  // A later override of the same name wins.
  for (std::size_t i = 0; i < launch.env.size(); ++i) {
    bool repeated = false;
    // An override is skipped when the same name appears again later in the list.
    for (std::size_t j = i + 1; j < launch.env.size(); ++j) repeated = repeated || launch.env[j].first == launch.env[i].first;
    if (!repeated) entries.push_back(environment_entry(launch.env[i].first, launch.env[i].second));
  }
  return entries;
}

// The paths exec tries, in order.
std::vector<std::string> program_candidates(const ChildLaunch& launch) {
  if (launch.program.find('/') != std::string::npos || launch.program.empty()) return {launch.program};
  std::optional<std::string> path;
  // The last PATH among the overrides is used, matching the override child_environment keeps.
  for (const auto& [key, value] : launch.env)
    if (key == "PATH") path = value;
  if (!path && !launch.clear_environment) {
    if (const char* ours = std::getenv("PATH")) path = ours;
  }
  std::string search = path.value_or("/bin:/usr/bin");
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    auto end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH element means the current directory. Example: PATH "/usr/bin::/bin" with
    // program ls gives /usr/bin/ls, ./ls, /bin/ls.
    candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + launch.program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

// The pointers point into texts, so texts must outlive the array and must not be resized; the
// trailing nullptr ends the array for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
[[noreturn]] void exec_child(int stdin_fd, int stdout_fd, int stderr_fd, int report_fd, const char* cwd,
                             const std::vector<std::string>& candidates, char* const* argv, char* const* envp) {
  // Writes the errno value to the report pipe, then ends the child with status 127 through _exit.
  auto report = [&](int error) {
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  };
  // Lift every descriptor we need above 2 so that placing the standard streams cannot clobber one.
  int fds[4] = {stdin_fd, stdout_fd, stderr_fd, report_fd};
  for (int& fd : fds) {
    if (fd < 3) {
      // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 3, marked close-on-exec.
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (moved < 0) report(errno);
      fd = moved;
    }
  }
  report_fd = fds[3];
  // Every source is above 2 by now, so no standard stream is overwritten before it is copied; dup2
  // leaves the new 0..2 open across exec.
  for (int target = 0; target < 3; ++target)
    if (::dup2(fds[target], target) < 0) report(errno);
  if (cwd && ::chdir(cwd) != 0) report(errno);
  // The signal mask and ignored dispositions survive execve, so the child gets an empty mask and
  // the default SIGPIPE action.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  int error = ENOENT;
  bool denied = false;
  // ENOENT and ENOTDIR go on to the next path, EACCES is noted and goes on, and any other error
  // stops the search.
  for (const auto& candidate : candidates) {
    ::execve(candidate.c_str(), argv, envp);
    error = errno;
    if (error == EACCES) denied = true;
    else if (error != ENOENT && error != ENOTDIR) break;
  }
  // A denial seen anywhere outranks a later not-found. Example: /a/prog denied and /b/prog missing
  // reports EACCES.
  report(denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
  ::_exit(127);  // report() has ended the process already; this tells the compiler so
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// C strings end at the first NUL: an argument holding one would reach the child shortened.
bool launch_has_nul(const ChildLaunch& launch) {
  if (has_nul(launch.program) || (launch.cwd && has_nul(*launch.cwd))) return true;
  for (const auto& arg : launch.args)
    if (has_nul(arg)) return true;
  for (const auto& [key, value] : launch.env)
    if (has_nul(key) || has_nul(value)) return true;
  return false;
}

}  // namespace

// Each thread gets its own ChildEventSender; both readers hold the latch of two, and the waiter
// shares it by pointer.
Result<void> ChildThreads::start(UniqueFd stdout_pipe, UniqueFd stderr_pipe) {
  auto gate = std::make_shared<std::latch>(2);
  try {
    stdout_reader_ = std::thread(read_stream<child_event::Stdout>, OutputReader(std::move(stdout_pipe), cancel_.fd()),
                                 ChildEventSender(events_), GateHold(gate));
    stderr_reader_ = std::thread(read_stream<child_event::Stderr>, OutputReader(std::move(stderr_pipe), cancel_.fd()),
                                 ChildEventSender(events_), GateHold(gate));
    waiter_ = std::thread(wait_for_child, process_, ChildEventSender(events_), gate);
  } catch (const std::system_error& error) {
    // Arguments of a thread that never started are destroyed with it, releasing their gate
    // holds and sender counts, so the threads that did start can end.
    cancel();
    // Joins the threads that did start before the error is returned.
    join();
    return fail(std::string(error.what()));
  }
  return ok();
}

// The kill lets the waiter's wait return; its result is ignored.
void ChildThreads::cancel() {
  cancel_.raise();
  events_->close_receiver();
  (void)process_->kill();
}

// Threads that are not joinable are skipped, so the destructor's call after an explicit join joins
// nothing twice.
void ChildThreads::join() {
  for (auto* thread : {&stdout_reader_, &stderr_reader_, &waiter_})
    if (thread->joinable()) thread->join();
}

Result<StartedChild> start_child(const ChildLaunch& launch) {
  if (launch_has_nul(launch)) return fail("nul byte found in provided data");
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto in = make_pipe();
  if (!in) return fail(in.error());
  auto report = make_pipe();
  if (!report) return fail(report.error());
  auto cancel = WakePipe::make();
  if (!cancel) return fail(cancel.error());
  auto stdin_pipe = ChildStdin::make(std::move(in->write));
  if (!stdin_pipe) return fail(stdin_pipe.error());

  // Everything the child touches is built before fork: it must not allocate after it.
  std::vector<std::string> arg_texts;
  arg_texts.reserve(launch.args.size() + 1);
  arg_texts.push_back(launch.program);
  arg_texts.insert(arg_texts.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_texts = child_environment(launch);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);
  std::vector<std::string> candidates = program_candidates(launch);
  const char* cwd = launch.cwd ? launch.cwd->c_str() : nullptr;

  pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  // exec_child never returns in the child.
  if (pid == 0)
    exec_child(in->read.get(), out->write.get(), err->write.get(), report->write.get(), cwd, candidates, argv.data(),
               envp.data());

  // The parent closes the child's ends: readers see end of file only once no write end is open,
  // and the report read ends when the child's copy closes.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  report->write.reset();
  int child_error = 0;
  std::size_t got = 0;
  // Reads until a whole int arrives, end of file, or an error other than EINTR.
  while (got < sizeof child_error) {
    ssize_t count = ::read(report->read.get(), reinterpret_cast<char*>(&child_error) + got, sizeof child_error - got);
    if (count > 0) got += static_cast<std::size_t>(count);
    else if (count == 0 || errno != EINTR) break;
  }
  // Any bytes mean the child failed before exec: it is reaped, and its errno is reported, or EIO
  // when only part of the int arrived.
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(got == sizeof child_error ? child_error : EIO));
  }

  auto process = std::make_shared<ChildProcess>(pid);
  auto events = std::make_shared<ChildEventQueue>(3);
  auto threads = std::make_unique<ChildThreads>(process, events, std::move(*cancel));
  if (auto started = threads->start(std::move(out->read), std::move(err->read)); !started) {
    // The failed start has called cancel, which kills the child; wait collects it unless it was
    // already reaped.
    if (!process->reaped()) (void)process->wait();  // killed by the failed start; collect it
    return fail(started.error());
  }
  return StartedChild{ChildHandle{process, std::move(*stdin_pipe)}, std::move(events), std::move(threads)};
}

// The setting is process-wide; exec_child restores the default action in each child.
void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace qb
