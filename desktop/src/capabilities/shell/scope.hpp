#pragma once
// The shell scope: compiled once from ShellConfig at capability setup, read-only afterwards and
// shared by handlers on any thread without locking.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capabilities/shell/regex.hpp"
#include "capabilities/shell/scope_config.hpp"
#include "capabilities/shell/scope_error.hpp"
#include "capabilities/shell/scope_exec_args.hpp"
#include "support/executable.hpp"

namespace qb {

// Expands a leading base-directory variable ("$HOME/...") of a configured command path and
// drops the later ".." components; fails when the variable's directory cannot be resolved.
// Supplied by the path module.
using ExpandVariables = std::function<Result<std::string>(std::string_view path)>;

// Fixed text, or a compiled validator pattern (which keeps its source text).
using ScopedArgument = std::variant<std::string, Pattern>;

struct ScopedProgram {
  // The program's path after variable resolution; empty for a sidecar rule without "cmd".
  std::string command;
  // Absent: any arguments. Otherwise exactly these, in order (empty: none).
  std::optional<std::vector<ScopedArgument>> allowed_args;
  bool sidecar = false;
};

// A checked run request. Standard input, output and error are always piped.
struct PreparedCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const PreparedCommand&) const = default;
};

// "open": true selects this pattern.
inline constexpr std::string_view default_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

struct ShellScope {
  std::map<std::string, ScopedProgram, std::less<>> programs;
  std::optional<Pattern> open_pattern;  // absent: opening is not enabled

  // Compiles the configuration. A later rule with the same name replaces the earlier one. A bad
  // pattern fails with "invalid regex <pattern>: <description>". When `expand` is empty only the
  // ".." rule applies; when it fails the configured path is used unchanged.
  static Result<ShellScope> build(const ShellConfig& config, const ExpandVariables& expand);
  // decode_shell_config followed by build.
  static Result<ShellScope> from_settings(const Json& settings, const ExpandVariables& expand);

  // Checks a run request. `sidecar_entry` is the matched external-binaries entry for sidecar
  // requests, absent for ordinary programs; `executable` locates sidecars.
  std::expected<PreparedCommand, ScopeError> resolve_program(std::string_view name, const ExecArgs& args,
                                                             const std::optional<std::string>& sidecar_entry,
                                                             const ExecutableRecord& executable) const;

  // Checks a path or URL the page wants opened (unanchored search with the open pattern).
  std::expected<void, ScopeError> check_open_target(std::string_view path) const;
};

// Command path resolution without variables: the first component as written (a leading ".."
// too), each later ".." dropped. Used when no expander is supplied.
std::string drop_later_parent_components(std::string_view path);

}  // namespace qb
