#include "capabilities/shell/open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace qb {
namespace {

struct OpenProgramEntry {
  OpenProgram program;
  std::string_view system_name;
  std::string_view executable;  // the program that runs it on Linux
};

constexpr OpenProgramEntry open_programs[] = {
    // The macOS and Windows openers: on Linux the desktop's opener does their job (Debian's own
    // "open" is a different tool, a virtual-terminal launcher).
    {OpenProgram::Open, "open", "xdg-open"},
    {OpenProgram::Start, "start", "xdg-open"},
    {OpenProgram::XdgOpen, "xdg-open", "xdg-open"},
    {OpenProgram::Gio, "gio", "gio"},
    {OpenProgram::GnomeOpen, "gnome-open", "gnome-open"},
    {OpenProgram::KdeOpen, "kde-open", "kde-open"},
    {OpenProgram::Wslview, "wslview", "wslview"},
    {OpenProgram::Firefox, "Firefox", "firefox"},
    {OpenProgram::GoogleChrome, "Google Chrome", "google-chrome"},
    {OpenProgram::Chromium, "Chromium", "chromium"},
    {OpenProgram::Safari, "Safari", "safari"},
};

const OpenProgramEntry& entry_for(OpenProgram program) {
  for (const auto& entry : open_programs)
    if (entry.program == program) return entry;
  return open_programs[0];
}

// Where execv should look for `program`: itself when it holds a "/", otherwise each PATH entry.
// Worked out before forking, because the child of a threaded process may only make
// async-signal-safe calls.
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(start, end - start));
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    start = end + 1;
  }
  return out;
}

// The grandchild: detach, put the standard streams on /dev/null, make sure none of our other
// descriptors survive exec, restore default signal handling, then exec. Only async-signal-safe
// calls. On failure the errno goes up `report` and the process ends.
[[noreturn]] void exec_detached(const std::vector<const char*>& candidates, char* const* argv, int report) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  // Descriptors the application holds (other children's pipes, sockets) must not leak into a
  // program that may run for a long time; the report pipe is close-on-exec already.
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int error = ENOENT;
  for (const char* candidate : candidates) {
    ::execv(candidate, argv);
    // Keep the most telling failure: a found-but-unusable program beats "not found".
    if (errno != ENOENT || error == ENOENT) error = errno;
  }
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::string_view open_program_name(OpenProgram program) { return entry_for(program).system_name; }

std::string_view open_program_executable(OpenProgram program) { return entry_for(program).executable; }

std::optional<OpenProgram> parse_open_program(std::string_view name) {
  auto lower = ascii_lower(name);
  if (lower == "chrome") return OpenProgram::GoogleChrome;
  for (const auto& entry : open_programs)
    if (ascii_lower(entry.system_name) == lower) return entry.program;
  return std::nullopt;
}

Result<OpenProgram> JsonDecoder<OpenProgram>::decode(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  const auto& name = value.get_ref<const std::string&>();
  auto program = parse_open_program(name);
  if (!program) return fail("unknown program " + name);
  return *program;
}

Opener Opener::platform_default() { return Opener{"xdg-open", NamedApplication::RunApplication}; }

std::vector<std::string> open_command(const Opener& opener, std::string_view path, std::optional<OpenProgram> with) {
  if (!with) return {opener.program, std::string(path)};
  if (opener.named_application == Opener::NamedApplication::ApplicationFlag)
    return {opener.program, std::string(path), "-a", std::string(open_program_name(*with))};
  if (*with == OpenProgram::Gio) return {"gio", "open", std::string(path)};
  return {std::string(open_program_executable(*with)), std::string(path)};
}

std::expected<void, ScopeError> launch_detached(const std::vector<std::string>& argv_text) {
  auto io_failure = [](int error) {
    return std::unexpected(ScopeError(scope_error::ScopeIoFailure{os_error_text(error)}));
  };
  if (argv_text.empty() || argv_text.front().empty()) return io_failure(ENOENT);

  // Everything the children need is built before forking.
  auto candidate_text = exec_candidates(argv_text.front());
  std::vector<const char*> candidates;
  for (const auto& c : candidate_text) candidates.push_back(c.c_str());
  std::vector<char*> argv;
  for (const auto& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return io_failure(errno);
  UniqueFd read_end(ends[0]), write_end(ends[1]);

  pid_t child = ::fork();
  if (child < 0) return io_failure(errno);
  if (child == 0) {
    ::close(read_end.get());
    pid_t grandchild = ::fork();
    if (grandchild == 0) exec_detached(candidates, argv.data(), write_end.get());
    if (grandchild < 0) {
      int error = errno;
      ssize_t ignored = ::write(write_end.get(), &error, sizeof error);
      (void)ignored;
    }
    ::_exit(0);
  }
  write_end.reset();
  // Reap the intermediate child; it ends at once.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // EOF without data: the program is running. The pipe closes at exec, so this does not wait
  // for the program itself.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof error) return io_failure(error);
  return {};
}

void handle_open(Invocation inv, const ShellScope& scope, const Opener& opener) {
  auto args = inv.args();
  auto with = args.optional<OpenProgram>("with");
  if (!with) return inv.resolver.reject(with.error());
  auto path = args.required<std::string>("path");
  if (!path) return inv.resolver.reject(path.error());
  if (auto allowed = scope.check_open_target(*path); !allowed)
    return inv.resolver.reject(scope_error_text(allowed.error()));
  if (auto launched = launch_detached(open_command(opener, *path, *with)); !launched)
    return inv.resolver.reject(scope_error_text(launched.error()));
  inv.resolver.resolve(Json());
}

}  // namespace qb
