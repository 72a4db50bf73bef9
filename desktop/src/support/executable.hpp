#pragma once
// The executable record: the running executable's path, taken once at process start.
#include <string>
#include <vector>

#include "support/result.hpp"

namespace qb {

struct ExecutableRecord {
  // Canonical path of the executable, or why it is unavailable (including the case where the
  // path the process was started through runs through a symbolic link).
  Result<std::string> path = fail("executable record not taken");

  // Builds the record from the path the process was started through (argv[0], searched on PATH
  // when it has no "/"), checking that path and each ancestor for symbolic links without
  // following them.
  static ExecutableRecord capture(const char* argv0);
};

// Arguments the process was started with, without the program name.
std::vector<std::string> launch_arguments(int argc, char** argv);

}  // namespace qb
