/*
 * Decodes the arguments of the shell commands "execute", "stdin_write" and "kill" from JSON and
 * runs them against a shared ShellState. execute_child checks the program against the sidecar list
 * or the scope, builds a ChildLaunch, picks the output mode and starts the child. It then records
 * the child in the registry by pid and hands it to the supervisor, which forwards its events to
 * the page's channel. stdin_write and kill find the child through that same registry by the pid
 * that execute returned, so they reach it only until the forwarder removes the entry on
 * Terminated.
 */
#include "capabilities/shell/execute_command.hpp"

namespace qb {
namespace {

// "bin/tool.exe" -> "bin/tool"; names without an extension (".hidden", "..", "tool") unchanged.
std::string_view without_last_extension(std::string_view program) {
  // Only the part after the last "/" is examined, so a dot in a directory, as in "v1.2/tool", is
  // never taken for an extension.
  auto name_start = program.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  auto name = program.substr(name_start);
  // Without this check, ".." has its last dot at index 1 and would be cut down to ".".
  if (name == "..") return program;
  auto dot = name.rfind('.');
  // dot == 0 keeps a leading-dot name such as ".hidden" whole. Only the last extension is removed,
  // so "a.tar.gz" becomes "a.tar".
  if (dot == std::string_view::npos || dot == 0) return program;
  return program.substr(0, name_start + dot);
}

// An absent key gives `fallback`. A present key, even a null one, goes through decode_json<T>, and
// its error is returned unchanged.
template <class T>
Result<T> decode_member(const Json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return decode_json<T>(*it);
}

// There are three outcomes. With no "env" key the result is an engaged empty list, so nothing is
// added. A null gives a disengaged optional, which execute_child turns into clear_environment. An
// object gives its pairs in the order items() yields them, and one non-string value fails the
// whole map.
Result<std::optional<std::vector<std::pair<std::string, std::string>>>> decode_env(const Json& object) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  auto it = object.find("env");
  if (it == object.end()) return std::optional<Env>(Env{});
  if (it->is_null()) return std::optional<Env>();
  if (!it->is_object()) return fail(invalid_type(*it, "a map"));
  Env env;
  for (const auto& [key, value] : it->items()) {
    auto text = decode_json<std::string>(value);
    if (!text) return fail(text.error());
    env.emplace_back(key, std::move(*text));
  }
  return std::optional<Env>(std::move(env));
}

}  // namespace

// Every member is decoded before any is stored, so a failure returns the first error in the order
// sidecar, cwd, env, encoding and never yields partial options. Keys other than these four are
// never looked at.
Result<ExecOptions> JsonDecoder<ExecOptions>::decode(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  ExecOptions options;
  auto sidecar = decode_member<bool>(value, "sidecar", false);
  if (!sidecar) return fail(sidecar.error());
  auto cwd = decode_member<std::optional<std::string>>(value, "cwd", std::nullopt);
  if (!cwd) return fail(cwd.error());
  auto env = decode_env(value);
  if (!env) return fail(env.error());
  auto encoding = decode_member<std::optional<std::string>>(value, "encoding", std::nullopt);
  if (!encoding) return fail(encoding.error());
  options.sidecar = *sidecar;
  options.cwd = std::move(*cwd);
  options.env = std::move(*env);
  options.encoding = std::move(*encoding);
  return options;
}

// Every failure gives the same mismatch text and drops the element's own error: a value that is
// neither string nor array, or any element that is not a uint8_t. A string keeps its bytes
// unchanged; the array [104, 105] gives the two bytes "hi".
Result<StdinBuffer> JsonDecoder<StdinBuffer>::decode(const Json& value) {
  static constexpr std::string_view mismatch = "data did not match any variant of untagged enum Buffer";
  if (value.is_string()) return StdinBuffer{value.get<std::string>()};
  if (!value.is_array()) return fail(std::string(mismatch));
  StdinBuffer buffer;
  buffer.bytes.reserve(value.size());
  for (const auto& item : value) {
    auto byte = decode_json<std::uint8_t>(item);
    if (!byte) return fail(std::string(mismatch));
    buffer.bytes.push_back(static_cast<char>(*byte));
  }
  return buffer;
}

// Each entry is compared whole against the program and against its stripped form, and the first
// match in list order wins. The entry is returned rather than the program: "bin/tool.exe" against
// ["bin/tool"] yields "bin/tool". An entry that has an extension does not match a program without
// one.
std::optional<std::string> match_sidecar(std::string_view program, const std::vector<std::string>& entries) {
  auto stripped = without_last_extension(program);
  for (const auto& entry : entries)
    if (entry == program || entry == stripped) return entry;
  return std::nullopt;
}

