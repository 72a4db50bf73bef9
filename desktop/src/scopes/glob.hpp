#pragma once
// Glob patterns for path scopes: `?`, `*`, `**` as a whole component, and bracket classes.
// Matching is on code points with fixed options: ASCII letters compare without case (every other
// character exactly, never through the locale), and no wildcard or class ever matches "/".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qb {

struct GlobMatchOptions {
  // When set, no wildcard, class or `**` matches a "." that begins a path component.
  bool require_literal_leading_dot = true;
};

// A path prepared once for matching against many patterns.
class GlobSubject {
 public:
  // Nothing when `path` is not valid UTF-8: such a path matches no pattern.
  static std::optional<GlobSubject> from(std::string_view path);

  struct Component {
    std::size_t begin = 0, end = 0;  // code-point offsets into text()
  };
  const std::u32string& text() const { return text_; }
  const std::vector<Component>& components() const { return components_; }
  // prefix_keys()[k]: the first k components, ASCII lower-cased, each followed by "/".
  const std::vector<std::string>& prefix_keys() const { return prefix_keys_; }

 private:
  std::u32string text_;
  std::vector<Component> components_;
  std::vector<std::string> prefix_keys_;
};

class GlobPattern {
 public:
  // Fails with "Pattern syntax error near position <n>: <reason>" (n counts code points from 0).
  static Result<GlobPattern> compile(std::string_view text);

  // The source text the pattern was compiled from.
  const std::string& text() const;
  bool matches(std::string_view path, GlobMatchOptions options) const;
  bool matches(const GlobSubject& path, GlobMatchOptions options) const;

  // Index support: the pattern's leading components that can only match one text (ASCII
  // lower-cased, each followed by "/"). A path the pattern matches has this as one of its
  // prefix_keys().
  const std::string& literal_prefix_key() const;

  struct Compiled;

 private:
  explicit GlobPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;  // immutable, so copies share it
};

}  // namespace qb
