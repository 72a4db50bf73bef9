#pragma once
// Shared pieces of the real-engine tests: the process's event loop, a bounded run of it, and a
// custom scheme that serves fixed pages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace qb::platform::test {

// The one event loop of the test process (GTK is initialised once).
inline EventLoop& loop() {
  static std::unique_ptr<EventLoop> instance = [] {
    auto created = create_event_loop();
    if (!created) {
      std::fprintf(stderr, "cannot create the event loop: %s\n", created.error().c_str());
      std::abort();
    }
    return std::move(*created);
  }();
  return *instance;
}

inline constexpr int kTimedOut = 124;

// Website data of the test process: one temporary directory, so that all windows share one engine
// context (and its processes); removed when the process ends.
inline const std::string& data_directory() {
  struct TempDir {
    std::string path;
    TempDir() {
      std::string pattern = (std::filesystem::temp_directory_path() / "qb-platform-XXXXXX").string();
      if (!mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~TempDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static TempDir dir;
  return dir.path;
}

// Runs the loop until someone calls loop().quit(code). A test that never finishes is stopped
// with kTimedOut after `limit`, so a fault shows as a failure instead of a hang.
inline int run_loop(std::function<void()> ready, std::function<void()> quit_requested = nullptr,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished_cv.wait_for(lock, limit, [&] { return finished; })) loop().quit(kTimedOut);
  });
  int code = loop().run(LoopCallbacks{std::move(ready), std::move(quit_requested)});
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  finished_cv.notify_all();
  watchdog.join();
  return code;
}

// Path of a scheme URL: "qbtest://app/a/b?x#y" -> "/a/b".
inline std::string path_of(const std::string& uri) {
  auto start = uri.find("://");
  start = start == std::string::npos ? 0 : uri.find('/', start + 3);
  if (start == std::string::npos) return "/";
  auto end = uri.find_first_of("?#", start);
  return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Serves `pages` (path -> HTML) and records every request it sees in `seen`.
inline SchemeHandler serve_pages(std::map<std::string, std::string> pages,
                                 std::shared_ptr<std::vector<SchemeRequest>> seen = nullptr) {
  return [pages = std::move(pages), seen](SchemeRequest request, SchemeResponder respond) {
    if (seen) seen->push_back(request);
    auto found = pages.find(path_of(request.uri));
    if (found == pages.end()) {
      respond(SchemeResponse{404, {{"Content-Type", "text/plain"}}, "missing"});
      return;
    }
    respond(SchemeResponse{200, {{"Content-Type", "text/html"}}, found->second});
  };
}

// Runs a command line (xdotool and the like) and returns its exit status.
inline int run_command(const std::string& command) { return std::system(command.c_str()); }

}  // namespace qb::platform::test