std::expected<std::uint32_t, ShellError> execute_child(ShellState& state, const std::string& program,
                                                       const ExecArgs& args, const ExecOptions& options,
                                                       Channel channel) {
  std::expected<PreparedCommand, ScopeError> prepared;
  if (options.sidecar) {
    static const std::vector<std::string> none;
    // With no configuration, or no externalBin list, the empty static list is used, so every
    // sidecar is refused.
    const auto& entries = state.config && state.config->bundle.external_bin ? *state.config->bundle.external_bin : none;
    auto entry = match_sidecar(program, entries);
    if (!entry) return std::unexpected(shell_error::SidecarRefused{program});
    // Unlike the branch below, a sidecar's scope refusal keeps the ScopeError, so its detail
    // reaches the page.
    prepared = state.scope.resolve_program(program, args, entry, state.executable);
    if (!prepared) return std::unexpected(shell_error::ScopeRefusal{prepared.error()});
  } else {
    prepared = state.scope.resolve_program(program, args, std::nullopt, state.executable);
    // The page is not told which check failed.
    if (!prepared) return std::unexpected(shell_error::ProgramRefused{program});
  }

  ChildLaunch launch;
  launch.program = std::move(prepared->program);
  launch.args = std::move(prepared->args);
  launch.cwd = options.cwd;
  // An engaged env, even an empty one, is passed on as additions. Only the disengaged one from
  // "env": null clears the child's environment.
  if (options.env) {
    launch.env = *options.env;
  } else {
    launch.clear_environment = true;
  }
  // The mode is chosen after the scope check and before start_child, so a bad label never starts a
  // process. choose_output_mode fails only for an engaged encoding, which makes the dereference
  // below valid.
  auto mode = choose_output_mode(options.encoding);
  if (!mode) return std::unexpected(shell_error::EncodingRefused{*options.encoding});

  auto started = start_child(launch);
  if (!started) return std::unexpected(shell_error::SystemFailure{started.error()});
  // The process handle and pid are taken here, before *started is moved into the supervisor.
  const auto process = started->handle.process;
  const std::uint32_t pid = process->id();
  // The entry is inserted before the forwarder starts because the forwarder removes it on
  // Terminated. Inserting afterwards could leave a stale entry for a child that ended quickly.
  state.registry->insert(pid, started->handle);
  if (auto launched = state.children.launch(std::move(*started), state.registry, std::move(*mode), std::move(channel));
      !launched) {
    // The supervisor has already cancelled the child's threads, and removing by pid and process
    // undoes the insert above.
    state.registry->remove(pid, *process);
    return std::unexpected(shell_error::SystemFailure{launched.error()});
  }
  return pid;
}

// Arguments are read in the order program, args, onEvent channel, options. The first that fails
// rejects the call with its own error; success resolves with the child's pid.
void handle_execute(Invocation inv, ShellState& state) {
  auto reader = inv.args();
  auto program = reader.required<std::string>("program");
  if (!program) return inv.resolver.reject(program.error());
  auto args = reader.required<ExecArgs>("args");
  if (!args) return inv.resolver.reject(args.error());
  auto channel = inv.channel("onEvent");
  if (!channel) return inv.resolver.reject(channel.error());
  auto options = reader.required<ExecOptions>("options");
  if (!options) return inv.resolver.reject(options.error());
  auto pid = execute_child(state, *program, *args, *options, std::move(*channel));
  if (!pid) return inv.resolver.reject(shell_error_text(pid.error()));
  inv.resolver.resolve(*pid);
}

void handle_stdin_write(Invocation inv, ShellState& state) {
  auto reader = inv.args();
  auto pid = reader.required<std::uint32_t>("pid");
  if (!pid) return inv.resolver.reject(pid.error());
  auto buffer = reader.required<StdinBuffer>("buffer");
  if (!buffer) return inv.resolver.reject(buffer.error());
  auto child = state.registry->find(*pid);
  // An unknown pid, including one whose child has terminated and been removed, resolves with null
  // instead of rejecting.
  if (!child) return inv.resolver.resolve(nullptr);
  // The write waits for pipe room on the child's writer thread; the answer follows from there.
  child->stdin_pipe->write(std::move(buffer->bytes), [resolver = inv.resolver](Result<void> written) {
    if (written) resolver.resolve(nullptr);
    else resolver.reject(shell_error_text(shell_error::SystemFailure{written.error()}));
  });
}

void handle_kill(Invocation inv, ShellState& state) {
  auto pid = inv.args().required<std::uint32_t>("pid");
  if (!pid) return inv.resolver.reject(pid.error());
  // Errors from the registry's kill reach the page as SystemFailure text.
  auto killed = state.registry->kill(*pid);
  if (!killed) return inv.resolver.reject(shell_error_text(shell_error::SystemFailure{killed.error()}));
  inv.resolver.resolve(nullptr);
}

}  // namespace qb
