#pragma once
// Why the shell scope refused a run or open request.
#include <cstddef>
#include <string>
#include <variant>

namespace qb {

namespace scope_error {
struct SidecarFlagMismatch {};
struct SidecarPathFailed {
  std::string text;
};
struct ProgramNotInScope {
  std::string name;
};
struct ArgumentMissing {
  std::size_t position;
  std::string pattern;
};
struct ArgumentRejected {
  std::size_t position;
  std::string pattern;
};
struct ArgumentsMalformed {
  std::string name;
};
struct ScopeIoFailure {
  std::string description;
};
// "open" is false or absent in the configuration.
struct OpenNotEnabled {};
}  // namespace scope_error

using ScopeError = std::variant<scope_error::SidecarFlagMismatch, scope_error::SidecarPathFailed,
                                scope_error::ProgramNotInScope, scope_error::ArgumentMissing,
                                scope_error::ArgumentRejected, scope_error::ArgumentsMalformed,
                                scope_error::ScopeIoFailure, scope_error::OpenNotEnabled>;

// The text the page sees for each kind.
std::string scope_error_text(const ScopeError& error);

}  // namespace qb
