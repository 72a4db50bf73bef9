#pragma once
// Patterns of the shell scope: a linear-time engine, applied as an unanchored search, with the
// Perl classes \d \w \s (and their negations) made Unicode-aware before compiling.
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace re2 {
class RE2;
}

namespace qb {

class Pattern {
 public:
  // Fails with "invalid regex <source>: <the engine's description>". Back-references and
  // look-around are refused by the engine.
  static Result<Pattern> compile(std::string_view source);

  // True when the pattern matches any part of `text` (no anchors are added). Safe to call from
  // several threads at once.
  bool search(std::string_view text) const;

  // The pattern as configured, before any translation; error messages quote it.
  const std::string& source() const { return source_; }

 private:
  Pattern(std::string source, std::shared_ptr<const re2::RE2> compiled)
      : source_(std::move(source)), compiled_(std::move(compiled)) {}

  std::string source_;
  std::shared_ptr<const re2::RE2> compiled_;
};

// Rewrites \d \w \s \D \W \S, inside and outside bracket expressions, into Unicode-aware classes
// that the engine understands. Everything else is copied unchanged (escaped backslashes and
// \Q...\E quoting are respected). \b stays ASCII-only: the engine cannot make it Unicode-aware.
std::string translate_perl_classes(std::string_view pattern);

}  // namespace qb
