/*
 * Provides the "process" capability, whose two commands end the application through std::exit, and
 * the spawn routine that restart uses to start a fresh copy first. launch_new_instance builds a
 * null-terminated argv with the program path as its first entry, has SpawnSetup prepare the spawn
 * records, and calls posix_spawn with the current environment without waiting for the child.
 */
#include "capabilities/process/process_capability.hpp"

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/os_error.hpp"

namespace qb::embedded {
extern const std::string_view process_page_script_js;
}

extern char** environ;

namespace qb {
namespace {

// Owns the spawn attribute and file-action records for one launch.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The new instance starts with a clean signal state and only the standard streams open, as
  // a freshly started application would.
  int prepare() {
    // If either init call failed, its record cannot be used, and this is reported as ENOMEM before
    // anything is set.
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The child starts with an empty signal mask and with SIGPIPE at its default action, even when
    // this process ignores or blocks it.
    sigaddset(&defaults, SIGPIPE);
    if (int err = ::posix_spawnattr_setsigmask(&attr_, &none)) return err;
    if (int err = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return err;
    if (int err = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return err;
    // Closes every descriptor from 3 upward in the child, so only standard input, output and error
    // are inherited.
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

void exit_command(Invocation inv) {
  auto code = inv.args().required<std::int32_t>("code");
  if (!code) return inv.resolver.reject(code.error());
  std::exit(*code);
}

void restart_command(Invocation inv) {
  // Without an application handle nothing is relaunched and the process still exits with 0; a
  // failed launch is printed to standard error and exits with EXIT_FAILURE.
  if (inv.app != nullptr) {
    if (auto launched = launch_new_instance(inv.app->executable(), inv.app->launch_args()); !launched) {
      std::fprintf(stderr, "application failed to start: %s\n", launched.error().c_str());
      std::fflush(stderr);
      std::exit(EXIT_FAILURE);
    }
  }
  std::exit(0);
}

}  // namespace

Result<void> launch_new_instance(const ExecutableRecord& executable, const std::vector<std::string>& arguments) {
  if (!executable.path) return ok();
  const std::string& program = *executable.path;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // argv points into `program` and `arguments`, so both must outlive the posix_spawn call below.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int err = setup.prepare()) return fail(os_error_text(err));
  pid_t pid = 0;
  if (int err = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ))
    return fail(os_error_text(err));
  return ok();
}

Capability make_process_capability() {
  Capability cap;
  cap.name = "process";
  cap.initialise = [](AppHandle&, const Json&) { return ok(); };
  cap.page_script = std::string(embedded::process_page_script_js);
  cap.commands["exit"] = CommandSpec{exit_command, false};
  cap.commands["restart"] = CommandSpec{restart_command, false};
  return cap;
}

}  // namespace qb
