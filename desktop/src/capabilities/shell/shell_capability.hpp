#pragma once
// The "shell" capability: running allowed programs with streamed output ("execute",
// "stdin_write", "kill") and opening paths and URLs ("open").
#include "bridge/api/capability.hpp"
#include "capabilities/shell/open.hpp"
#include "capabilities/shell/scope.hpp"

namespace qb {

// What the application supplies.
struct ShellDependencies {
  // Expands the base-directory variable at the start of configured command paths (may be empty:
  // then paths are used as written, apart from the ".." rule).
  ExpandVariables expand_variables;
  // How "open" reaches the system's handler.
  Opener opener = Opener::platform_default();
};

// Setup compiles the shell scope from the capability's settings (null: nothing allowed) and
// stores a ShellState in the application's state store. The page script is the link opener
// followed by the __BRIDGE_SHELL__ page API. On the application's exit event every child still
// registered is killed.
Capability make_shell_capability(ShellDependencies deps);

}  // namespace qb
