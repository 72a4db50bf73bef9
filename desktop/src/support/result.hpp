#pragma once
// Failures travel as values carrying a text; nothing is thrown across the bridge.
#include <expected>
#include <string>
#include <utility>

namespace qb {

template <class T>
using Result = std::expected<T, std::string>;

// Result<void> success value, for readability at return sites.
inline Result<void> ok() { return {}; }

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace qb
