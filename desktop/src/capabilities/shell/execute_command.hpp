#pragma once
// The commands "execute", "stdin_write" and "kill".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/api/capability.hpp"
#include "capabilities/shell/execute_errors.hpp"
#include "capabilities/shell/scope_exec_args.hpp"
#include "capabilities/shell/shell_capability_state.hpp"

namespace qb {

// The "options" argument of "execute".
struct ExecOptions {
  bool sidecar = false;
  std::optional<std::string> cwd;
  // Added on top of our environment (the default: nothing added). Empty ("env": null) starts the
  // child with no environment at all.
  std::optional<std::vector<std::pair<std::string, std::string>>> env =
      std::vector<std::pair<std::string, std::string>>{};
  std::optional<std::string> encoding;  // see choose_output_mode
};

template <>
struct JsonDecoder<ExecOptions> {
  static Result<ExecOptions> decode(const Json& value);
};

// The "buffer" argument of "stdin_write": a string (its UTF-8 bytes) or an array of byte values.
struct StdinBuffer {
  std::string bytes;
};

template <>
struct JsonDecoder<StdinBuffer> {
  static Result<StdinBuffer> decode(const Json& value);
};

// The first external-binaries entry naming `program`: equal to it, or to it without its last
// extension ("bin/tool.exe" matches "bin/tool").
std::optional<std::string> match_sidecar(std::string_view program, const std::vector<std::string>& entries);

// Checks, starts and registers one child and starts forwarding its events to `channel`.
// Returns its process id. Every failure happens before anything is registered.
std::expected<std::uint32_t, ShellError> execute_child(ShellState& state, const std::string& program,
                                                       const ExecArgs& args, const ExecOptions& options,
                                                       Channel channel);

// Command handlers ("execute" is meant to run on the worker pool; the other two return at once).
void handle_execute(Invocation inv, ShellState& state);
void handle_stdin_write(Invocation inv, ShellState& state);
void handle_kill(Invocation inv, ShellState& state);

}  // namespace qb
