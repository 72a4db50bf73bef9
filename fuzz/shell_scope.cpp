// The shell scope: settings of any shape compiled into a scope, then a run request and an open
// target checked against it. Input: settings JSON NUL program NUL args JSON NUL open target.
#include "capabilities/shell/scope.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = qb::fuzz::fields(qb::fuzz::as_text(data, size), 4);
  auto settings = qb::parse_json(parts[0]);
  if (!settings) return 0;
  // Command paths as written, apart from the ".." rule; a variable expands to a fixed directory.
  qb::ExpandVariables expand = [](std::string_view path) -> qb::Result<std::string> {
    if (path.starts_with("$FAIL")) return qb::fail("unknown path");
    if (path.starts_with("$HOME")) return "/home/user" + std::string(path.substr(5));
    return qb::drop_later_parent_components(path);
  };
  auto scope = qb::ShellScope::from_settings(*settings, parts[0].size() % 2 ? expand : qb::ExpandVariables{});
  if (!scope) return 0;

  qb::ExecArgs args;
  if (auto args_json = qb::parse_json(parts[2])) {
    auto decoded = qb::JsonDecoder<qb::ExecArgs>::decode(*args_json);
    if (!decoded) return 0;
    args = std::move(*decoded);
  }
  qb::ExecutableRecord executable;
  executable.path = std::string("/opt/quillbeam/bin/quillbeam");
  for (bool sidecar : {false, true}) {
    auto prepared = scope->resolve_program(parts[1], args, sidecar ? std::optional<std::string>(std::string(parts[1]))
                                                                   : std::nullopt,
                                           executable);
    if (!prepared) (void)qb::scope_error_text(prepared.error());
  }
  auto open = scope->check_open_target(parts[3]);
  if (!open) (void)qb::scope_error_text(open.error());
  return 0;
}
