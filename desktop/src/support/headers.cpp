/*
 * Scans the header list in order and returns the value of the first name equal to `name` ignoring
 * ASCII case.
 */
#include "support/headers.hpp"

#include "support/text.hpp"

namespace qb {

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_iequals(key, name)) return value;
  return std::nullopt;
}

}  // namespace qb
