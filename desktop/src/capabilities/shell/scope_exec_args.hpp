#pragma once
// The page's "args" argument of "execute": null (no arguments), one string, or a list.
#include <string>
#include <variant>
#include <vector>

#include "bridge/api/decode.hpp"

namespace qb {

using ExecArgs = std::variant<std::monostate, std::string, std::vector<std::string>>;

// Reason for any other JSON value, as the reader words it.
inline constexpr std::string_view exec_args_mismatch = "data did not match any variant of untagged enum ExecuteArgs";

template <>
struct JsonDecoder<ExecArgs> {
  static Result<ExecArgs> decode(const Json& value);
};

}  // namespace qb
