/*
 * Maps each ShellError alternative to the message the page gets as a rejection. A system failure's
 * text and a scope refusal's rendered text pass through; every other alternative adds the refused
 * program, label or name to a fixed message.
 */
#include "capabilities/shell/execute_errors.hpp"

namespace qb {

std::string shell_error_text(const ShellError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // OpenProgramRefused falls through to the last else, which gives the same "unknown
        // program" wording that the open command's decoder uses.
        if constexpr (std::is_same_v<E, shell_error::SystemFailure>) return e.text;
        else if constexpr (std::is_same_v<E, shell_error::ScopeRefusal>) return scope_error_text(e.error);
        else if constexpr (std::is_same_v<E, shell_error::SidecarRefused>)
          return "sidecar not configured under `bundle.externalBin`: " + e.program;
        else if constexpr (std::is_same_v<E, shell_error::ProgramRefused>)
          return "program not allowed on the configured shell scope: " + e.program;
        else if constexpr (std::is_same_v<E, shell_error::EncodingRefused>) return "unknown encoding " + e.label;
        else return "unknown program " + e.name;
      },
      error);
}

}  // namespace qb
