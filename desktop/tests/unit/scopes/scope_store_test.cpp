/*
 * Tests saving scope grants across launches. A record of allowed and forbidden entry strings is
 * encoded as two length-prefixed lists; entries read back are freed of repeated escaping,
 * classified as file, directory or recursive directory, and restored as grants or denials.
 * write_store saves a scope's patterns by writing a new file and renaming it over the store. The
 * persisted-scope capability joins these steps: on initialise it loads the store into the app's
 * FileSystemScope, denies the store file itself, and writes the store again after later grants.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "scopes/persisted_scope.hpp"
#include "scopes/scope_store.hpp"
#include "support/temp_dir.hpp"
#include "support/inline_app.hpp"

namespace qb {
namespace {

using test::TempDir;

// Eight bytes, least significant first: 2 becomes the byte 02 followed by seven zero bytes.
std::string u64le(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::set<std::string> texts(const std::vector<GlobPattern>& patterns) {
  std::set<std::string> out;
  for (const auto& p : patterns) out.insert(p.text());
  return out;
}

std::set<std::string> as_set(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

// Layout: the allowed count, each entry as its length then its bytes, then the forbidden count and
// entries, every count and length being 64-bit little-endian. An empty record is two zero counts,
// 16 bytes, and bytes after a complete record are ignored.
TEST(ScopeStoreRecord, EncodesLittleEndianCountsAndLengths) {
  EXPECT_EQ(encode_scope_store({}), std::string(16, '\0'));
  ScopeStoreRecord record{{"/a", "/b/**"}, {"/c"}};
  std::string expected = u64le(2) + u64le(2) + "/a" + u64le(5) + "/b/**" + u64le(1) + u64le(2) + "/c";
  EXPECT_EQ(encode_scope_store(record), expected);
  EXPECT_EQ(decode_scope_store(expected), record);
  EXPECT_EQ(decode_scope_store(expected + "trailing bytes"), record);
  ScopeStoreRecord unicode{{"/d/\xC3\xA9t\xC3\xA9", ""}, {}};
  EXPECT_EQ(decode_scope_store(encode_scope_store(unicode)), unicode);
}

// Every prefix shorter than the full encoding, and content with bad UTF-8 or counts and lengths
// past the end, decodes as an empty record rather than a partial one.
TEST(ScopeStoreRecord, ShortOrInvalidContentDecodesAsEmpty) {
  const std::string full = encode_scope_store({{"/a", "/b/**"}, {"/c"}});
  for (std::size_t cut = 0; cut < full.size(); ++cut)
    EXPECT_EQ(decode_scope_store(full.substr(0, cut)), ScopeStoreRecord{}) << "cut at " << cut;

  const std::string bad[] = {
      u64le(1) + u64le(2) + "/\xFF" + u64le(0),                   // entry not UTF-8
      u64le(0) + u64le(1) + u64le(2) + "/\xC3",                     // forbidden entry cut mid-character
      u64le(~0ull) + u64le(1) + "x",                               // count far beyond the content
      u64le(1) + u64le(~0ull) + "/a",                              // length far beyond the content
      u64le(1) + u64le(1) + "/",                                   // second count missing
  };
  for (const auto& bytes : bad) EXPECT_EQ(decode_scope_store(bytes), ScopeStoreRecord{});
}

// repair_entry removes bracket escapes pass after pass until none remain, so text escaped two or
// three times comes back as the raw path; backslash-question runs shrink as the cases show, and a
// bracket that is not a one-character escape, like "[x]", is left alone.
TEST(ScopeStoreEntries, RepairUndoesEscaping) {
  struct Case {
    const char* stored;
    const char* repaired;
  };
  const Case cases[] = {
      {"/plain/path", "/plain/path"},
      {"/d/x[*]", "/d/x*"},
      {"/d/a[[]1[]][?]", "/d/a[1]?"},
      {"/d/a[[]1[]]", "/d/a[1]"},
      {"/d/a[[][[][]]1[[][]][]]", "/d/a[1]"},  // escaped twice: two passes
      {"/d/[[][[][]][[][[][]][[][]][]]", "/d/["},  // escaped three times
      {"a\\?\\?b", "a\\?b"},
      {"\\\\?\\\\?\\x", "\\\\?\\x"},
      {"\\\\?\\\\\\?\\x", "\\\\?\\x"},
      {"/d/[x]", "/d/[x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_entry(c.stored), c.repaired) << c.stored;
}

TEST(ScopeStoreEntries, ClassifyAndDirectory) {
  struct Case {
    const char* entry;
    EntryKind kind;
    const char* directory;
  };
  const Case cases[] = {
      {"/a/b/**", EntryKind::RecursiveDirectory, "/a/b"},
      {"/a/b/*", EntryKind::Directory, "/a/b"},
      {"/a/b", EntryKind::File, "/a/b"},
      {"/d/x*", EntryKind::Directory, "/d/x*"},
      {"/d/x**", EntryKind::RecursiveDirectory, "/d/x**"},
      {"/*", EntryKind::Directory, "/"},
      {"**", EntryKind::RecursiveDirectory, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_entry(c.entry), c.kind) << c.entry;
    EXPECT_EQ(entry_directory(c.entry), c.directory) << c.entry;
  }
}

TEST(ScopeStoreEntries, RestoreGrantsByKind) {
  struct Case {
    const char* entry;
    std::set<std::string> patterns;
  };
  const Case cases[] = {
      {"/a/b/**", {"/a/b", "/a/b/**"}},
      {"/a/b/*", {"/a/b", "/a/b/*"}},
      {"/a/b", {"/a/b"}},
      {"/d/x*", {"/d/x[*]", "/d/x[*]/*"}},
  };
  for (const auto& c : cases) {
    PathScope allowed, forbidden;
    restore_entry(allowed, c.entry, StoreList::Allowed);
    restore_entry(forbidden, c.entry, StoreList::Forbidden);
    EXPECT_EQ(texts(allowed.granted_patterns()), c.patterns) << c.entry;
    EXPECT_TRUE(allowed.denied_patterns().empty());
    EXPECT_EQ(texts(forbidden.denied_patterns()), c.patterns) << c.entry;
    EXPECT_TRUE(forbidden.granted_patterns().empty());
  }
}

// write_store creates the missing parent folders; the allowed list holds both patterns of the
// directory grant and the forbidden list the denied file.
TEST(WriteStore, CreatesTheDirectoryAndReplacesTheFileWhole) {
  TempDir dir;
  const std::string data = dir / "deep/app";
  const std::string store = data + "/.persisted-scope";
  PathScope scope;
  ASSERT_TRUE(scope.grant_directory("/x", true));
  ASSERT_TRUE(scope.deny_file("/x/y"));
  write_store(scope, data, store);
  auto first = decode_scope_store(test::read_file(store));
  EXPECT_EQ(as_set(first.allowed), (std::set<std::string>{"/x", "/x/**"}));
  EXPECT_EQ(first.forbidden, std::vector<std::string>{"/x/y"});

  // A reader that opened the store before a rewrite still reads the whole earlier record: the new
  // one arrives by rename, never by truncating and refilling the same file.
  int before = ::open(store.c_str(), O_RDONLY);
  ASSERT_GE(before, 0);
  ASSERT_TRUE(scope.grant_file("/z"));
  write_store(scope, data, store);
  // Reading through the descriptor opened before the rewrite must still give the first record,
  // which holds only if the old file's bytes were left intact.
  std::string old_bytes(4096, '\0');
  ssize_t n = ::read(before, old_bytes.data(), old_bytes.size());
  ::close(before);
  ASSERT_GE(n, 0);
  old_bytes.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(decode_scope_store(old_bytes), first);
  EXPECT_EQ(as_set(decode_scope_store(test::read_file(store)).allowed), (std::set<std::string>{"/x", "/x/**", "/z"}));

  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".persisted-scope"});
}

TEST(WriteStore, FailureLeavesTheStoreAlone) {
  TempDir dir;
  // The data "directory" is a file: nothing can be created inside it.
  std::string blocker = dir.write("blocker", "keep");
  PathScope scope;
  ASSERT_TRUE(scope.grant_file("/x"));
  write_store(scope, blocker, blocker + "/.persisted-scope");
  // The blocking file keeps its content, so the failed write changed nothing.
  EXPECT_EQ(test::read_file(blocker), "keep");
}

// ---- the capability ----

using FakeApp = test::InlineApp;

class PersistedScope : public ::testing::Test {
 protected:
  // One application start: a fresh file-system scope (unless `with_scope` is false) and the
  // capability's initialise step.
  std::shared_ptr<PathScope> launch(bool with_scope = true) {
    // Replacing app_ destroys the previous app, so each launch starts with a new app object.
    app_ = std::make_unique<FakeApp>();
    std::shared_ptr<PathScope> scope;
    if (with_scope) {
      scope = std::make_shared<PathScope>();
      app_->state().put(std::make_shared<FileSystemScope>(FileSystemScope{scope}));
    }
    // The capability learns the data folder only through this callback; all launches in a test
    // share it, so later launches read what earlier ones wrote.
    auto capability = make_persisted_scope_capability([this](AppHandle&) -> Result<std::string> { return data_; });
    EXPECT_TRUE(capability.initialise(*app_, Json()));
    return scope;
  }

  ScopeStoreRecord stored() const { return decode_scope_store(test::read_file(store_)); }
  // Places arbitrary bytes at the store path, creating the data folder first, as an earlier run
  // might have left them.
  void write_raw(const std::string& bytes) const {
    std::filesystem::create_directories(data_);
    std::FILE* f = std::fopen(store_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  TempDir dir_;
  const std::string data_ = dir_ / "appdata";
  const std::string store_ = data_ + "/.persisted-scope";
  std::unique_ptr<FakeApp> app_;
};

// The capability is identified by its name and initialise step alone: it registers no commands and
// adds no page script.
TEST_F(PersistedScope, IsANamedCapabilityWithoutCommandsOrScript) {
  auto capability = make_persisted_scope_capability([](AppHandle&) -> Result<std::string> { return fail("none"); });
  EXPECT_EQ(capability.name, "persisted-scope");
  EXPECT_TRUE(capability.commands.empty());
  EXPECT_TRUE(capability.page_script.empty());
  ASSERT_TRUE(capability.initialise);
}

// With no FileSystemScope in the app state the capability does nothing: an existing store keeps
// its bytes, trailing ones included, and its modification time, and a missing data folder is not
// created.
TEST_F(PersistedScope, IdleWithoutAFileSystemScope) {
  const std::string bytes = encode_scope_store({{"/a"}, {}}) + "untouched";
  write_raw(bytes);
  auto before = std::filesystem::last_write_time(store_);
  launch(false);
  EXPECT_EQ(test::read_file(store_), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(store_), before);

  // Nor is anything created when there is no store yet.
  std::filesystem::remove_all(data_);
  launch(false);
  EXPECT_FALSE(std::filesystem::exists(data_));
}

// When the data-folder callback fails, initialise still succeeds but denies nothing and subscribes
// nothing, so a later grant writes no file.
TEST_F(PersistedScope, UnknownDataDirectoryLeavesTheScopeAlone) {
  auto scope = std::make_shared<PathScope>();
  FakeApp app;
  app.state().put(std::make_shared<FileSystemScope>(FileSystemScope{scope}));
  auto capability = make_persisted_scope_capability([](AppHandle&) -> Result<std::string> { return fail("no home"); });
  EXPECT_TRUE(capability.initialise(app, Json()));
  EXPECT_TRUE(scope->denied_patterns().empty());
  ASSERT_TRUE(scope->grant_file("/x"));  // no listener either
  EXPECT_FALSE(std::filesystem::exists(data_));
}

// The store file is denied at launch, so granting its folder afterwards admits siblings but never
// the store.
TEST_F(PersistedScope, StorePathIsDenied) {
  auto scope = launch();
  EXPECT_EQ(texts(scope->denied_patterns()), std::set<std::string>{store_});
  ASSERT_TRUE(scope->grant_directory(data_, false));
  EXPECT_TRUE(scope->permits(data_ + "/other"));
  EXPECT_FALSE(scope->permits(store_));
}

// With no store on disk neither launching nor a denial writes one; the first grant writes both
// lists, the store's own denial included.
TEST_F(PersistedScope, NoStoreMeansNoRewriteUntilAGrant) {
  auto scope = launch();
  EXPECT_FALSE(std::filesystem::exists(store_));
  ASSERT_TRUE(scope->deny_file("/only/denied"));
  EXPECT_FALSE(std::filesystem::exists(store_));  // forbids alone never write
  ASSERT_TRUE(scope->grant_file("/g"));
  EXPECT_EQ(stored().allowed, std::vector<std::string>{"/g"});
  EXPECT_EQ(as_set(stored().forbidden), (std::set<std::string>{store_, "/only/denied"}));
}

// An all-zero record, a truncated one and junk all decode as empty, so the scope starts with no
// grants and the store is rewritten holding only its own denial: 16 bytes of counts, 8 for the
// entry's length, plus the store path.
TEST_F(PersistedScope, EmptyOrTruncatedStoreIsRewrittenFromTheScope) {
  const std::string full = encode_scope_store({{"/a/b/**", "/c"}, {"/a/b/x"}});
  for (const std::string& bytes : {std::string(16, '\0'), full.substr(0, full.size() - 3), std::string("junk")}) {
    write_raw(bytes);
    auto scope = launch();
    EXPECT_TRUE(scope->granted_patterns().empty());
    EXPECT_EQ(stored(), (ScopeStoreRecord{{}, {store_}}));
    EXPECT_EQ(test::read_file(store_).size(), 16u + 8u + store_.size());
  }
}

// Patterns come back unchanged over four further launches: restoring must not escape already
// escaped text again, and the lists written stay those of the first launch.
TEST_F(PersistedScope, GrantsSurviveManyLaunchesWithoutGrowingEscapes) {
  auto first = launch();
  ASSERT_TRUE(first->grant_file("/d/a[1]?.txt"));
  ASSERT_TRUE(first->grant_directory("/d/x*", false));
  ASSERT_TRUE(first->grant_directory("/r", true));
  ASSERT_TRUE(first->deny_file("/r/.secret"));
  ASSERT_TRUE(first->grant_file("/plain"));  // brings the forbid to the file
  const ScopeStoreRecord expected = stored();
  const std::set<std::string> allowed{"/d/a[[]1[]][?].txt", "/d/x[*]", "/d/x[*]/*", "/r", "/r/**", "/plain"};
  EXPECT_EQ(as_set(expected.allowed), allowed);
  EXPECT_EQ(as_set(expected.forbidden), (std::set<std::string>{store_, "/r/.secret"}));

  for (int launch_number = 2; launch_number <= 5; ++launch_number) {
    auto scope = launch();
    EXPECT_EQ(texts(scope->granted_patterns()), allowed) << "launch " << launch_number;
    EXPECT_EQ(as_set(stored().allowed), allowed) << "launch " << launch_number;
    EXPECT_EQ(as_set(stored().forbidden), as_set(expected.forbidden)) << "launch " << launch_number;
    EXPECT_TRUE(scope->permits("/d/a[1]?.txt"));
    EXPECT_FALSE(scope->permits("/d/a1x.txt"));
    EXPECT_TRUE(scope->permits("/d/x*/child"));
    EXPECT_TRUE(scope->permits("/r/deep/file"));
    EXPECT_FALSE(scope->permits("/r/.secret"));
  }
}

