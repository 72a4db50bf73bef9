#pragma once
// The numbered well-known directories, their `$NAME` variables and where each one lives.
// Locations follow the product's layout (home-relative "Library/..." folders), whatever the
// platform the shell runs on, so that the paths a page sees are the same everywhere.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/api/decode.hpp"
#include "support/executable.hpp"
#include "support/result.hpp"

namespace qb {

enum class BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

inline constexpr int base_directory_count = 23;

// What directory resolution reads besides the process environment.
struct PathEnvironment {
  std::string identifier;  // the bundle identifier, I in the application's directories
  ExecutableRecord executable;
};

std::optional<BaseDirectory> base_directory_from_number(long long number);
std::string_view base_directory_name(BaseDirectory dir);      // "AppData"
std::string_view base_directory_variable(BaseDirectory dir);  // "$APPDATA"
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);

// The directory's absolute path; "unknown path" when it cannot be determined. Nothing is
// created on disk.
Result<std::string> resolve_base_directory(BaseDirectory dir, const PathEnvironment& env);

// The directory our own build puts the executable in; an executable found there takes its
// resources from beside itself instead of from "../Resources".
std::string_view build_output_directory();

// The AppData directory (14), where the application keeps its own files.
Result<std::string> app_data_directory(const PathEnvironment& env);

// Expands a leading `$NAME` component into its directory (failing with that directory's
// error), keeps an unknown `$NAME` and the first component as written, and drops every later
// ".." component.
Result<std::string> expand_path_variables(std::string_view path, const PathEnvironment& env);

// Accepts the numbers 1..23, refusing others with
// "invalid value: <n>, expected one of: 1, 2, ..., 23".
template <>
struct JsonDecoder<BaseDirectory> {
  static Result<BaseDirectory> decode(const Json& value);
};

}  // namespace qb
