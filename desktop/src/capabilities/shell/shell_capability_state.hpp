#pragma once
// The shell capability's shared state, built once at setup.
#include <memory>

#include "app/config.hpp"
#include "capabilities/shell/execute_forwarder.hpp"
#include "capabilities/shell/open.hpp"
#include "capabilities/shell/process_registry.hpp"
#include "capabilities/shell/scope.hpp"
#include "support/executable.hpp"

namespace qb {

struct ShellState {
  ShellState(std::shared_ptr<const AppConfig> config, ExecutableRecord executable, ShellScope scope, Opener opener)
      : config(std::move(config)), executable(std::move(executable)), scope(std::move(scope)), opener(std::move(opener)) {}
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;
  // Kills the children still registered (as the exit hook does) and joins every thread: the
  // threads that watch a child cannot end before the child does.
  ~ShellState() {
    registry->kill_all();
    children.shutdown();
  }

  std::shared_ptr<const AppConfig> config;  // for the external-binaries list
  ExecutableRecord executable;              // sidecars live in its directory
  ShellScope scope;
  Opener opener;
  std::shared_ptr<ProcessRegistry> registry = std::make_shared<ProcessRegistry>();
  ChildSupervisor children;
};

}  // namespace qb
