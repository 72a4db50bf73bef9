#pragma once
// An application handle for capability tests, probes, benchmarks and fuzz targets: a given
// configuration (none by default), executable record and launch arguments, its own state store,
// no channel sink unless a subclass gives one, and tasks for the main thread or the worker pool
// run at once on the calling thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api/app_handle.hpp"

namespace qb::test {

class InlineApp : public AppHandle {
 public:
  explicit InlineApp(std::shared_ptr<const AppConfig> config = nullptr, ExecutableRecord executable = {},
                     std::vector<std::string> args = {})
      : config_(std::move(config)), executable_(std::move(executable)), args_(std::move(args)) {}

  std::shared_ptr<const AppConfig> config() const override { return config_; }
  StateStore& state() override { return state_; }
  const ExecutableRecord& executable() const override { return executable_; }
  const std::vector<std::string>& launch_args() const override { return args_; }
  void run_on_main(std::function<void()> task) override { task(); }
  void run_async(std::function<void()> task) override { task(); }
  std::shared_ptr<ChannelSink> channel_sink() override { return nullptr; }

 private:
  std::shared_ptr<const AppConfig> config_;
  StateStore state_;
  ExecutableRecord executable_;
  std::vector<std::string> args_;
};

}  // namespace qb::test
