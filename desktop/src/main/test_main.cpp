// The test build of the shell: the same application plus a "test" capability through which
// pages report results, and a control channel on standard input for the end-to-end driver.
//
// Environment:  QUILLBEAM_TEST_CONFIG  a configuration document replacing the compiled one
//               QUILLBEAM_TEST_URL     the main window's location
// Standard input, one JSON object per line:
//   {"id": 1, "eval": "<async function body>", "window": "main"}  -> QB-RESULT 1 {"ok": value} | {"error": text}
//   {"close": "main"}                                               -> asks the window to close
// Standard output lines: QB-READY, QB-PAGE-LOAD <label> <url>, QB-REPORT <json>, QB-EXIT <code>.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "main/control_result.hpp"
#include "main/shell_main.hpp"

namespace qb {
namespace {

void emit_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

std::shared_ptr<const AppConfig> test_config() {
  auto config = std::make_shared<AppConfig>(*compiled_app_config());
  if (const char* path = std::getenv("QUILLBEAM_TEST_CONFIG")) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = parse_app_config(text.str());
    if (!parsed) {
      std::cerr << "invalid test configuration: " << parsed.error() << std::endl;
      std::exit(2);
    }
    *config = std::move(*parsed);
  }
  if (const char* url = std::getenv("QUILLBEAM_TEST_URL"); url && !config->windows.empty())
    config->windows[0].location = std::string_view(url).find("://") != std::string_view::npos
                                      ? PageLocation(PageUrl{url})
                                      : PageLocation(PagePath{url});
  return config;
}

Capability test_capability() {
  Capability capability;
  capability.name = "test";
  capability.commands["report"] = CommandSpec{[](Invocation inv) {
    const Json* body = std::get_if<Json>(&inv.request.body);
    emit_line("QB-REPORT " + dump_json(body ? *body : Json("<bytes>")));
    inv.resolver.resolve(Json());
  }};
  // Answers with its own arguments.
  capability.commands["echo"] = CommandSpec{[](Invocation inv) {
    if (const Json* body = std::get_if<Json>(&inv.request.body)) return inv.resolver.resolve(*body);
    inv.resolver.respond(CommandSuccess{inv.request.body});
  }};
  // Sends `count` messages ({"i": n}, or n as one byte with "bytes") on a channel, in order.
  capability.commands["stream"] = CommandSpec{[](Invocation inv) {
    auto args = inv.args();
    auto count = args.required<std::uint32_t>("count");
    if (!count) return inv.resolver.reject(count.error());
    auto bytes = args.optional<bool>("bytes");
    if (!bytes) return inv.resolver.reject(bytes.error());
    auto channel = inv.channel("onMessage");
    if (!channel) return inv.resolver.reject(channel.error());
    std::uint32_t sent = 0;
    for (; sent < *count; ++sent) {
      bool delivered = bytes->value_or(false) ? channel->send_bytes(std::string(1, static_cast<char>(sent % 256)))
                                              : channel->send(Json{{"i", sent}});
      if (!delivered) break;
    }
    inv.resolver.resolve(Json(sent));
  }, true};
  capability.page_load = [](const std::string& label, const std::string& url) {
    emit_line("QB-PAGE-LOAD " + label + " " + url);
  };
  capability.on_event = [](const AppEvent& event) {
    if (std::holds_alternative<app_event::Ready>(event)) emit_line("QB-READY");
    if (const auto* exit = std::get_if<app_event::Exit>(&event)) emit_line("QB-EXIT " + std::to_string(exit->code));
  };
  return capability;
}

void handle_control(Runtime& runtime, const Json& command) {
  std::string label = command.value("window", "main");
  platform::Window* window = runtime.window(label);
  if (command.contains("close")) {
    if (auto* target = runtime.window(command["close"].get<std::string>())) target->request_close();
    return;
  }
  if (!command.contains("eval")) return;
  auto id = command.value("id", 0);
  if (!window) {
    emit_line(control_result_line(id, Json{{"error", "no window " + label}}));
    return;
  }
  window->run_async_function(command["eval"].get<std::string>(),
                             [id](Result<std::string> result) { emit_line(eval_result_line(id, result)); });
}

void start_control_reader(Runtime& runtime) {
  // Reads for the life of the process; the process ends with std::exit, never by joining it.
  std::thread([&runtime] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto command = parse_json(line);
      if (!command || !command->is_object()) {
        emit_line("QB-CONTROL-ERROR " + (command ? std::string("not an object") : command.error()));
        continue;
      }
      runtime.run_on_main([&runtime, command = std::move(*command)] { handle_control(runtime, command); });
    }
  }).detach();
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) {
  auto record = qb::ExecutableRecord::capture(argc > 0 ? argv[0] : "");
  qb::ShellOptions options{qb::test_config(), {}, {}};
  options.extra_capabilities.push_back(qb::test_capability());
  options.before_run = [](qb::Runtime& runtime) { qb::start_control_reader(runtime); };
  options.adjust_web_view = [](qb::platform::WebViewOptions& web) {
    const char* certificate = std::getenv("QUILLBEAM_TEST_TLS_CERT");
    const char* host = std::getenv("QUILLBEAM_TEST_TLS_HOST");
    if (certificate && host) {
      std::stringstream hosts(host);
      for (std::string name; std::getline(hosts, name, ',');) web.trusted_certificates.emplace_back(name, certificate);
    }
    if (const char* dir = std::getenv("QUILLBEAM_TEST_DUMP_SCRIPTS")) {
      for (std::size_t i = 0; i < web.user_scripts.size(); ++i)
        std::ofstream(std::string(dir) + "/script-" + std::to_string(i) + ".js") << web.user_scripts[i];
    }
  };
  return qb::run_shell(argc, argv, std::move(record), std::move(options));
}
