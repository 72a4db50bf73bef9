/*
 * Maps each BaseDirectory number to its name and `$NAME` variable through a table indexed by
 * number minus one. It resolves each directory from HOME or the user database, TMPDIR, the
 * executable's location and the bundle identifier. expand_path_variables and the JSON decoder
 * build on the same lookups. Failures carry the unknown path text.
 */
#include "bridge/path/base_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge/path/path_text.hpp"

#ifndef QB_BUILD_OUTPUT_DIR
#error "QB_BUILD_OUTPUT_DIR must name the directory the executable is built into"
#endif

namespace qb {
namespace {

struct DirectoryInfo {
  std::string_view name;
  std::string_view variable;
};

// Entries must stay in enum order, since info reads entry value − 1: AppData (14) reads index 13.
constexpr std::array<DirectoryInfo, base_directory_count> directory_table{{
    {"Audio", "$AUDIO"},
    {"Cache", "$CACHE"},
    {"Config", "$CONFIG"},
    {"Data", "$DATA"},
    {"LocalData", "$LOCALDATA"},
    {"Document", "$DOCUMENT"},
    {"Download", "$DOWNLOAD"},
    {"Picture", "$PICTURE"},
    {"Public", "$PUBLIC"},
    {"Video", "$VIDEO"},
    {"Resource", "$RESOURCE"},
    {"Temp", "$TEMP"},
    {"AppConfig", "$APPCONFIG"},
    {"AppData", "$APPDATA"},
    {"AppLocalData", "$APPLOCALDATA"},
    {"AppCache", "$APPCACHE"},
    {"AppLog", "$APPLOG"},
    {"Desktop", "$DESKTOP"},
    {"Executable", "$EXE"},
    {"Font", "$FONT"},
    {"Home", "$HOME"},
    {"Runtime", "$RUNTIME"},
    {"Template", "$TEMPLATE"},
}};

// Precondition: dir holds a value from 1 to 23.
const DirectoryInfo& info(BaseDirectory dir) { return directory_table[static_cast<std::size_t>(dir) - 1]; }

std::unexpected<std::string> unknown() { return fail(std::string(path::unknown_path)); }

// HOME when set and not empty, otherwise the user database's entry for this user.
Result<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  // When sysconf reports no limit (-1), the buffer starts at 16384 bytes.
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  while (true) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles (16384, 32768, … up to 1 MiB). An ERANGE at that size falls
    // through to the unknown path failure below.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A missing entry or an empty home field also fails with unknown path.
    if (err != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return unknown();
    return std::string(found->pw_dir);
  }
}

Result<std::string> under_home(std::string_view relative) {
  auto home = home_directory();
  if (!home) return home;
  return path::join_two(*home, relative);
}

Result<std::string> app_directory(std::string_view parent, const PathEnvironment& env) {
  auto base = under_home(parent);
  if (!base) return base;
  return path::join_two(*base, env.identifier);
}

// The record is canonical, so a build tree reached through a link is compared by its real path too.
bool is_build_output_directory(const std::string& dir) {
  // If the configured directory no longer exists, realpath fails and the answer is false.
  if (dir == build_output_directory()) return true;
  std::string configured(build_output_directory());
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(configured.c_str(), nullptr), &std::free);
  return real && dir == real.get();
}

Result<std::string> resource_directory(const PathEnvironment& env) {
  if (!env.executable.path) return unknown();
  const std::string& exe = *env.executable.path;
  auto slash = exe.find_last_of('/');
  if (slash == std::string::npos) return unknown();
  // An executable directly under the root has parent "/". A path with no slash cannot be placed
  // and fails.
  std::string parent = slash == 0 ? "/" : exe.substr(0, slash);
  if (is_build_output_directory(parent)) return parent;
  // Example: /X/MacOS/app gives /X/MacOS/../Resources, canonicalised to /X/Resources. realpath
  // needs the directory to exist, so a missing Resources folder fails.
  std::string resources = path::join_two(parent, "../Resources");
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(resources.c_str(), nullptr), &std::free);
  if (!canonical) return unknown();
  return std::string(canonical.get());
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_number(long long number) {
  if (number < 1 || number > base_directory_count) return std::nullopt;
  return static_cast<BaseDirectory>(number);
}

