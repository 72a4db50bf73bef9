/*
 * Tests GlobPattern: what compile accepts and how matches behaves against paths, with and without
 * the leading-dot rule. Also covered are rejection of non-UTF-8 subjects, compile errors that name
 * a character position and reason, keeping of the source text, and bounded time on inputs that
 * defeat naive backtracking. The last test covers literal_prefix_key.
 */
#include <gtest/gtest.h>

#include <string>

#include "scopes/glob.hpp"

namespace qb {
namespace {

// literal_leading_dot defaults to true, so only cases that disable the rule set it.
struct MatchCase {
  const char* pattern;
  const char* path;
  bool expected;
  bool literal_leading_dot = true;
};

TEST(GlobMatch, Table) {
  // With the rule on, '*', '?', '**' and classes cannot match a dot at the start of a component,
  // but a literal '.' can.
  const MatchCase cases[] = {
      // `*` stays inside one component.
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/*", "/a", false},
      {"/a/*", "/a/", true},
      {"/a/*", "/a/.hidden", false},
      {"/a/*", "/a/.hidden", true, false},
      {"*", "", true},
      {"*.txt", "notes.txt", true},
      {"*.txt", ".txt", true},  // `*` takes nothing; the dot is matched by the literal "."
      {"*txt", ".txt", false},
      {"*txt", ".txt", true, false},
      {".*", ".profile", true},
      {"a*", "a.b", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a", "a/a", false},
      // `?` is one character, never "/", and a code point rather than a byte.
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "/", false},
      {"a?c", "a/c", false},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"?", ".", false},
      {"?", ".", true, false},
      {"x?", "x.", true},
      // `**` spans whole components, none with a protected leading dot.
      {"/a/**", "/a/b", true},
      {"/a/**", "/a/b/c/d", true},
      {"/a/**", "/a", false},
      {"/a/**", "/a/.git/config", false},
      {"/a/**", "/a/b/.git", false},
      {"/a/**", "/a/.git/config", true, false},
      {"/a/**", "/ab/c", false},
      {"/a/**/b", "/a/b", true},
      {"/a/**/b", "/a/x/y/b", true},
      {"/a/**/b", "/a/.x/b", false},
      {"/a/**/b", "/a/x/c", false},
      {"/a/**/**/b", "/a/b", true},
      {"/a/**/**/b", "/a/x/y/z/b", true},
      {"a/**/", "a/x", true},
      {"a/**/", "a", false},
      {"**/*.png", "/x/y.png", true},
      {"**/*.png", "y.png", true},
      {"**/*.png", "/x/.y.png", false},
      {"**", "any/deep/path", true},
      {"**", ".x", false},
      {"/**", "/", true},
      {"/**/x", "/x", true},
      // Letters compare without ASCII case; nothing else folds.
      {"/Data/*.png", "/data/X.PNG", true},
      {"ABC", "abc", true},
      {"\xC3\x89", "\xC3\xA9", false},  // É is not é
      {"stra\xC3\x9F" "e", "STRASSE", false},
      {"K", "\xE2\x84\xAA", false},  // KELVIN SIGN is not K
      // Classes.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "B", true},
      {"[a-z]", "Q", true},
      {"[a-z]", "5", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[!a-c]", "B", false},
      {"[0-9]x", "7x", true},
      {"[\xC3\xA9-\xC3\xAB]", "\xC3\xAA", true},
      {"[a-]", "-", true},
      {"[/]", "/", false},
      {"a[!b]c", "a/c", false},
      {"/a/[.]x", "/a/.x", false},
      {"/a/[.]x", "/a/.x", true, false},
      {"/a/[!x]y", "/a/.y", false},
      // The escape forms name the character itself.
      {"[[]", "[", true},
      {"[]]", "]", true},
      {"[?]", "?", true},
      {"[?]", "x", false},
      {"[*]", "*", true},
      {"[*]", "ab", false},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"a]b", "a]b", true},
      {"a[[]1[]][?].txt", "a[1]?.txt", true},
      {"a[[]1[]][?].txt", "a1x.txt", false},
      // Literal dots are fine anywhere.
      {"/a/.git/x", "/a/.git/x", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.path, {.require_literal_leading_dot = c.literal_leading_dot}), c.expected)
        << "pattern " << c.pattern << " path " << c.path << " literal dot " << c.literal_leading_dot;
  }
}

// "\xFF" is never valid UTF-8, and "\xC3" is a truncated sequence. GlobSubject::from refuses both,
// and matches returns false.
TEST(GlobMatch, NonUtf8PathMatchesNothing) {
  auto pattern = GlobPattern::compile("**");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches("/a/\xFF", {}));
  EXPECT_FALSE(GlobSubject::from("/a/\xC3").has_value());
}

