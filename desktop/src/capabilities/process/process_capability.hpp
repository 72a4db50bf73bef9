#pragma once
// The capability "process": ending the application with a status, and relaunching it.
#include <string>
#include <vector>

#include "bridge/api/capability.hpp"
#include "support/executable.hpp"

namespace qb {

// Commands "exit" (argument `code`, i32) and "restart" (no arguments). Neither answers on
// success: both end the process the way the C library's exit does, without the application's
// orderly shutdown. Argument errors of "exit" are answered and leave the process running.
Capability make_process_capability();

// Starts `executable` with `arguments`, inheriting environment, working directory and the
// standard streams, without waiting for it. A record holding an error starts nothing.
// Failures carry the system's description, e.g. "No such file or directory (os error 2)".
Result<void> launch_new_instance(const ExecutableRecord& executable, const std::vector<std::string>& arguments);

}  // namespace qb
