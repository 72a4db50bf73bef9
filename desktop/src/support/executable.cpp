/*
 * Finds the canonical path of the running executable. capture prefers the path given by argv[0],
 * searched on PATH when it has no slash and made absolute otherwise, but accepts it only when it
 * names the same file as /proc/self/exe; failing that it uses that link's target. The chosen path
 * and each ancestor are then checked with lstat, and any symbolic link fails the record before
 * realpath resolves it. launch_arguments copies the arguments after the program name.
 */
#include "support/executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "support/os_error.hpp"

namespace qb {
namespace {

std::optional<std::string> current_directory() {
  // getcwd with a null buffer allocates the result, which the unique_ptr frees.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

// Absolute form of `path` against the working directory, without resolving anything.
std::optional<std::string> absolute(const std::string& path) {
  // No normalisation happens: "bin/app" with working directory "/home/u" becomes
  // "/home/u/bin/app", and ".." segments stay.
  if (!path.empty() && path.front() == '/') return path;
  auto cwd = current_directory();
  if (!cwd) return std::nullopt;
  // Avoids a double slash when the working directory is "/".
  if (cwd->back() != '/') cwd->push_back('/');
  return *cwd + path;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // access checks execute permission for the real user, and directories are excluded even when
  // searchable.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a name without "/" runs as, searched on PATH the way execvp does.
std::optional<std::string> search_path(std::string_view name) {
  const char* env = std::getenv("PATH");
  // Example: PATH "/a::/b" tries "/a/name", then "./name", then "/b/name"; the final segment is
  // handled when no colon remains.
  std::string_view dirs = env ? env : "/bin:/usr/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry means the working directory
    std::string candidate = dir + "/" + std::string(name);
    // Candidates from an empty entry are relative, so they are made absolute before being
    // returned.
    if (is_executable_file(candidate)) return absolute(candidate);
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Result<std::string> proc_self_exe() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail("failed to read the executable's path from /proc/self/exe: " + os_error_text(errno));
  // readlink does not terminate the text, and a result filling the whole buffer may be cut short,
  // so it is refused as too long.
  if (n == 0 || static_cast<std::size_t>(n) >= buffer.size())
    return fail("failed to read the executable's path from /proc/self/exe: " + os_error_text(ENAMETOOLONG));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Device and inode are compared so that two spellings of one file count as the same.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The absolute path the process was started through, when argv[0] names this executable.
std::optional<std::string> start_path(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return std::nullopt;
  std::string_view name(argv0);
  auto path = name.find('/') == std::string_view::npos ? search_path(name) : absolute(std::string(name));
  if (!path) return std::nullopt;
  // argv[0] is whatever the starter chose; only trust it when it leads to this very file.
  if (auto self = proc_self_exe(); self && !same_file(*path, *self)) return std::nullopt;
  if (::access(path->c_str(), F_OK) != 0) return std::nullopt;
  return path;
}

// Checks `path` and each ancestor up to the root, without following links.
Result<void> refuse_symbolic_links(const std::string& path) {
  std::string current = path;
  while (current.size() > 1 && current.back() == '/') current.pop_back();
  while (!current.empty()) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0)
      return fail("failed to inspect the executable's path " + current + ": " + os_error_text(errno));
    if (S_ISLNK(st.st_mode))
      return fail("the executable's path contains a symbolic link: " + path + " (" + current + " is a link)");
    if (current == "/") break;
    // Example: "/opt/app/x" checks "/opt/app/x", "/opt/app", "/opt" and finally "/".
    auto slash = current.find_last_of('/');
    if (slash == std::string::npos) break;
    current.resize(slash);
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    // Cutting "/opt" at its only slash leaves an empty string, which stands for the root.
    if (current.empty()) current = "/";
  }
  return ok();
}

Result<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail("failed to canonicalize the executable's path " + path + ": " + os_error_text(errno));
  return std::string(resolved.get());
}

}  // namespace

ExecutableRecord ExecutableRecord::capture(const char* argv0) {
  ExecutableRecord record;
  // Placeholder failure; both branches below overwrite it before it is read.
  Result<std::string> path = fail("");
  if (auto started = start_path(argv0)) path = std::move(*started);
  else path = proc_self_exe();
  if (!path) {
    record.path = fail(path.error());
    return record;
  }
  // The link check runs before realpath, which would otherwise resolve links away unnoticed.
  if (auto links = refuse_symbolic_links(*path); !links) {
    record.path = fail(links.error());
    return record;
  }
  record.path = canonical(*path);
  return record;
}

std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  // A null argv yields no arguments, and null entries are skipped.
  for (int i = 1; i < argc && argv != nullptr; ++i)
    if (argv[i] != nullptr) out.emplace_back(argv[i]);
  return out;
}

}  // namespace qb
