/*
 * Decodes the shell capability's JSON settings into ShellConfig, with reader-style error messages.
 * decode_shell_config walks the top-level keys and refuses any other than "scope" and "open". Each
 * scope entry goes through decode_program_rule, which passes its "args" to decode_allowed_args and
 * each list item to decode_argument_rule. Keys that are absent keep ProgramRule's defaults: args
 * false and sidecar false.
 */
#include "capabilities/shell/scope_config.hpp"

namespace qb {
namespace {

// The fixed messages used when a value fits none of the accepted forms; the inner error is never
// shown.
constexpr std::string_view args_mismatch = "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs";
constexpr std::string_view arg_mismatch = "data did not match any variant of untagged enum ShellScopeEntryAllowedArg";
constexpr std::string_view open_mismatch = "data did not match any variant of untagged enum ShellAllowlistOpen";

Result<ArgumentRule> decode_argument_rule(const Json& value) {
  if (value.is_string()) return ArgumentRule(value.get<std::string>());
  // The validator object must have exactly one key, so {"validator": "x", "y": 1} matches no form.
  if (value.is_object() && value.size() == 1) {
    auto it = value.find("validator");
    if (it != value.end() && it->is_string()) return ArgumentRule(ValidatorRule{it->get<std::string>()});
  }
  return fail(std::string(arg_mismatch));
}

Result<AllowedArgs> decode_allowed_args(const Json& value) {
  if (value.is_boolean()) return AllowedArgs(value.get<bool>());
  if (!value.is_array()) return fail(std::string(args_mismatch));
  std::vector<ArgumentRule> rules;
  rules.reserve(value.size());
  for (const auto& item : value) {
    auto rule = decode_argument_rule(item);
    // An untagged list fails as a whole when one of its entries matches no form.
    if (!rule) return fail(std::string(args_mismatch));
    rules.push_back(std::move(*rule));
  }
  return AllowedArgs(std::move(rules));
}

Result<ProgramRule> decode_program_rule(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct ShellScopeEntry"));
  ProgramRule rule;
  auto name = value.find("name");
  if (name == value.end()) return fail("missing field `name`");
  if (!name->is_string()) return fail(invalid_type(*name, "a string"));
  rule.name = name->get<std::string>();

  if (auto cmd = value.find("cmd"); cmd != value.end()) {
    if (!cmd->is_string()) return fail(invalid_type(*cmd, "a string"));
    rule.cmd = cmd->get<std::string>();
  }
  if (auto args = value.find("args"); args != value.end()) {
    auto decoded = decode_allowed_args(*args);
    if (!decoded) return fail(decoded.error());
    rule.args = std::move(*decoded);
  }
  if (auto sidecar = value.find("sidecar"); sidecar != value.end()) {
    if (!sidecar->is_boolean()) return fail(invalid_type(*sidecar, "a boolean"));
    rule.sidecar = sidecar->get<bool>();
  }
  // Checked after every key is read, so a rule with "sidecar": true may omit "cmd" wherever the
  // keys appear.
  if (!rule.cmd && !rule.sidecar) return fail("The shell scope `command` value is required.");
  return rule;
}

}  // namespace

Result<ShellConfig> decode_shell_config(const Json& settings) {
  ShellConfig config;
  // Null selects every default: no programs and opening not enabled.
  if (settings.is_null()) return config;
  if (!settings.is_object()) return fail(invalid_type(settings, "struct ShellConfig"));
  // Keys are handled one by one, and the first unknown key or bad value ends decoding.
  for (const auto& [key, value] : settings.items()) {
    if (key == "scope") {
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      for (const auto& item : value) {
        auto rule = decode_program_rule(item);
        if (!rule) return fail(rule.error());
        config.scope.push_back(std::move(*rule));
      }
    } else if (key == "open") {
      if (value.is_boolean()) config.open = value.get<bool>();
      else if (value.is_string()) config.open = value.get<std::string>();
      else return fail(std::string(open_mismatch));
    } else {
      return fail("unknown field `" + key + "`, expected `scope` or `open`");
    }
  }
  return config;
}

}  // namespace qb
