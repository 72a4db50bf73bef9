/*
 * Turns the configured allow and deny entries into glob patterns and loads them into a fresh
 * PathScope, then widens that scope later with paths dropped onto a window. Both lists are
 * expanded and compiled before the scope is created, so a bad pattern in either list returns an
 * error and no partly built scope.
 */
#include "scopes/asset_scope.hpp"

#include <sys/stat.h>

#include "scopes/pattern_text.hpp"
#include "support/text.hpp"

namespace qb {
namespace {

// Each entry that expands becomes one pattern, normalised but not escaped.
Result<std::vector<GlobPattern>> compile_entries(
    const std::vector<std::string>& entries,
    const std::function<Result<std::string>(std::string_view)>& expand_variables) {
  std::vector<GlobPattern> patterns;
  for (const auto& entry : entries) {
    auto expanded = expand_variables(entry);
    // An entry whose variable cannot be resolved is skipped rather than failing the build, so it
    // drops only that one entry.
    if (!expanded) continue;
    auto pattern = GlobPattern::compile(utf8_lossy(normalize_path(*expanded)));
    if (!pattern) return fail("invalid glob pattern: " + pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

Result<std::shared_ptr<PathScope>> build_asset_scope(
    const PathScopeSettings& settings, const std::function<Result<std::string>(std::string_view)>& expand_variables) {
  auto allowed = compile_entries(settings.allow, expand_variables);
  if (!allowed) return fail(allowed.error());
  auto forbidden = compile_entries(settings.deny, expand_variables);
  if (!forbidden) return fail(forbidden.error());
  auto scope = std::make_shared<PathScope>(
      PathScope::Options{.require_literal_leading_dot = settings.require_literal_leading_dot.value_or(true)});
  for (auto& pattern : *allowed) scope->add_allowed_pattern(std::move(pattern));
  for (auto& pattern : *forbidden) scope->add_forbidden_pattern(std::move(pattern));
  return scope;
}

void grant_dropped_paths(PathScope& scope, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st {};
    // A path with an embedded NUL is never passed to stat, because c_str() would cut it short;
    // such a path, like one whose stat fails or names a non-regular file, takes the directory
    // branch.
    bool regular_file = path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular_file)
      (void)scope.grant_file(path);
    else
      (void)scope.grant_directory(path, false);
  }
}

}  // namespace qb
