#pragma once
// What capabilities see of the running application.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "bridge/api/channel.hpp"
#include "support/executable.hpp"
#include "support/state_store.hpp"

namespace qb {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual std::shared_ptr<const AppConfig> config() const = 0;
  virtual StateStore& state() = 0;
  virtual const ExecutableRecord& executable() const = 0;
  // Arguments the process was started with, without the program name.
  virtual const std::vector<std::string>& launch_args() const = 0;

  // Runs `task` on the main thread, inside the event loop. Callable from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Runs `task` on the worker pool. Callable from any thread.
  virtual void run_async(std::function<void()> task) = 0;

  virtual std::shared_ptr<ChannelSink> channel_sink() = 0;
};

}  // namespace qb
