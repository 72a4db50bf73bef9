#pragma once
// The asset scope: built once from the configuration, then grown by dropped files and folders.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "scopes/path_scope.hpp"
#include "support/result.hpp"

namespace qb {

// `expand_variables` resolves a leading path variable ("$HOME/..."); an entry it fails on is
// skipped. A configured entry that is not a valid glob fails with "invalid glob pattern: <error>".
Result<std::shared_ptr<PathScope>> build_asset_scope(
    const PathScopeSettings& settings, const std::function<Result<std::string>(std::string_view)>& expand_variables);

// Adds each dropped path: a regular file (following links) as a file, anything else as a
// directory with its direct children. Errors are ignored.
void grant_dropped_paths(PathScope& scope, const std::vector<std::string>& paths);

}  // namespace qb
