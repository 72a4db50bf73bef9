#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// HTTP-style header list; order and repeats are kept.
using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, names compared without ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

}  // namespace qb
