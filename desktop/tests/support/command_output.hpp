#pragma once
// Runs a shell command line (used to run page scripts under Node) and collects its standard
// output; callers add "2>&1" to see its errors too.
#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace qb::test {

struct CommandOutput {
  int status = -1;  // the exit status, or -1 when the command did not exit normally
  std::string text;
};

inline std::optional<CommandOutput> run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  CommandOutput out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) out.status = WEXITSTATUS(status);
  return out;
}

}  // namespace qb::test
