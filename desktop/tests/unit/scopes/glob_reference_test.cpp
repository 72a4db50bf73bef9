// Differential test: the component-wise matcher against a plain backtracking matcher written
// character by character, on many small random patterns and paths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scopes/glob.hpp"

namespace qb {
namespace {

struct RefToken {
  enum Kind { Char, AnyChar, AnySequence, Class, Recursive } kind;
  char c = 0;
  std::string set;
  bool negated = false;
};

// Folds ASCII letters only, the same rule as the real matcher.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain exhaustive backtracking over token i and text position j. dot stands for
// require_literal_leading_dot, and leading is true at the start of a component. It is exponential
// in the worst case, which the short random inputs keep harmless.
bool reference(const std::vector<RefToken>& t, std::size_t i, const std::string& s, std::size_t j, bool dot) {
  const bool leading = j == 0 || s[j - 1] == '/';
  if (i == t.size()) return j == s.size();
  const RefToken& k = t[i];
  switch (k.kind) {
    case RefToken::Char:
      // Separators are Char tokens, so they match only a literal '/'.
      return j < s.size() && fold(s[j]) == fold(k.c) && reference(t, i + 1, s, j + 1, dot);
    case RefToken::AnyChar:
    case RefToken::Class: {
      if (j >= s.size() || s[j] == '/' || (leading && dot && s[j] == '.')) return false;
      if (k.kind == RefToken::Class) {
        bool in = false;
        for (char m : k.set) in = in || fold(m) == fold(s[j]);
        if (in == k.negated) return false;
      }
      return reference(t, i + 1, s, j + 1, dot);
    }
    case RefToken::AnySequence:
      for (std::size_t e = j;; ++e) {
        if (reference(t, i + 1, s, e, dot)) return true;
        // With dot set, a star may not take a leading dot, but it may take nothing and let a
        // following literal '.' match it.
        if (e >= s.size() || s[e] == '/' || (e == j && leading && dot && s[e] == '.')) return false;
      }
    // The rest of the pattern is tried at the start of each remaining component, and the scan
    // stops at any component that begins with a dot when dot is set. A trailing "**" succeeds only
    // once no '/' remains.
    case RefToken::Recursive: {
      const bool last = i + 1 == t.size();
      for (std::size_t p = j;;) {
        if (!last && reference(t, i + 1, s, p, dot)) return true;
        if (dot && p < s.size() && s[p] == '.') return false;
        std::size_t q = s.find('/', p);
        if (q == std::string::npos) return last;
        p = q + 1;
      }
    }
  }
  return false;
}

TEST(GlobMatch, AgreesWithAReferenceMatcher) {
  // A fixed seed makes every failure reproducible.
  std::mt19937 rng(20261216);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The path alphabet covers case folding, hidden components, separators and a literal bracket.
  const char path_chars[] = {'a', 'A', 'b', '.', '/', '['};
  int matched = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    std::vector<RefToken> tokens;
    int components = 1 + pick(4);
    for (int c = 0; c < components; ++c) {
      bool last = c + 1 == components;
      if (pick(5) == 0) {
        text += "**";
        tokens.push_back({RefToken::Recursive});
        if (!last) text += "/";
        continue;
      }
      int atoms = pick(4);
      bool after_star = false;
      for (int a = 0; a < atoms; ++a) {
        // Right after a star, choice 7 is excluded, so no "**" forms inside a component, which
        // compile would reject.
        switch (pick(after_star ? 7 : 8)) {
          case 0: text += "a"; tokens.push_back({RefToken::Char, 'a'}); break;
          case 1: text += "B"; tokens.push_back({RefToken::Char, 'B'}); break;
          case 2: text += "."; tokens.push_back({RefToken::Char, '.'}); break;
          case 3: text += "?"; tokens.push_back({RefToken::AnyChar}); break;
          case 4: text += "[ab]"; tokens.push_back({RefToken::Class, 0, "ab"}); break;
          case 5: text += "[!a]"; tokens.push_back({RefToken::Class, 0, "a", true}); break;
          case 6: text += "[[]"; tokens.push_back({RefToken::Class, 0, "["}); break;
          case 7: text += "*"; tokens.push_back({RefToken::AnySequence}); break;
        }
        after_star = tokens.back().kind == RefToken::AnySequence;
      }
      if (!last) {
        text += "/";
        tokens.push_back({RefToken::Char, '/'});
      }
    }
    std::string path;
    for (int n = pick(9); n > 0; --n) path += path_chars[pick(6)];

    auto pattern = GlobPattern::compile(text);
    ASSERT_TRUE(pattern) << text << ": " << pattern.error();
    for (bool dot : {true, false}) {
      bool expected = reference(tokens, 0, path, 0, dot);
      matched += expected;
      // Every generated pattern and path is checked under both settings of the leading-dot rule.
      ASSERT_EQ(pattern->matches(path, {.require_literal_leading_dot = dot}), expected)
          << "pattern \"" << text << "\" path \"" << path << "\" literal dot " << dot;
    }
  }
  // A generator that produced only non-matches would make agreement trivial.
  EXPECT_GT(matched, 1000);  // the generator does produce matches
}

}  // namespace
}  // namespace qb
