// The platform floor of the bridge benchmarks: one bare web view window on the platform layer
// alone. Its pages do what the bridge does with no bridge logic in between, so that the shell's
// numbers can be read against what the engine itself costs in the same run.
//
//   qb_bridge_floor --url URL [--serve DIR] [--blob-bytes N] [--trust HOST=CERT]... [--data DIR]
//
// Schemes:
//   floorapp://localhost/<path>   files of DIR (the benchmark pages, or the application's assets)
//   flooripc://localhost/...      any request answered at once with the JSON text "ok"
//   floordata://localhost/msg/N   the channel message {"i":N}
//   floordata://localhost/blob    N bytes (byte k = k % 256) held in memory, with Range requests
// Script messages from the page (window.ipc.postMessage):
//   "ping"            answered by evaluating __floorReply()
//   "per-message:N"     N messages, each one evaluated __floorNotify(i) that the page fetches
//   "batched:N"       N messages handed over in evaluated scripts of 1,000 messages each
//   "loaded"          prints FLOOR-PAGE-LOAD (sent by an injected script at DOMContentLoaded)
//   "quit"            ends the program
// Standard input takes the shell test build's control lines, so that a benchmark can run the
// same page code in both, block by block:
//   {"id": N, "eval": "<async function body>"}  ->  QB-RESULT N {"ok": value} | {"error": text}
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/control_result.hpp"
#include "platform/platform.hpp"
#include "support/json.hpp"

namespace {

using namespace qb::platform;
using qb::Headers;
using qb::find_header;

struct Options {
  std::string url;
  std::string serve_dir;
  std::size_t blob_bytes = 0;
  std::vector<std::pair<std::string, std::string>> trusted;
  std::string data_dir;
};

const Headers kCors = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"},
                       {"Access-Control-Allow-Methods", "*"}};

Headers with_cors(Headers headers) {
  headers.insert(headers.end(), kCors.begin(), kCors.end());
  return headers;
}

std::string path_of(const std::string& uri) {
  auto start = uri.find("://");
  start = start == std::string::npos ? 0 : uri.find('/', start + 3);
  if (start == std::string::npos) return "/";
  auto end = uri.find_first_of("?#", start);
  return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string content_type_of(const std::filesystem::path& path) {
  auto ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

SchemeHandler serve_directory(std::string dir) {
  return [dir = std::move(dir)](SchemeRequest request, SchemeResponder respond) {
    std::string path = path_of(request.uri);
    if (path == "/") path = "/index.html";
    std::filesystem::path file = std::filesystem::path(dir) / path.substr(1);
    std::ifstream in(file, std::ios::binary);
    if (path.find("..") != std::string::npos || !in) {
      respond(SchemeResponse{404, with_cors({{"Content-Type", "text/plain"}}), "missing"});
      return;
    }
    std::stringstream body;
    body << in.rdbuf();
    respond(SchemeResponse{200, with_cors({{"Content-Type", content_type_of(file)}}), body.str()});
  };
}

// "bytes=A-B" -> [A, B] clipped to size; whole blob when absent or unreadable.
std::pair<std::size_t, std::size_t> range_of(const Headers& headers, std::size_t size) {
  auto value = find_header(headers, "Range");
  if (!value || value->rfind("bytes=", 0) != 0 || size == 0) return {0, size == 0 ? 0 : size - 1};
  std::string_view bounds = std::string_view(*value).substr(6);
  auto dash = bounds.find('-');
  std::size_t first = 0, last = size - 1;
  std::from_chars(bounds.data(), bounds.data() + std::min(dash, bounds.size()), first);
  if (dash != std::string_view::npos && dash + 1 < bounds.size())
    std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), last);
  if (last >= size) last = size - 1;
  if (first > last) first = last;
  return {first, last};
}

SchemeHandler serve_data(std::shared_ptr<const std::string> blob) {
  return [blob](SchemeRequest request, SchemeResponder respond) {
    std::string path = path_of(request.uri);
    if (path.rfind("/msg/", 0) == 0) {
      respond(SchemeResponse{200, with_cors({{"Content-Type", "application/json"}}), "{\"i\":" + path.substr(5) + "}"});
      return;
    }
    if (path == "/blob") {
      auto [first, last] = range_of(request.headers, blob->size());
      bool partial = find_header(request.headers, "Range").has_value();
      Headers headers = with_cors({{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}});
      if (partial)
        headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(blob->size()));
      respond(SchemeResponse{partial ? 206 : 200, std::move(headers), blob->substr(first, last - first + 1)});
      return;
    }
    respond(SchemeResponse{404, with_cors({}), "missing"});
  };
}

class Floor {
 public:
  Floor(EventLoop& loop, Options options) : loop_(loop), options_(std::move(options)) {}

