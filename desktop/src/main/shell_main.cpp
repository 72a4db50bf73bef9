/*
 * Assembles and runs the shell. runtime_modules supplies hooks for the path capability, the asset
 * scope, local file serving, dropped files and the website data directory. run_shell creates the
 * event loop and the runtime, registers the persisted scope, websocket, shell and process
 * capabilities plus any extra ones, then runs. The asset scope reaches its hooks through one
 * shared heap cell: build_asset_scope fills it, and serving and drop handling read it.
 */
#include "main/shell_main.hpp"

#include <csignal>
#include <iostream>

#include "app/window_icon.hpp"
#include "bridge/path/base_directory.hpp"
#include "bridge/path/path_capability.hpp"
#include "capabilities/process/process_capability.hpp"
#include "capabilities/shell/shell_capability.hpp"
#include "capabilities/websocket/websocket_capability.hpp"
#include "scopes/asset_scope.hpp"
#include "scopes/local_file.hpp"
#include "scopes/persisted_scope.hpp"

namespace qb {
namespace {

// The asset scope in the application state.
struct AssetScope {
  std::shared_ptr<PathScope> scope;
};

RuntimeModules runtime_modules(const PathEnvironment& env) {
  auto expand = [env](std::string_view path) { return expand_path_variables(path, env); };
  // A shared cell is needed because the scope exists only after build_asset_scope runs. Until
  // then, serve_local_file answers 403 and dropped paths are ignored.
  auto asset_scope = std::make_shared<std::shared_ptr<PathScope>>();
  RuntimeModules modules;
  modules.path_capability = [env](AppHandle&) { return make_path_capability(env); };
  modules.build_asset_scope = [expand, asset_scope](AppHandle& app) -> Result<void> {
    auto scope = build_asset_scope(app.config()->security.asset_protocol.scope, expand);
    if (!scope) return fail(scope.error());
    *asset_scope = *scope;
    // The same scope is also placed in the application state, wrapped in AssetScope.
    app.state().put(std::make_shared<AssetScope>(AssetScope{*scope}));
    return ok();
  };
  modules.serve_local_file = [asset_scope](const platform::SchemeRequest& request, const std::string& origin) {
    if (!*asset_scope) return platform::SchemeResponse{403, {}, {}};
    return serve_local_file(request, **asset_scope, origin);
  };
  modules.files_dropped = [asset_scope](const std::vector<std::string>& paths) {
    if (*asset_scope) grant_dropped_paths(**asset_scope, paths);
  };
  modules.website_data_directory = [env] { return app_data_directory(env); };
  return modules;
}

}  // namespace

int run_shell(int argc, char** argv, ExecutableRecord record, ShellOptions options) {
  // Writing to a child that closed its input must fail with an error, not end the shell.
  std::signal(SIGPIPE, SIG_IGN);

  // Each lambda below captures its own copy of env.
  PathEnvironment env{options.config->bundle.identifier, record};
  AppContext context{options.config, &embedded_asset_table(), default_window_icon(), std::move(record),
                     launch_arguments(argc, argv)};

  auto loop = platform::create_event_loop();
  // If the loop cannot be created, for example because GTK has no display, the error is printed
  // and the status is 1 before any runtime exists.
  if (!loop) {
    std::cerr << "error while running the application: " << loop.error() << std::endl;
    return 1;
  }
  // Owned for the life of the process: the exit below does not unwind it, so no worker or
  // connection thread is waited for once the application has decided to end.
  auto modules = runtime_modules(env);
  modules.adjust_web_view = options.adjust_web_view;
  auto* runtime = new Runtime(std::move(context), std::move(modules), std::move(*loop));
  runtime->register_capability(make_persisted_scope_capability(
      [env](AppHandle&) -> Result<std::string> { return app_data_directory(env); }));
  runtime->register_capability(make_websocket_capability());
  runtime->register_capability(make_shell_capability(
      ShellDependencies{[env](std::string_view path) { return expand_path_variables(path, env); }}));
  runtime->register_capability(make_process_capability());
  // Extra capabilities follow the four built-in ones, in the order given.
  for (auto& capability : options.extra_capabilities) runtime->register_capability(std::move(capability));
  // before_run is called once, after every registration and before run().
  if (options.before_run) options.before_run(*runtime);

  auto code = runtime->run();
  if (!code) {
    std::cerr << "error while running the application: " << code.error() << std::endl;
    return 1;
  }
  std::cout.flush();
  // std::exit does not unwind run_shell's locals, so the runtime and its capabilities are never
  // destroyed here. Output is flushed explicitly first.
  std::exit(*code);
}

}  // namespace qb
