/*
 * Builds the shell capability record, whose setup, exit and command hooks all share one StateCell.
 * Setup compiles the scope, creates the ShellState, puts it in the application's state store and
 * leaves only a weak pointer in the cell. The cell therefore never keeps the state alive on its
 * own. Hooks that run before a successful setup, or after the state is gone, find nothing. Each
 * command wraps a plain handler that is given the live state.
 */
#include "capabilities/shell/shell_capability.hpp"

#include <memory>
#include <mutex>
#include <string_view>

#include "capabilities/shell/execute_command.hpp"
#include "capabilities/shell/shell_capability_state.hpp"

namespace qb::embedded {
extern const std::string_view shell_page_api_js;
extern const std::string_view shell_link_opener_js;
}  // namespace qb::embedded

namespace qb {
namespace {

// Shared by the hooks of one capability record: the state made by its setup.
struct StateCell {
  std::mutex mutex;
  // Weak, so the hooks never extend the state's life. The mutex orders setup's write against the
  // hooks' reads.
  std::weak_ptr<ShellState> state;

  std::shared_ptr<ShellState> get() {
    std::lock_guard lock(mutex);
    return state.lock();
  }
};

using Handler = void (*)(Invocation, ShellState&);

CommandSpec command(const std::shared_ptr<StateCell>& cell, Handler handler, bool async) {
  return CommandSpec{[cell, handler](Invocation inv) {
                       auto state = cell->get();
                       // Calls that arrive before setup succeeded, or once the state has been
                       // destroyed, are rejected instead of reaching the handler. The locked
                       // shared_ptr keeps the state alive while the handler runs.
                       if (!state) return inv.resolver.reject("the shell capability is not initialised");
                       handler(std::move(inv), *state);
                     },
                     async};
}

}  // namespace

Capability make_shell_capability(ShellDependencies deps) {
  auto cell = std::make_shared<StateCell>();
  Capability capability;
  capability.name = "shell";
  capability.initialise = [cell, deps = std::move(deps)](AppHandle& app, const Json& settings) -> Result<void> {
    auto scope = ShellScope::from_settings(settings, deps.expand_variables);
    // A settings error fails setup and leaves the cell empty, so every later command rejects with
    // the not-initialised text.
    if (!scope) return fail(scope.error());
    auto state = std::make_shared<ShellState>(app.config(), app.executable(), std::move(*scope), deps.opener);
    app.state().put(state);
    std::lock_guard lock(cell->mutex);
    cell->state = state;
    return ok();
  };
  capability.page_script = std::string(embedded::shell_link_opener_js) + std::string(embedded::shell_page_api_js);
  capability.on_event = [cell](const AppEvent& event) {
    if (!std::holds_alternative<app_event::Exit>(event)) return;
    if (auto state = cell->get()) state->registry->kill_all();
  };
  capability.commands.emplace("execute", command(cell, handle_execute, true));
  capability.commands.emplace("stdin_write", command(cell, handle_stdin_write, false));
  capability.commands.emplace("kill", command(cell, handle_kill, false));
  // "open" needs only the scope and opener, so it is adapted through a lambda without captures,
  // which converts to the Handler function pointer.
  capability.commands.emplace("open", command(
                                          cell,
                                          [](Invocation inv, ShellState& state) {
                                            handle_open(std::move(inv), state.scope, state.opener);
                                          },
                                          true));
  return capability;
}

}  // namespace qb
