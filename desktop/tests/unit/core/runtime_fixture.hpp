#pragma once
// A runtime on the fake platform, with the shipped configuration unless a test gives another.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/assets.hpp"
#include "app/runtime.hpp"
#include "app/window_icon.hpp"
#include "support/fake_platform.hpp"

namespace qb::testing {

struct RuntimeHarness {
  std::shared_ptr<AppConfig> config;
  FakeEventLoop* loop = nullptr;
  std::unique_ptr<Runtime> runtime;

  explicit RuntimeHarness(std::function<void(AppConfig&)> adjust = {}, RuntimeModules modules = {}) {
    config = std::make_shared<AppConfig>(*compiled_app_config());
    if (adjust) adjust(*config);
    auto fake = std::make_unique<FakeEventLoop>();
    loop = fake.get();
    AppContext context{config, &embedded_asset_table(), default_window_icon(), {}, {}};
    runtime = std::make_unique<Runtime>(std::move(context), std::move(modules), std::move(fake));
  }

  // Runs start-up, then `body` inside the loop; returns the exit code.
  Result<int> run(std::function<void(FakeEventLoop&, FakeWindow&)> body) {
    loop->body = [body = std::move(body)](FakeEventLoop& l) {
      ASSERT_FALSE(l.windows.empty());
      body(l, *l.windows.front());
    };
    return runtime->run();
  }
};

// A POST to the window's ipc scheme as the page's transport sends it.
inline platform::SchemeRequest ipc_post(const std::string& command, const std::string& json_body,
                                        Headers extra = {}) {
  platform::SchemeRequest request{"POST", "ipc://localhost/" + command,
                                  {{"Content-Type", "application/json"}, {"Bridge-Callback", "1"}, {"Bridge-Error", "2"}},
                                  json_body};
  for (auto& header : extra) request.headers.push_back(std::move(header));
  return request;
}

}  // namespace qb::testing
