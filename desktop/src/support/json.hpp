#pragma once
// JSON as the bridge speaks it: insertion-ordered objects, duplicate keys refused,
// invalid UTF-8 never throws on output.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qb {

using Json = nlohmann::ordered_json;

// Parses text; a duplicate key in any object is an error ("duplicate field `k`").
// Errors read like "EOF while parsing at line 1, column 3" with the library's detail.
Result<Json> parse_json(std::string_view text);

// Serialises without throwing: invalid UTF-8 in strings becomes U+FFFD.
std::string dump_json(const Json& value);

// JSON string literal for a text (quotes included).
std::string json_quote(std::string_view text);

// Short description of a value's kind as used in type errors:
// `string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json(const Json& value);

}  // namespace qb
