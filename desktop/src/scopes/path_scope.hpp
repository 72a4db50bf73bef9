#pragma once
// A path access scope: allowed and forbidden glob patterns; forbidden wins.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scopes/glob.hpp"
#include "scopes/pattern_set.hpp"
#include "support/result.hpp"

namespace qb {

// A pattern was added; `path` is exactly what the operation was given (before normalisation).
struct PathScopeEvent {
  enum class Kind { Allowed, Forbidden };
  Kind kind = Kind::Allowed;
  std::string path;
};

struct PathScopeOptions {
  // Wildcards never match a "." that begins a path component unless this is false.
  bool require_literal_leading_dot = true;
};

// Shared by reference (std::shared_ptr): every holder sees the same sets. Thread-safe. The three
// mutexes (allowed, forbidden, listeners) are never held together.
class PathScope {
 public:
  using Options = PathScopeOptions;
  explicit PathScope(Options options = {});
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

  // Literal paths: escaped, then added; each fires one event after its set is unlocked.
  Result<void> grant_file(std::string_view path);
  Result<void> grant_directory(std::string_view path, bool recursive);
  Result<void> deny_file(std::string_view path);
  Result<void> deny_directory(std::string_view path, bool recursive);

  // Configured patterns, taken as glob syntax; no event (used while the scope is being built).
  void add_allowed_pattern(GlobPattern pattern);
  void add_forbidden_pattern(GlobPattern pattern);

  bool permits(std::string_view path) const;
  // The path as judged when the scope admits it (the canonical path of an existing file, or the
  // path unchanged when nothing exists there); nothing when refused. Opening the returned path
  // reaches the file that was judged, not whatever a link re-resolves to.
  std::optional<std::string> admitted_path(std::string_view path) const;

  std::vector<GlobPattern> granted_patterns() const;
  std::vector<GlobPattern> denied_patterns() const;

  // Listeners run on the thread that changed the scope while the listener map is locked: a
  // listener must not change this scope or subscribe to it. Returns the listener id (a UUID).
  std::string subscribe(std::function<void(const PathScopeEvent&)> listener);

  GlobMatchOptions match_options() const { return options_; }

 private:
  Result<void> add(PatternSet& set, std::mutex& mutex, const std::vector<std::string>& texts);
  void fire(PathScopeEvent::Kind kind, std::string_view path);

  const GlobMatchOptions options_;
  mutable std::mutex allowed_mutex_;
  PatternSet allowed_;
  mutable std::mutex forbidden_mutex_;
  PatternSet forbidden_;
  std::mutex listeners_mutex_;
  std::map<std::string, std::function<void(const PathScopeEvent&)>> listeners_;
};

}  // namespace qb
