#pragma once
// The answer line of the test build's control protocol, which the benchmark floor program speaks
// too: QB-RESULT <id> {"ok": value} | {"error": text}.
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qb {

inline std::string control_result_line(int id, const Json& answer) {
  return "QB-RESULT " + std::to_string(id) + " " + dump_json(answer);
}

// For an "eval" line: the settled value of the async function body (its JSON text), or the error.
inline std::string eval_result_line(int id, const Result<std::string>& result) {
  if (!result) return control_result_line(id, Json{{"error", result.error()}});
  auto value = parse_json(*result);
  return control_result_line(id, Json{{"ok", value ? *value : Json(*result)}});
}

}  // namespace qb
