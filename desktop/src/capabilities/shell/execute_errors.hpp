#pragma once
// Errors of the shell commands; the page receives their text as the rejection value.
#include <string>
#include <variant>

#include "capabilities/shell/scope_error.hpp"

namespace qb {

namespace shell_error {
// A system error's description ("<message> (os error N)"), or the runtime's own message.
struct SystemFailure {
  std::string text;
};
struct ScopeRefusal {
  ScopeError error;
};
// A sidecar program that the external-binaries list does not name.
struct SidecarRefused {
  std::string program;
};
// An ordinary program that the scope refused, for whatever reason.
struct ProgramRefused {
  std::string program;
};
struct EncodingRefused {
  std::string label;
};
struct OpenProgramRefused {
  std::string name;
};
}  // namespace shell_error

using ShellError = std::variant<shell_error::SystemFailure, shell_error::ScopeRefusal, shell_error::SidecarRefused,
                                shell_error::ProgramRefused, shell_error::EncodingRefused,
                                shell_error::OpenProgramRefused>;

std::string shell_error_text(const ShellError& error);

}  // namespace qb
