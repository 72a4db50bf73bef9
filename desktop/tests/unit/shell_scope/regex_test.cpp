/*
 * Tests the Pattern wrapper: compile returns either a pattern or an error string, and search
 * reports whether any part of the text matches. The cases cover Unicode-aware \w, \d and \s inside
 * and outside brackets, \Q…\E quoting, unanchored search, and keeping the source text unchanged.
 * They also cover refusing backreferences, lookaround and a repetition count of 1001, a long input
 * against nested repetition, and concurrent searches on one shared pattern.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capabilities/shell/regex.hpp"

namespace qb {
namespace {

struct SearchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Pattern, ClassesAreUnicodeAwareInsideAndOutsideBrackets) {
  const SearchCase cases[] = {
      {R"(^\w$)", "é", true},
      {R"(^\w$)", "_", true},
      {R"(^\w$)", "Ⓐ", true},  // circled letter: Alphabetic without being a letter
      {R"(^\w$)", "-", false},
      {R"(^\W$)", "é", false},
      {R"(^\W$)", "-", true},
      {R"(^\d$)", "٣", true},  // Arabic-Indic three
      {R"(^\d$)", "x", false},
      {R"(^\D$)", "٣", false},
      {R"(^\D$)", "x", true},
      {"^\\s$", "\xE3\x80\x80", true},  // U+3000 ideographic space
      {"^\\s$", "\xC2\x85", true},      // U+0085 next line
      {R"(^\s$)", "a", false},
      {"^\\S$", "\xE3\x80\x80", false},
      {R"(^\S$)", "a", true},
      {R"(^[\w-]+$)", "é-ü", true},
      {R"(^[\d.]+$)", "٣.٤", true},
      {"^[\\s,]+$", "\xE3\x80\x80,", true},
      {R"(^[^\w]$)", "é", false},
      {R"(^[^\w]$)", "!", true},
      {R"(^[\W]$)", "é", false},
      {R"(^[\W]$)", "!", true},
      {R"(^[\Wé]$)", "é", true},
      {"^[\\S]$", "\xE3\x80\x80", false},
      {R"(^[\S]$)", "z", true},
      {R"(^[^\d]$)", "٣", false},
      {R"(^[]\w]+$)", "]é", true},  // "]" first in a bracket is a member
      {R"(^[[:alpha:]\d]+$)", "a٣", true},
      {R"(^\\w$)", "\\w", true},        // escaped backslash: a literal "w" follows
      {R"(^\Q\w\E$)", "\\w", true},     // quoted text stays literal
      {R"(^\Q\w\E$)", "é", false},
  };
  // Each pattern is compiled separately, and an ASSERT stops the loop at the first pattern that
  // fails to compile.
  for (const auto& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->search(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(Pattern, SearchIsUnanchored) {
  // search finds a match anywhere in the text unless the pattern anchors itself with ^ and $.
  auto digits = Pattern::compile("[0-9]+");
  ASSERT_TRUE(digits);
  EXPECT_TRUE(digits->search("42a"));
  EXPECT_TRUE(digits->search("a42"));
  EXPECT_FALSE(digits->search("abc"));
  auto anchored = Pattern::compile("^[0-9]+$");
  ASSERT_TRUE(anchored);
  EXPECT_FALSE(anchored->search("42a"));
  EXPECT_TRUE(anchored->search("42"));
}

TEST(Pattern, SourceIsKeptAsConfigured) {
  auto pattern = Pattern::compile(R"(^\w+$)");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->source(), R"(^\w+$)");
}

TEST(Pattern, UnsupportedConstructsAreInvalid) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {R"((a)\1)", R"(invalid regex (a)\1: invalid escape sequence: \1)"},
      {"a(?=b)", "invalid regex a(?=b): invalid perl operator: (?="},
      {"(?<!a)b", "invalid regex (?<!a)b: invalid perl operator: (?<"},
      {R"([\w)", R"(invalid regex [\w: missing ]: [\w)"},
      {"a{1001}", "invalid regex a{1001}: invalid repetition size: {1001}"},
  };
  for (const auto& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_FALSE(pattern) << c.pattern;
    EXPECT_EQ(pattern.error(), c.expected);
  }
}

TEST(Pattern, LongInputIsMatchedWithoutBlowingUp) {
  // The nested repetition over 200000 letters followed by "!" must simply return false. The test
  // passes only if the search finishes instead of hanging or exhausting the stack.
  auto pattern = Pattern::compile(R"(^(\w+\s?)*$)");
  ASSERT_TRUE(pattern);
  std::string text(200000, 'a');
  text += '!';
  EXPECT_FALSE(pattern->search(text));
}

TEST(Pattern, SharedBetweenThreads) {
  auto pattern = Pattern::compile(R"(^\w+@\w+$)");
  ASSERT_TRUE(pattern);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of hits, so no locking is needed, and the shared pattern
  // is only read through search.
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // An iteration adds 1 only when the first text matches and the second does not, since its
      // space cannot match \w. 2000 per thread therefore means every call agreed.
      for (int i = 0; i < 2000; ++i) hits[t] += pattern->search("é@ü") && !pattern->search("é@ ü");
    });
  for (auto& thread : threads) thread.join();
  for (int h : hits) EXPECT_EQ(h, 2000);
}

}  // namespace
}  // namespace qb
