/*
 * Compiles ShellConfig into a ShellScope and checks run and open requests against it. build turns
 * each program rule into a ScopedProgram (resolved command path, compiled argument rules, sidecar
 * flag) and the open setting into an optional Pattern. resolve_program looks up a name, checks the
 * sidecar flag, builds the argument list from the rule and picks either the configured command or
 * a path beside the running executable. check_open_target searches the target with the open
 * pattern. The path helpers split paths into components, which drop_later_parent_components and
 * sidecar_path join back together.
 */
#include "capabilities/shell/scope.hpp"

namespace qb {
namespace {

// Splits a path into components: "/" for a leading root, then the names; repeated separators
// collapse, a trailing separator is ignored, and "." vanishes except at the start.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i < path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    auto name = path.substr(i, end - i);
    // Empty names come from repeated or trailing separators; "." survives only while nothing
    // precedes it, so "./x" gives [".", "x"] but "/./x" gives ["/", "x"].
    if (!name.empty() && !(name == "." && !out.empty())) out.push_back(name);
    i = end + 1;
  }
  return out;
}

// Keeps the rules' order, since resolve_program matches them to the page's arguments by index; the
// first pattern that fails to compile fails the whole list with its compile error.
Result<std::vector<ScopedArgument>> compile_argument_rules(const std::vector<ArgumentRule>& rules) {
  std::vector<ScopedArgument> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) {
    if (const auto* fixed = std::get_if<std::string>(&rule)) {
      out.emplace_back(*fixed);
      continue;
    }
    auto pattern = Pattern::compile(std::get<ValidatorRule>(rule).validator);
    if (!pattern) return fail(pattern.error());
    out.emplace_back(std::move(*pattern));
  }
  return out;
}

// When the expander fails, the configured text is returned as written, without even the ".." rule
// applied.
std::string resolve_command_path(const std::string& configured, const ExpandVariables& expand) {
  if (!expand) return drop_later_parent_components(configured);
  auto expanded = expand(configured);
  return expanded ? std::move(*expanded) : configured;
}

// The sidecar's path: the entry's last component in the executable's directory.
std::expected<std::string, ScopeError> sidecar_path(const std::string& entry, const ExecutableRecord& executable) {
  using scope_error::SidecarPathFailed;
  if (!executable.path) return std::unexpected(ScopeError(SidecarPathFailed{executable.path.error()}));
  // Example: "/opt/app/bin/app" gives ["/", "opt", "app", "bin", "app"]; fewer than two components
  // (such as "app" alone) leaves no directory to use.
  auto exe_components = path_components(*executable.path);
  if (exe_components.size() < 2)
    return std::unexpected(ScopeError(SidecarPathFailed{"current executable path has no parent"}));
  // An entry without a file name ("", "/", "..") cannot name a program in that directory.
  auto components = path_components(entry);
  if (components.empty() || components.back() == ".." || components.back() == "." || components.back() == "/")
    return std::unexpected(ScopeError(SidecarPathFailed{"the external binary entry `" + entry + "` has no file name"}));
  // Joining the rest of the example gives "/opt/app/bin"; the root component already ends in "/",
  // so no separator is added after it.
  exe_components.pop_back();
  std::string path;
  for (auto component : exe_components) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += component;
  }
  // The path is never empty here, because at least one component remains after pop_back; an entry
  // "bin/tool" then yields "/opt/app/bin/tool".
  if (path.back() != '/') path += '/';
  return path + std::string(components.back());
}

}  // namespace

// Examples: "../a/../b" becomes "../a/b"; "/usr/../bin" becomes "/usr/bin", because only the first
// component may be "..".
std::string drop_later_parent_components(std::string_view path) {
  auto components = path_components(path);
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0 && components[i] == "..") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += components[i];
  }
  return out;
}

