#pragma once
// The built-in capability "path": well-known directories and pure path arithmetic for pages.
#include "bridge/api/capability.hpp"
#include "bridge/path/base_directory.hpp"

namespace qb {

// Commands resolve_directory, resolve, normalize, join, dirname, extname, basename and
// is_absolute, all synchronous; the page script sets the separator constants on
// `__BRIDGE__.path`. The environment (HOME, TMPDIR, working directory) is read at each call.
Capability make_path_capability(PathEnvironment env);

}  // namespace qb
