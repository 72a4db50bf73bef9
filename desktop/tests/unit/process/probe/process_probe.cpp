// Test probe for the process capability. It appends one JSON line describing how it was started
// to the file named by QB_PROBE_RECORD, then, unless an earlier instance already wrote there (it
// is then the relaunched instance), runs the command named by QB_PROBE_ACTION:
//   {"command": "exit" | "restart", "payload": <arguments>, "executable": <optional override>}
// A refused command is recorded as {"rejected": <text>} and the probe ends with status 42.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capabilities/process/process_capability.hpp"
#include "support/inline_app.hpp"
#include "support/json.hpp"

namespace {

using ProbeApp = qb::test::InlineApp;

void append_line(const char* file, const qb::Json& line) {
  std::string text = qb::dump_json(line) + "\n";
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) std::_Exit(90);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(91);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  auto record = qb::ExecutableRecord::capture(argc > 0 ? argv[0] : nullptr);
  auto args = qb::launch_arguments(argc, argv);
  const char* file = std::getenv("QB_PROBE_RECORD");
  const char* action_text = std::getenv("QB_PROBE_ACTION");
  if (file == nullptr || action_text == nullptr) return 64;

  std::error_code ec;
  bool relaunched = std::filesystem::file_size(file, ec) > 0 && !ec;
  const char* mark = std::getenv("QB_PROBE_MARK");
  qb::Json line = {{"args", args},
                   {"executable", record.path ? qb::Json(*record.path) : qb::Json{{"error", record.path.error()}}},
                   {"cwd", std::filesystem::current_path(ec).string()},
                   {"mark", mark ? qb::Json(mark) : qb::Json()}};
  append_line(file, line);
  if (relaunched) return 0;

  auto action = qb::parse_json(action_text);
  if (!action || !action->is_object()) return 65;
  if (auto it = action->find("executable"); it != action->end()) record.path = it->get<std::string>();

  ProbeApp app(nullptr, std::move(record), std::move(args));
  auto capability = qb::make_process_capability();
  const std::string command = action->value("command", "");
  auto handler = capability.commands.find(command);
  if (handler == capability.commands.end()) return 66;

  qb::CommandRequest request;
  request.cmd = "plugin:process|" + command;
  request.body = action->value("payload", qb::Json::object());
  std::string rejected;
  qb::Invocation inv{request, command, "main", &app,
                     qb::CommandResolver("main", request.cmd, 1, 2, [&](qb::CommandResponse response) {
                       if (auto* failure = std::get_if<qb::CommandFailure>(&response))
                         rejected = failure->value.is_string() ? failure->value.get<std::string>()
                                                               : qb::dump_json(failure->value);
                       else
                         rejected = "(answered with success)";
                     })};
  handler->second.run(std::move(inv));
  // Still running: the command was refused.
  append_line(file, {{"rejected", rejected}});
  return 42;
}