// Positions count characters from zero. In the last case the two two-byte characters before '['
// put the error at 2, not 4.
TEST(GlobCompile, ErrorsNamePositionAndReason) {
  const std::string recursive = "recursive wildcards must form a single path component";
  const std::string wildcards = "wildcards are either regular `*` or recursive `**`";
  const std::string range = "invalid range pattern";
  struct Case {
    const char* pattern;
    std::size_t position;
    // Bound by reference to the three message strings above, which outlive the array.
    const std::string& reason;
  };
  const Case cases[] = {
      {"***", 2, wildcards},
      {"a/****", 4, wildcards},
      {"a**", 0, recursive},
      {"/a/b**", 3, recursive},
      {"**a", 2, recursive},
      {"a/**b", 4, recursive},
      {"[", 0, range},
      {"[a", 0, range},
      {"[]", 0, range},
      {"a[]", 1, range},
      {"[!]", 0, range},
      {"[!a", 0, range},
      {"x/[abc", 2, range},
      {"\xC3\xA9\xC3\xA9[", 2, range},  // positions count characters, not bytes
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(pattern) << c.pattern;
    EXPECT_EQ(pattern.error(),
              "Pattern syntax error near position " + std::to_string(c.position) + ": " + c.reason)
        << c.pattern;
  }
}

// text() returns the exact input, escapes included, not a normalized form.
TEST(GlobCompile, KeepsSourceText) {
  for (const char* text : {"/a/b", "/a/**", "[]]", "[!]]", "a]b", "[a-]", "/x/[[]1[]]", "**/**"}) {
    auto pattern = GlobPattern::compile(text);
    ASSERT_TRUE(pattern) << text;
    EXPECT_EQ(pattern->text(), text);
  }
}

// Inputs that make a backtracking matcher explode; these must finish (the test has a timeout)
// with the right answer.
TEST(GlobMatch, PathologicalInputsStayPolynomial) {
  // A pattern with twelve "*a" pairs and a final 'b', run against 2000 a's.
  std::string many_a(2000, 'a');
  auto stars = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(stars);
  EXPECT_FALSE(stars->matches(many_a, {}));
  EXPECT_TRUE(stars->matches(many_a + "b", {}));

  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "/d";
  // A 300-component path of "/d" tried against six "**" segments.
  auto recursive = GlobPattern::compile("/**/d/**/d/**/d/**/d/**/d/**/x");
  ASSERT_TRUE(recursive);
  EXPECT_FALSE(recursive->matches(deep, {}));
  EXPECT_TRUE(recursive->matches(deep + "/x", {}));

  // Twenty '*' components ending in "y"; the 300-component path has no final 'y'.
  auto per_component = GlobPattern::compile("/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/y");
  ASSERT_TRUE(per_component);
  EXPECT_FALSE(per_component->matches(deep, {}));
}

// The key is the lowercased run of whole literal components before the first wildcard component,
// ending in '/'. Escapes such as "[[]" count as literal characters. A pattern that opens with "**"
// gives an empty key, and "b*" stops the key at "/a/".
TEST(GlobPattern, LiteralPrefixKeyCoversEscapedComponents) {
  struct Case {
    const char* pattern;
    const char* key;
  };
  const Case cases[] = {
      {"/Home/X", "/home/x/"},
      {"/d/a[[]1[]]", "/d/a[1]/"},
      {"/d/*", "/d/"},
      {"/d/**", "/d/"},
      {"**/x", ""},
      {"/a/b*/c", "/a/"},
      {"/a/[ab]/c", "/a/"},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->literal_prefix_key(), c.key) << c.pattern;
  }
}

}  // namespace
}  // namespace qb
