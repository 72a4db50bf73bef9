/*
 * Keeps two pattern sets, allowed and forbidden, each behind its own mutex, and a map of listeners
 * behind a third. Grants and denials compile every text first, insert under the set's lock,
 * release it, and then notify listeners under the listener lock. A decision normalises the judged
 * form of the path into a GlobSubject and consults the forbidden set before the allowed one,
 * locking each in turn, so a forbidden match wins.
 */
#include "scopes/path_scope.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "scopes/pattern_text.hpp"
#include "support/random.hpp"

namespace qb {
namespace {

// The canonical form of an existing path, the path itself when nothing exists there, or nothing
// when it exists but cannot be made canonical.
std::optional<std::string> judged_form(std::string_view path) {
  // A failing stat, for any reason, leaves the text as given; only a path stat reaches is resolved
  // by realpath, and a realpath failure refuses it.
  std::string text(path);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return text;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

PathScope::PathScope(Options options) : options_{options.require_literal_leading_dot} {}

// All texts are compiled before locking, so one syntax error adds none of them. A duplicate is
// dropped by PatternSet::insert yet still counts as success, and the caller then fires its event.
Result<void> PathScope::add(PatternSet& set, std::mutex& mutex, const std::vector<std::string>& texts) {
  std::vector<GlobPattern> patterns;
  for (const auto& text : texts) {
    auto pattern = GlobPattern::compile(text);
    if (!pattern) return fail(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  std::lock_guard lock(mutex);
  for (auto& pattern : patterns) set.insert(std::move(pattern));
  return ok();
}

void PathScope::fire(PathScopeEvent::Kind kind, std::string_view path) {
  PathScopeEvent event{kind, std::string(path)};
  std::lock_guard lock(listeners_mutex_);
  // Listeners run with listeners_mutex_ held, in the order of their ids.
  for (const auto& [id, listener] : listeners_) listener(event);
}

Result<void> PathScope::grant_file(std::string_view path) {
  if (auto added = add(allowed_, allowed_mutex_, {literal_pattern_text(path)}); !added) return added;
  fire(PathScopeEvent::Kind::Allowed, path);
  return ok();
}

Result<void> PathScope::grant_directory(std::string_view path, bool recursive) {
  auto added = add(allowed_, allowed_mutex_, {literal_pattern_text(path), directory_pattern_text(path, recursive)});
  if (!added) return added;
  fire(PathScopeEvent::Kind::Allowed, path);
  return ok();
}

Result<void> PathScope::deny_file(std::string_view path) {
  if (auto added = add(forbidden_, forbidden_mutex_, {literal_pattern_text(path)}); !added) return added;
  fire(PathScopeEvent::Kind::Forbidden, path);
  return ok();
}

Result<void> PathScope::deny_directory(std::string_view path, bool recursive) {
  auto added =
      add(forbidden_, forbidden_mutex_, {literal_pattern_text(path), directory_pattern_text(path, recursive)});
  if (!added) return added;
  fire(PathScopeEvent::Kind::Forbidden, path);
  return ok();
}

void PathScope::add_allowed_pattern(GlobPattern pattern) {
  std::lock_guard lock(allowed_mutex_);
  allowed_.insert(std::move(pattern));
}

void PathScope::add_forbidden_pattern(GlobPattern pattern) {
  std::lock_guard lock(forbidden_mutex_);
  forbidden_.insert(std::move(pattern));
}

std::optional<std::string> PathScope::admitted_path(std::string_view path) const {
  // A C path stops at the first NUL: such a text would be judged as one path and opened as
  // another, and it names no file anyway.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // The judged form, not the normalised text, is what gets returned; normalisation only shapes the
  // text the patterns see.
  auto judged = judged_form(path);
  if (!judged) return std::nullopt;
  auto subject = GlobSubject::from(normalize_path(*judged));
  if (!subject) return std::nullopt;
  {
    std::lock_guard lock(forbidden_mutex_);
    if (forbidden_.any_match(*subject, options_)) return std::nullopt;
  }
  std::lock_guard lock(allowed_mutex_);
  if (!allowed_.any_match(*subject, options_)) return std::nullopt;
  return judged;
}

bool PathScope::permits(std::string_view path) const { return admitted_path(path).has_value(); }

std::vector<GlobPattern> PathScope::granted_patterns() const {
  std::lock_guard lock(allowed_mutex_);
  return allowed_.items();
}

std::vector<GlobPattern> PathScope::denied_patterns() const {
  std::lock_guard lock(forbidden_mutex_);
  return forbidden_.items();
}

std::string PathScope::subscribe(std::function<void(const PathScopeEvent&)> listener) {
  std::string id = random_uuid_v4();
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(id, std::move(listener));
  return id;
}

}  // namespace qb