std::string_view base_directory_name(BaseDirectory dir) { return info(dir).name; }
std::string_view base_directory_variable(BaseDirectory dir) { return info(dir).variable; }

std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  // Comparison is exact and case-sensitive; index i maps back to number i + 1.
  for (std::size_t i = 0; i < directory_table.size(); ++i)
    if (directory_table[i].variable == variable) return static_cast<BaseDirectory>(i + 1);
  return std::nullopt;
}

// Fixed at compile time by QB_BUILD_OUTPUT_DIR.
std::string_view build_output_directory() { return QB_BUILD_OUTPUT_DIR; }

Result<std::string> resolve_base_directory(BaseDirectory dir, const PathEnvironment& env) {
  switch (dir) {
    case BaseDirectory::Audio: return under_home("Music");
    case BaseDirectory::Cache: return under_home("Library/Caches");
    case BaseDirectory::Config:
    case BaseDirectory::Data:
    // Config, Data and LocalData share one folder; only their App variants add the identifier.
    case BaseDirectory::LocalData: return under_home("Library/Application Support");
    case BaseDirectory::Document: return under_home("Documents");
    case BaseDirectory::Download: return under_home("Downloads");
    case BaseDirectory::Picture: return under_home("Pictures");
    case BaseDirectory::Public: return under_home("Public");
    case BaseDirectory::Video: return under_home("Movies");
    case BaseDirectory::Resource: return resource_directory(env);
    case BaseDirectory::Temp: {
      const char* tmp = std::getenv("TMPDIR");
      // Uses TMPDIR when it is set and not empty, otherwise /tmp; neither is checked to exist.
      return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    }
    case BaseDirectory::AppConfig:
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: return app_directory("Library/Application Support", env);
    case BaseDirectory::AppCache: return app_directory("Library/Caches", env);
    case BaseDirectory::AppLog: return app_directory("Library/Logs", env);
    case BaseDirectory::Desktop: return under_home("Desktop");
    case BaseDirectory::Font: return under_home("Library/Fonts");
    case BaseDirectory::Home: return home_directory();
    case BaseDirectory::Executable:
    case BaseDirectory::Runtime:
    // These three have no location here and always fail with unknown path.
    case BaseDirectory::Template: return unknown();
  }
  // Reached only for a value outside the enumerators.
  return unknown();
}

Result<std::string> app_data_directory(const PathEnvironment& env) {
  return resolve_base_directory(BaseDirectory::AppData, env);
}

Result<std::string> expand_path_variables(std::string_view text, const PathEnvironment& env) {
  auto parts = path::components(text);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& c = parts[i];
    if (i == 0) {
      // Only a name component can be a variable; a leading root or "." is kept as its text.
      // Example: "/a/b" rebuilds as "/a/b", and "$HOME/../x" becomes the home directory joined
      // with x.
      auto dir = c.kind == path::ComponentKind::Normal ? base_directory_from_variable(c.text) : std::nullopt;
      if (dir) {
        auto base = resolve_base_directory(*dir, env);
        // If a leading variable's directory cannot be resolved, the whole expansion fails.
        if (!base) return base;
        out = std::move(*base);
      } else {
        out = std::string(c.text);
      }
      continue;
    }
    if (c.kind != path::ComponentKind::Normal) continue;  // later ".." components are dropped
    out = path::join_two(out, c.text);
  }
  return out;
}

Result<BaseDirectory> JsonDecoder<BaseDirectory>::decode(const Json& value) {
  // A value decode_json rejects fails with that error. A decoded number outside 1..23 gets the
  // message listing every accepted number.
  auto number = decode_json<std::uint16_t>(value);
  if (!number) return fail(number.error());
  if (auto dir = base_directory_from_number(*number)) return *dir;
  std::string expected;
  for (int i = 1; i <= base_directory_count; ++i) {
    if (i > 1) expected += ", ";
    expected += std::to_string(i);
  }
  return fail("invalid value: " + std::to_string(*number) + ", expected one of: " + expected);
}

}  // namespace qb
