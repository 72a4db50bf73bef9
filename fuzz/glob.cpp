// Glob patterns: compiling any text, and matching a compiled pattern against any path.
// Input: pattern NUL path.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "scopes/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = qb::fuzz::fields(qb::fuzz::as_text(data, size), 2);
  auto pattern = qb::GlobPattern::compile(parts[0]);
  if (!pattern) {
    if (!pattern.error().starts_with("Pattern syntax error near position ")) std::abort();
    return 0;
  }
  if (pattern->text() != parts[0]) std::abort();
  auto subject = qb::GlobSubject::from(parts[1]);
  for (bool leading_dot : {true, false}) {
    qb::GlobMatchOptions options{leading_dot};
    bool by_text = pattern->matches(parts[1], options);
    if (!subject) {
      if (by_text) std::abort();  // a path that is not UTF-8 matches nothing
      continue;
    }
    if (pattern->matches(*subject, options) != by_text) std::abort();
    if (by_text) {
      // The index key of a matching pattern is one of the path's prefix keys.
      bool found = false;
      for (const auto& key : subject->prefix_keys()) found = found || key == pattern->literal_prefix_key();
      if (!found) std::abort();
    }
  }
  return 0;
}
