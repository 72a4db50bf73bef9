#pragma once
// The "persisted-scope" capability: keeps the file-system scope's grants across launches.
#include <functional>
#include <memory>
#include <string>

#include "bridge/api/app_handle.hpp"
#include "bridge/api/capability.hpp"
#include "scopes/path_scope.hpp"
#include "support/result.hpp"

namespace qb {

// The file-system scope, as a file-system capability registers it in the application state.
// The assembled application registers none, so the store stays idle.
struct FileSystemScope {
  std::shared_ptr<PathScope> scope;
};

inline constexpr const char* kScopeStoreFileName = ".persisted-scope";

// No commands and no page script. Its initialise step runs once: with a file-system scope in
// app.state() it denies the store file, restores the stored entries, rewrites the store, and
// rewrites it again after every grant. `app_data_directory` resolves the application data
// directory; when it fails the capability does nothing.
Capability make_persisted_scope_capability(std::function<Result<std::string>(AppHandle&)> app_data_directory);

}  // namespace qb