  void start() {
    auto blob = std::make_shared<std::string>(options_.blob_bytes, '\0');
    for (std::size_t k = 0; k < blob->size(); ++k) (*blob)[k] = static_cast<char>(k % 256);
    WindowOptions window;
    window.label = "main";
    window.title = "floor";
    window.width = 1200;
    window.height = 900;
    WebViewOptions web;
    web.url = options_.url;
    web.data_directory = options_.data_dir;
    web.trusted_certificates = options_.trusted;
    // Same moment as the bridge's page-load notification: DOMContentLoaded, or now if later.
    web.user_scripts.push_back(
        "(function(){const n=()=>window.ipc.postMessage('loaded');"
        "if(document.readyState==='loading')addEventListener('DOMContentLoaded',n);else n()})()");
    if (!options_.serve_dir.empty()) web.schemes.emplace_back("floorapp", serve_directory(options_.serve_dir));
    web.schemes.emplace_back("flooripc", [](SchemeRequest, SchemeResponder respond) {
      respond(SchemeResponse{200, with_cors({{"Content-Type", "application/json"}}), "\"ok\""});
    });
    web.schemes.emplace_back("floordata", serve_data(blob));
    WindowCallbacks callbacks;
    callbacks.close_requested = [] { return true; };
    callbacks.destroyed = [this] { loop_.quit(0); };
    callbacks.navigation = [](const std::string&) { return true; };
    callbacks.script_message = [this](ScriptMessage message) { on_message(message.text); };
    auto created = loop_.create_window(std::move(window), std::move(web), std::move(callbacks));
    if (!created) {
      std::cerr << "cannot create the window: " << created.error() << std::endl;
      loop_.quit(1);
      return;
    }
    window_ = std::move(*created);
  }

 // Main thread: one control line from standard input.
  void control(const std::string& line) {
    auto command = qb::parse_json(line);
    if (!command || !command->is_object() || !command->contains("eval") || !window_) return;
    auto id = command->value("id", 0);
    window_->run_async_function((*command)["eval"].get<std::string>(), [id](qb::Result<std::string> result) {
      std::cout << qb::eval_result_line(id, result) << std::endl;
    });
  }

 private:
  static constexpr std::size_t kPerMessageInFlight = 64;
  static constexpr std::size_t kBatch = 1000;

  void on_message(const std::string& text) {
    if (text == "ping") {
      window_->evaluate_script("__floorReply()");
    } else if (text == "loaded") {
      std::cout << "FLOOR-PAGE-LOAD" << std::endl;
    } else if (text == "quit") {
      loop_.quit(0);
    } else if (constexpr std::string_view prefix = "per-message:"; text.rfind(prefix, 0) == 0) {
      total_ = std::stoul(text.substr(prefix.size()));
      next_ = 0;
      in_flight_ = 0;
      pump_per_message();
    } else if (text.rfind("batched:", 0) == 0) {
      total_ = std::stoul(text.substr(8));
      next_ = 0;
      pump_batched();
    }
  }

  // One evaluated script per message; a bounded number of them in the engine at once.
  void pump_per_message() {
    while (next_ < total_ && in_flight_ < kPerMessageInFlight) {
      ++in_flight_;
      window_->evaluate_script_then("__floorNotify(" + std::to_string(next_++) + ")", [this] {
        --in_flight_;
        pump_per_message();
      });
    }
  }

  // One evaluated script per 1,000 queued messages, the next once the engine ran the last.
  void pump_batched() {
    if (next_ >= total_) return;
    std::string script = "__floorBatch([";
    std::size_t end = std::min(total_, next_ + kBatch);
    for (std::size_t i = next_; i < end; ++i) {
      if (i != next_) script += ',';
      script += "{\"i\":" + std::to_string(i) + "}";
    }
    script += "])";
    next_ = end;
    window_->evaluate_script_then(script, [this] { pump_batched(); });
  }

  EventLoop& loop_;
  Options options_;
  std::unique_ptr<Window> window_;
  std::size_t total_ = 0, next_ = 0, in_flight_ = 0;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--url") options.url = value;
    else if (key == "--serve") options.serve_dir = value;
    else if (key == "--blob-bytes") options.blob_bytes = std::stoull(value);
    else if (key == "--data") options.data_dir = value;
    else if (key == "--trust" && value.find('=') != std::string::npos)
      options.trusted.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    else return false;
  }
  return !options.url.empty() && argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: qb_bridge_floor --url URL [--serve DIR] [--blob-bytes N] [--trust HOST=CERT]... [--data DIR]\n";
    return 2;
  }
  auto loop = create_event_loop();
  if (!loop) {
    std::cerr << "cannot create the event loop: " << loop.error() << std::endl;
    return 1;
  }
  Floor floor(**loop, std::move(options));
  // Reads for the life of the process, which ends with exit, never by joining it.
  std::thread([&loop, &floor] {
    for (std::string line; std::getline(std::cin, line);) (*loop)->post([&floor, line] { floor.control(line); });
  }).detach();
  int code = (*loop)->run(LoopCallbacks{[&] { floor.start(); }, [&] { (*loop)->quit(0); }});
  std::exit(code);
}
