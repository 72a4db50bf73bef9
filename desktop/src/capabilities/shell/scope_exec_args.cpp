/*
 * Decodes JSON into ExecArgs: null becomes monostate, a string stays one string, and an array of
 * strings becomes a list (an empty array gives an empty list). Any other value, or any non-string
 * array item, fails with exec_args_mismatch.
 */
#include "capabilities/shell/scope_exec_args.hpp"

namespace qb {

Result<ExecArgs> JsonDecoder<ExecArgs>::decode(const Json& value) {
  if (value.is_null()) return ExecArgs();
  if (value.is_string()) return ExecArgs(value.get<std::string>());
  if (value.is_array()) {
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) {
      if (!item.is_string()) return fail(std::string(exec_args_mismatch));
      list.push_back(item.get<std::string>());
    }
    return ExecArgs(std::move(list));
  }
  return fail(std::string(exec_args_mismatch));
}

}  // namespace qb
