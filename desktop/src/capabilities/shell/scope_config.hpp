#pragma once
// The shell capability's settings: which programs the page may run, with which arguments, and
// which paths and URLs it may open. Decoded from the capability's settings value (JSON null
// selects every default).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/api/decode.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qb {

// {"validator": "<pattern>"}: a page-supplied argument that must match the pattern.
struct ValidatorRule {
  std::string validator;
  bool operator==(const ValidatorRule&) const = default;
};

// A fixed argument (JSON string) or a validated one.
using ArgumentRule = std::variant<std::string, ValidatorRule>;

// "args": true (any arguments), false (none) or the ordered list of allowed arguments.
using AllowedArgs = std::variant<bool, std::vector<ArgumentRule>>;

struct ProgramRule {
  std::string name;
  std::optional<std::string> cmd;  // required unless sidecar is true
  AllowedArgs args = false;
  bool sidecar = false;
};

// "open": true (the default pattern), false (opening not enabled) or a pattern.
using OpenSetting = std::variant<bool, std::string>;

struct ShellConfig {
  std::vector<ProgramRule> scope;
  OpenSetting open = false;
};

// Reader-style failures, e.g. "unknown field `x`, expected `scope` or `open`",
// "missing field `name`", "The shell scope `command` value is required.",
// "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs".
// Keys given twice are refused earlier, by the JSON parser (qb::parse_json).
Result<ShellConfig> decode_shell_config(const Json& settings);

template <>
struct JsonDecoder<ShellConfig> {
  static Result<ShellConfig> decode(const Json& value) { return decode_shell_config(value); }
};

}  // namespace qb