Result<ShellScope> ShellScope::build(const ShellConfig& config, const ExpandVariables& expand) {
  ShellScope scope;
  // Rules are applied in order, and insert_or_assign lets a later rule with the same name replace
  // an earlier one.
  for (const auto& rule : config.scope) {
    ScopedProgram program;
    program.sidecar = rule.sidecar;
    if (rule.cmd) program.command = resolve_command_path(*rule.cmd, expand);
    // args true leaves allowed_args absent (any arguments); false sets an empty list, so only an
    // empty request passes.
    if (const auto* any = std::get_if<bool>(&rule.args)) {
      if (!*any) program.allowed_args.emplace();
    } else {
      auto compiled = compile_argument_rules(std::get<std::vector<ArgumentRule>>(rule.args));
      if (!compiled) return fail(compiled.error());
      program.allowed_args = std::move(*compiled);
    }
    scope.programs.insert_or_assign(rule.name, std::move(program));
  }
  // open true compiles the default pattern, false leaves open_pattern absent, and a string is
  // compiled as the pattern itself.
  if (const auto* enabled = std::get_if<bool>(&config.open)) {
    if (*enabled) {
      auto pattern = Pattern::compile(default_open_pattern);
      if (!pattern) return fail(pattern.error());
      scope.open_pattern = std::move(*pattern);
    }
  } else {
    auto pattern = Pattern::compile(std::get<std::string>(config.open));
    if (!pattern) return fail(pattern.error());
    scope.open_pattern = std::move(*pattern);
  }
  return scope;
}

Result<ShellScope> ShellScope::from_settings(const Json& settings, const ExpandVariables& expand) {
  auto config = decode_shell_config(settings);
  if (!config) return fail(config.error());
  return build(*config, expand);
}

std::expected<PreparedCommand, ScopeError> ShellScope::resolve_program(std::string_view name, const ExecArgs& args,
                                                                       const std::optional<std::string>& sidecar_entry,
                                                                       const ExecutableRecord& executable) const {
  using namespace scope_error;
  auto found = programs.find(name);
  if (found == programs.end()) return std::unexpected(ScopeError(ProgramNotInScope{std::string(name)}));
  const ScopedProgram& program = found->second;
  // A sidecar rule answers only sidecar requests and an ordinary rule only ordinary ones.
  if (program.sidecar != sidecar_entry.has_value()) return std::unexpected(ScopeError(SidecarFlagMismatch{}));

  PreparedCommand prepared;
  // Unrestricted: a single string becomes one argument without splitting, and a list is passed
  // through unchanged.
  if (!program.allowed_args) {
    if (const auto* one = std::get_if<std::string>(&args)) prepared.args.push_back(*one);
    else if (const auto* list = std::get_if<std::vector<std::string>>(&args)) prepared.args = *list;
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&args)) {
    const auto& allowed = *program.allowed_args;
    // Both lists share the index i: a fixed rule inserts its text and skips the page's element at
    // that position, while a validator takes the page's element i. For rules ["-n", validator] and
    // the list ["x", "42"], the result is ["-n", "42"]. Elements beyond the number of rules are
    // not passed.
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (const auto* fixed = std::get_if<std::string>(&allowed[i])) {
        prepared.args.push_back(*fixed);
        continue;
      }
      const Pattern& validator = std::get<Pattern>(allowed[i]);
      if (i >= list->size()) return std::unexpected(ScopeError(ArgumentMissing{i, validator.source()}));
      if (!validator.search((*list)[i])) return std::unexpected(ScopeError(ArgumentRejected{i, validator.source()}));
      prepared.args.push_back((*list)[i]);
    }
  } else {
    const auto* one = std::get_if<std::string>(&args);
    // Anything that is not a list is accepted here only when it is empty or not a string at all,
    // and then only if every rule is fixed text.
    bool nothing = !one || one->empty();
    if (!nothing) return std::unexpected(ScopeError(ArgumentsMalformed{std::string(name)}));
    for (const auto& allowed : *program.allowed_args) {
      const auto* fixed = std::get_if<std::string>(&allowed);
      if (!fixed) return std::unexpected(ScopeError(ArgumentsMalformed{std::string(name)}));
      prepared.args.push_back(*fixed);
    }
  }

  // For a sidecar the program is the path beside the executable, so any configured command is not
  // used.
  if (sidecar_entry) {
    auto path = sidecar_path(*sidecar_entry, executable);
    if (!path) return std::unexpected(path.error());
    prepared.program = std::move(*path);
  } else {
    prepared.program = program.command;
  }
  return prepared;
}

std::expected<void, ScopeError> ShellScope::check_open_target(std::string_view path) const {
  if (!open_pattern) return std::unexpected(ScopeError(scope_error::OpenNotEnabled{}));
  if (!open_pattern->search(path))
    return std::unexpected(ScopeError(scope_error::ArgumentRejected{0, open_pattern->source()}));
  return {};
}

}  // namespace qb
