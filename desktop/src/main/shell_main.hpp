#pragma once
// Assembly of the application: the four capabilities, the runtime modules and the context.
#include <functional>
#include <memory>
#include <vector>

#include "app/runtime.hpp"

namespace qb {

struct ShellOptions {
  std::shared_ptr<const AppConfig> config;
  // Further capabilities registered after the four of the application (test builds only).
  std::vector<Capability> extra_capabilities;
  // Called once the runtime exists, before it runs (test builds only).
  std::function<void(Runtime&)> before_run;
  // Adjusts each web view's settings (test builds only).
  std::function<void(platform::WebViewOptions&)> adjust_web_view;
};

// Runs the shell and returns the process exit status.
int run_shell(int argc, char** argv, ExecutableRecord record, ShellOptions options);

}  // namespace qb