// A doubly escaped entry is repaired on load to a single level of escaping and written back in
// that form, so the raw path "/d/a[1]" matches.
TEST_F(PersistedScope, DoublyEscapedEntryIsRepairedAndRewritten) {
  write_raw(encode_scope_store({{"/d/a[[][[][]]1[[][]][]]"}, {}}));
  auto scope = launch();
  EXPECT_EQ(texts(scope->granted_patterns()), std::set<std::string>{"/d/a[[]1[]]"});
  EXPECT_TRUE(scope->permits("/d/a[1]"));
  EXPECT_EQ(stored().allowed, std::vector<std::string>{"/d/a[[]1[]]"});
}

// A grant that adds no new pattern still writes the store, recreating it after it was deleted.
TEST_F(PersistedScope, RepeatedGrantStillRewrites) {
  auto scope = launch();
  ASSERT_TRUE(scope->grant_file("/g"));
  std::filesystem::remove(store_);
  ASSERT_TRUE(scope->grant_file("/g"));
  EXPECT_EQ(stored().allowed, std::vector<std::string>{"/g"});
}

// Calling initialise twice resolves the data folder only once, so the second call repeats none of
// the steps.
TEST_F(PersistedScope, InitialiseRunsItsStepsOnce) {
  auto scope = std::make_shared<PathScope>();
  FakeApp app;
  app.state().put(std::make_shared<FileSystemScope>(FileSystemScope{scope}));
  int resolved = 0;
  auto capability = make_persisted_scope_capability([&](AppHandle&) -> Result<std::string> {
    ++resolved;
    return data_;
  });
  EXPECT_TRUE(capability.initialise(app, Json()));
  EXPECT_TRUE(capability.initialise(app, Json()));
  EXPECT_EQ(resolved, 1);
}

}  // namespace
}  // namespace qb
