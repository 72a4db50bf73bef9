/*
 * Tests the matching side of scopes: turning path text into normalised and escaped glob patterns,
 * PathScope grants and denials, how dropped paths and configured settings become patterns, and how
 * permits judges links, missing paths and odd bytes. build_asset_scope turns PathScopeSettings
 * into a shared scope after passing each entry through a variable-expansion callback; configured()
 * calls it with a callback that changes nothing. A denial beats a grant of the same path,
 * configured patterns ignore ASCII case, and listeners receive every change with the path exactly
 * as passed, even while other threads grant and judge.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scopes/asset_scope.hpp"
#include "scopes/path_scope.hpp"
#include "scopes/pattern_text.hpp"
#include "support/temp_dir.hpp"

namespace qb {
namespace {

using test::TempDir;

// Compares patterns as a set of texts so the order a scope returns them in does not matter; where
// duplicates matter the size is checked separately.
std::set<std::string> texts(const std::vector<GlobPattern>& patterns) {
  std::set<std::string> out;
  for (const auto& p : patterns) out.insert(p.text());
  return out;
}

// Expansion callback that returns each entry unchanged.
Result<std::string> no_variables(std::string_view entry) { return std::string(entry); }

std::shared_ptr<PathScope> configured(std::vector<std::string> allow, std::vector<std::string> deny = {},
                                      std::optional<bool> literal_dot = std::nullopt) {
  // Leaving literal_dot unset keeps the builder's default, under which AssetScope shows that
  // wildcards do not match a leading dot.
  auto scope = build_asset_scope(PathScopeSettings{std::move(allow), std::move(deny), literal_dot}, no_variables);
  EXPECT_TRUE(scope) << scope.error();
  // On failure the EXPECT has already recorded the error text, and null is returned.
  return scope ? *scope : nullptr;
}

// Normalisation drops empty and "." components and trailing slashes but keeps ".." as written, a
// leading "./", and the root: "//" and "/." both become "/", while "a/../b" is unchanged because
// ".." is never folded.
TEST(PatternText, NormalisesByComponents) {
  struct Case {
    const char* path;
    const char* normalised;
  };
  const Case cases[] = {
      {"/a/b/", "/a/b"},    {"/a//b", "/a/b"},       {"//a///b//", "/a/b"}, {"/a/./b/.", "/a/b"},
      {"./a/./b", "./a/b"}, {"a/../b", "a/../b"},    {"/", "/"},            {"//", "/"},
      {"/.", "/"},          {".", "."},              {"./", "."},           {"", ""},
      {"a/", "a"},          {"/a/..", "/a/.."},      {"/a..b/", "/a..b"},   {"/./.a", "/.a"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.normalised) << c.path;
}

TEST(PatternText, EscapesOnlyGlobMetacharacters) {
  EXPECT_EQ(escape_glob("a[1]?*.txt"), "a[[]1[]][?][*].txt");
  EXPECT_EQ(escape_glob("/x!-{}\\"), "/x!-{}\\");
  EXPECT_EQ(literal_pattern_text("/d//a[1]/"), "/d/a[[]1[]]");
  EXPECT_EQ(literal_pattern_text("/d/\xFF"), "/d/\xEF\xBF\xBD");
  EXPECT_EQ(directory_pattern_text("/d/", false), "/d/*");
  EXPECT_EQ(directory_pattern_text("/d", true), "/d/**");
  EXPECT_EQ(directory_pattern_text("/", false), "/*");
}

// An empty scope refuses every path, including root, a missing path and the empty string.
TEST(PathScope, EmptyScopeRefusesEverything) {
  TempDir dir;
  std::string file = dir.write("f", "x");
  PathScope scope;
  for (const std::string& path : {file, dir.path(), std::string("/"), std::string("/nonexistent"), std::string()})
    EXPECT_FALSE(scope.permits(path)) << path;
}

// A directory grant records two patterns, the directory and its children ("*" or "**"). Granting
// the same file twice still succeeds but stores one pattern, so there are five patterns, not six.
TEST(PathScope, GrantsRecordEscapedPatternsWithoutDuplicates) {
  PathScope scope;
  ASSERT_TRUE(scope.grant_directory("/d/", false));
  ASSERT_TRUE(scope.grant_directory("/r", true));
  ASSERT_TRUE(scope.grant_file("/f/a*b"));
  ASSERT_TRUE(scope.grant_file("/f/a*b"));
  ASSERT_TRUE(scope.deny_directory("/d/s", true));
  ASSERT_TRUE(scope.deny_file("/d/x"));
  EXPECT_EQ(texts(scope.granted_patterns()), (std::set<std::string>{"/d", "/d/*", "/r", "/r/**", "/f/a[*]b"}));
  EXPECT_EQ(scope.granted_patterns().size(), 5u);
  EXPECT_EQ(texts(scope.denied_patterns()), (std::set<std::string>{"/d/s", "/d/s/**", "/d/x"}));
}

// The file is denied before it is granted and still stays refused, so a later grant does not
// override a denial; the uppercase spelling is refused as well.
TEST(PathScope, ForbiddenWins) {
  PathScope scope;
  ASSERT_TRUE(scope.grant_directory("/p", true));
  ASSERT_TRUE(scope.deny_file("/p/secret"));
  ASSERT_TRUE(scope.grant_file("/p/secret"));
  EXPECT_TRUE(scope.permits("/p/open"));
  EXPECT_FALSE(scope.permits("/p/secret"));
  EXPECT_FALSE(scope.permits("/P/SECRET"));
}

// An existing dropped folder is granted without recursion: the folder and its direct entries, not
// grandchildren. With the default options "*" skips names starting with a dot, so d/.f is refused
// until require_literal_leading_dot is turned off.
TEST(PathScope, DroppedFolderAdmitsItselfAndDirectChildren) {
  TempDir dir;
  std::string d = dir.mkdir("d");
  dir.write("d/f", "f");
  dir.write("d/s/f", "f");
  dir.write("d/.f", "f");
  PathScope scope;
  grant_dropped_paths(scope, {d});
  EXPECT_TRUE(scope.permits(d));
  EXPECT_TRUE(scope.permits(d + "/f"));
  EXPECT_TRUE(scope.permits(d + "/s"));
  EXPECT_FALSE(scope.permits(d + "/s/f"));
  EXPECT_FALSE(scope.permits(d + "/.f"));
  EXPECT_FALSE(scope.permits(dir.path()));

  PathScope dots_allowed(PathScope::Options{.require_literal_leading_dot = false});
  grant_dropped_paths(dots_allowed, {d});
  EXPECT_TRUE(dots_allowed.permits(d + "/.f"));
}

// The dropped file's name is escaped, so "[1]" and "?" match only themselves instead of one listed
// character or any character.
TEST(PathScope, DroppedFileWithMetacharactersAdmitsOnlyItself) {
  TempDir dir;
  std::string odd = dir.write("a[1]?.txt", "x");
  dir.write("a1x.txt", "y");
  dir.write("a[1]x.txt", "z");
  PathScope scope;
  grant_dropped_paths(scope, {odd});
  EXPECT_EQ(texts(scope.granted_patterns()), std::set<std::string>{dir.path() + "/a[[]1[]][?].txt"});
  EXPECT_TRUE(scope.permits(odd));
  EXPECT_FALSE(scope.permits(dir / "a1x.txt"));
  EXPECT_FALSE(scope.permits(dir / "a[1]x.txt"));
  EXPECT_FALSE(scope.permits(dir.path()));
}

TEST(PathScope, DroppedPathThatIsMissingOrALinkToAFile) {
  TempDir dir;
  std::string target = dir.write("t.txt", "x");
  std::filesystem::create_symlink(target, dir / "link");
  PathScope scope;
  grant_dropped_paths(scope, {dir / "link", dir / "gone"});
  // The link leads to a regular file, so it is granted as a file; the missing path as a folder.
  EXPECT_EQ(texts(scope.granted_patterns()),
            (std::set<std::string>{dir / "link", dir / "gone", dir / "gone/*"}));
}

// Configured patterns match without regard to ASCII case in both folder and extension, and a
// single "*" stays within one component.
TEST(PathScope, ConfiguredPatternsIgnoreAsciiCase) {
  auto scope = configured({"/Data/*.png"});
  EXPECT_TRUE(scope->permits("/data/X.PNG"));
  EXPECT_TRUE(scope->permits("/DATA/y.png"));
  EXPECT_FALSE(scope->permits("/data/x.jpg"));
  EXPECT_FALSE(scope->permits("/data/sub/x.png"));
}

// Three entries give two patterns, because "/a/b/" and "/a//b" both normalise to "/a/b".
TEST(PathScope, ConfiguredEntriesAreNormalised) {
  auto scope = configured({"/a/b/", "/a//b", "/c/./d/"});
  EXPECT_EQ(texts(scope->granted_patterns()), (std::set<std::string>{"/a/b", "/c/d"}));
  EXPECT_TRUE(scope->permits("/a/b"));
}

// permits resolves links before matching, so a grant naming only the link is not enough: the
// target's path is what must be admitted. With both folders granted, the inside link passes while
// links to an outside file or folder are refused.
TEST(PathScope, SymbolicLinksAreJudgedByTheirTarget) {
  TempDir dir;
  std::string target = dir.write("inside/t.txt", "x");
  std::string outside = dir.write("outside/secret.txt", "s");
  dir.mkdir("links");
  std::filesystem::create_symlink(target, dir / "links/to_inside");
  std::filesystem::create_symlink(outside, dir / "links/to_outside");
  std::filesystem::create_symlink(dir / "outside", dir / "links/dir_outside");

  PathScope link_only;
  ASSERT_TRUE(link_only.grant_file(dir / "links/to_inside"));
  EXPECT_FALSE(link_only.permits(dir / "links/to_inside"));

  PathScope scope;
  ASSERT_TRUE(scope.grant_directory(dir / "inside", true));
  ASSERT_TRUE(scope.grant_directory(dir / "links", true));
  EXPECT_TRUE(scope.permits(dir / "links/to_inside"));
  EXPECT_FALSE(scope.permits(dir / "links/to_outside"));
  EXPECT_FALSE(scope.permits(dir / "links/dir_outside/secret.txt"));
  // Dot components of an existing path are resolved on disk too.
  EXPECT_TRUE(scope.permits(dir / "links/../inside/t.txt"));
  // inside/.. resolves to the parent, so the matched path is outside/secret.txt and it is refused
  // even though the text begins under inside.
  EXPECT_FALSE(scope.permits(dir / "inside/../outside/secret.txt"));
}

// Nothing here exists, so the path is only normalised: ".." stays while "//", "." and the trailing
// slash go. The second spelling therefore matches the grant, and "/nonexistent-qb/y" does not.
TEST(PathScope, MissingPathsAreJudgedUnchanged) {
  PathScope scope;
  ASSERT_TRUE(scope.grant_file("/nonexistent-qb/x/../y"));
  EXPECT_TRUE(scope.permits("/nonexistent-qb/x/../y"));
  EXPECT_TRUE(scope.permits("/nonexistent-qb//x/./../y/"));
  EXPECT_FALSE(scope.permits("/nonexistent-qb/y"));
}

// A name with invalid UTF-8 is refused even under a recursive grant, as is a missing path ending
// in a cut character; an embedded NUL is refused although the text before it would be admitted.
TEST(PathScope, NonUtf8AndNulPathsMatchNothing) {
  TempDir dir;
  std::string odd = dir.write("\xFF\xFE", "x");
  PathScope scope;
  ASSERT_TRUE(scope.grant_directory(dir.path(), true));
  ASSERT_TRUE(scope.grant_file(dir / "\xFF\xFE"));  // stored with U+FFFD, which is not the name
  EXPECT_FALSE(scope.permits(odd));
  EXPECT_FALSE(scope.permits("/missing/\xC3"));
  EXPECT_TRUE(scope.permits(dir / "plain"));
  EXPECT_FALSE(scope.permits(dir / std::string("plain\0/../x", 11)));
}

// Events report the kind and the path exactly as passed, before any normalisation, so "/x//y/" and
// "/e/" keep their slashes; the subscription id is 36 characters long.
TEST(PathScope, EventsCarryThePathAsGiven) {
  PathScope scope;
  std::vector<std::pair<PathScopeEvent::Kind, std::string>> seen;
  std::string id = scope.subscribe([&](const PathScopeEvent& e) { seen.emplace_back(e.kind, e.path); });
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(scope.grant_file("/x//y/"));
  ASSERT_TRUE(scope.grant_directory("/d", true));
  ASSERT_TRUE(scope.deny_file("/x/y"));
  ASSERT_TRUE(scope.deny_directory("/e/", false));
  using K = PathScopeEvent::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<K, std::string>>{
                      {K::Allowed, "/x//y/"}, {K::Allowed, "/d"}, {K::Forbidden, "/x/y"}, {K::Forbidden, "/e/"}}));
}

TEST(PathScope, ListenersMayReadTheScope) {
  // A listener runs under the listener lock only, so reading patterns or judging paths inside it
  // does not deadlock.
  PathScope scope;
  std::size_t seen_patterns = 0;
  bool permitted = false;
  scope.subscribe([&](const PathScopeEvent&) {
    seen_patterns = scope.granted_patterns().size() + scope.denied_patterns().size();
    permitted = scope.permits("/g/x");
  });
  ASSERT_TRUE(scope.grant_directory("/g", false));
  // grant_directory stores two patterns and fires one event, so the listener counts 2 and already
  // sees the new grant when judging "/g/x".
  EXPECT_EQ(seen_patterns, 2u);
  EXPECT_TRUE(permitted);
}

// Four threads each grant 200 distinct files while judging paths at the same time; all 800 grants
// must be present afterwards.
TEST(PathScope, ConcurrentGrantsAndDecisions) {
  PathScope scope;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        (void)scope.grant_file("/c/" + std::to_string(t) + "/" + std::to_string(i));
        (void)scope.permits("/c/" + std::to_string(t) + "/" + std::to_string(i / 2));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(scope.granted_patterns().size(), 800u);
  EXPECT_TRUE(scope.permits("/c/3/199"));
}

// The expander maps "$HOME" to "/home/u" and fails for any other "$" variable; an entry that fails
// to expand is dropped while the rest are kept, so "$NOPE/x" vanishes without failing the build.
// With literal_dot unset "**" skips ".cache"; with it false the dot folder is admitted.
TEST(AssetScope, BuildsFromTheConfiguredSettings) {
  auto expand = [](std::string_view entry) -> Result<std::string> {
    if (entry.starts_with("$HOME")) return "/home/u" + std::string(entry.substr(5));
    if (entry.starts_with("$")) return fail("unknown path variable");
    return std::string(entry);
  };
  auto scope = build_asset_scope(PathScopeSettings{{"$HOME/pics/**", "$NOPE/x", "/srv/*"}, {"$HOME/pics/private/**"}, {}},
                                 expand);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(texts((*scope)->granted_patterns()), (std::set<std::string>{"/home/u/pics/**", "/srv/*"}));
  EXPECT_EQ(texts((*scope)->denied_patterns()), std::set<std::string>{"/home/u/pics/private/**"});
  EXPECT_TRUE((*scope)->permits("/home/u/pics/a/b.png"));
  EXPECT_FALSE((*scope)->permits("/home/u/pics/private/b.png"));
  EXPECT_FALSE((*scope)->permits("/home/u/pics/.cache/b.png"));

  auto dots = build_asset_scope(PathScopeSettings{{"/home/u/**"}, {}, false}, expand);
  ASSERT_TRUE(dots);
  EXPECT_TRUE((*dots)->permits("/home/u/.cache/b.png"));
}

// A malformed glob in either list makes build_asset_scope return the parser's message instead of a
// scope.
TEST(AssetScope, InvalidConfiguredPatternStopsStartUp) {
  struct Case {
    PathScopeSettings settings;
    const char* error;
  };
  const Case cases[] = {
      {{{"/a/***"}, {}, {}},
       "invalid glob pattern: Pattern syntax error near position 5: wildcards are either regular `*` or recursive `**`"},
      {{{"/ok"}, {"/a/b**"}, {}},
       "invalid glob pattern: Pattern syntax error near position 3: recursive wildcards must form a single path "
       "component"},
      {{{"/a/[x"}, {}, {}}, "invalid glob pattern: Pattern syntax error near position 3: invalid range pattern"},
  };
  for (const auto& c : cases) {
    auto scope = build_asset_scope(c.settings, no_variables);
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error(), c.error);
  }
}

// An allowed list with no entries yields a scope that admits nothing, not even root.
TEST(AssetScope, ShippedEmptySpecAdmitsNothing) {
  auto scope = configured({});
  EXPECT_TRUE(scope->granted_patterns().empty());
  EXPECT_FALSE(scope->permits("/"));
  EXPECT_FALSE(scope->permits("/etc/passwd"));
}

}  // namespace
}  // namespace qb
