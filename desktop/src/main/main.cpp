// Quillbeam: the entry point takes the executable record first, then assembles and runs the shell.
#include "main/shell_main.hpp"

int main(int argc, char** argv) {
  auto record = qb::ExecutableRecord::capture(argc > 0 ? argv[0] : "");
  return qb::run_shell(argc, argv, std::move(record), qb::ShellOptions{qb::compiled_app_config(), {}, {}});
}
