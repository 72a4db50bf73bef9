/*
 * Tests how `ExecutableRecord::capture` resolves the running program from `argv[0]` and how
 * `launch_arguments` drops the program name. Every successful result must equal the canonical path
 * of this test binary, read from `/proc/self/exe`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/executable.hpp"
#include "support/temp_dir.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::string self_path() { return fs::canonical("/proc/self/exe").string(); }

using test::TempDir;

// Restores the working directory and PATH a test changes.
class ExecutableRecordTest : public ::testing::Test {
 protected:
  // The tests change the working directory and `PATH` for the whole process, so both are saved
  // here and restored in `TearDown`. That keeps the change from leaking into later tests.
  void SetUp() override {
    cwd_ = fs::current_path();
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  void TearDown() override {
    fs::current_path(cwd_);
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  fs::path cwd_;
  std::string old_path_;
};

TEST_F(ExecutableRecordTest, FindsTheExecutableByEveryFormOfArgv0) {
  const std::string self = self_path();
  const fs::path dir = fs::path(self).parent_path();
  // The working directory is set to the binary's grandparent. If the binary is at `/b/t/x`, the
  // working directory is `/b`, `relative` is "t/x" and `dotted` is "./t/../t/x".
  fs::current_path(dir.parent_path());
  const std::string relative = (dir.filename() / fs::path(self).filename()).string();
  const std::string dotted = "./" + dir.filename().string() + "/../" + relative;
  ::setenv("PATH", ("/nonexistent-dir::" + dir.string()).c_str(), 1);
  const std::string bare = fs::path(self).filename().string();

  // Bare names are looked up on `PATH`. The list starts with a missing directory and an empty
  // entry before the real one, so the lookup has to step past both.
  for (const std::string& argv0 : {self, relative, dotted, bare}) {
    auto record = ExecutableRecord::capture(argv0.c_str());
    ASSERT_TRUE(record.path.has_value()) << argv0 << ": " << record.path.error();
    EXPECT_EQ(*record.path, self) << argv0;
  }
}

TEST_F(ExecutableRecordTest, FallsBackToTheRunningFileWhenArgv0LeadsNowhereUseful) {
  const std::string self = self_path();
  ::setenv("PATH", "/nonexistent-dir", 1);
  // Empty, missing, not on PATH, and an existing file that is some other program.
  for (const char* argv0 : {static_cast<const char*>(nullptr), "", "/nonexistent/qb-probe", "qb-not-on-path",
                            "/bin/sh"}) {
    // Each of these forms ends in the fallback to the running file instead of an error, including
    // a null pointer and an existing but different program.
    auto record = ExecutableRecord::capture(argv0);
    ASSERT_TRUE(record.path.has_value()) << (argv0 ? argv0 : "(null)") << ": " << record.path.error();
    EXPECT_EQ(*record.path, self) << (argv0 ? argv0 : "(null)");
  }
}

TEST_F(ExecutableRecordTest, ASymbolicLinkAnywhereInTheStartPathIsAnError) {
  const std::string self = self_path();
  const fs::path dir = fs::path(self).parent_path();
  const std::string name = fs::path(self).filename().string();
  TempDir tmp;
  // Three layouts: a symlinked directory holding the real binary, a symlink to the binary itself,
  // and a real directory reached only through a symlinked ancestor (`outer` leads to `a`, and
  // `a/inner` leads to the binary's directory).
  fs::create_directory_symlink(dir, tmp.path() + "/linked-dir");
  fs::create_symlink(self, tmp.path() + "/linked-exe");
  fs::create_directories(tmp.path() + "/a");
  fs::create_directory_symlink(tmp.path() + "/a", tmp.path() + "/outer");
  fs::create_directory_symlink(dir, tmp.path() + "/a/inner");

  const std::string through_dir = tmp.path() + "/linked-dir/" + name;
  const std::string through_file = tmp.path() + "/linked-exe";
  const std::string through_ancestor = tmp.path() + "/outer/inner/" + name;
  for (const std::string& argv0 : {through_dir, through_file, through_ancestor}) {
    auto record = ExecutableRecord::capture(argv0.c_str());
    ASSERT_FALSE(record.path.has_value()) << argv0;
    // The error must quote the `argv0` that was given.
    EXPECT_NE(record.path.error().find("the executable's path contains a symbolic link: " + argv0),
              std::string::npos)
        << record.path.error();
  }

  // Found on PATH through a linked directory counts the same.
  ::setenv("PATH", (tmp.path() + "/linked-dir").c_str(), 1);
  auto via_path = ExecutableRecord::capture(name.c_str());
  ASSERT_FALSE(via_path.path.has_value());
  EXPECT_NE(via_path.path.error().find("symbolic link"), std::string::npos);
}

TEST(LaunchArguments, DropsOnlyTheProgramName) {
  char prog[] = "quillbeam", a[] = "--flag", b[] = "value", c[] = "";
  char* argv[] = {prog, a, b, c, nullptr};
  // Only the count decides how many entries are read. The empty string is kept as an argument, and
  // `argc` 1 or 0 (even with a null `argv`) gives no arguments.
  EXPECT_EQ(launch_arguments(4, argv), (std::vector<std::string>{"--flag", "value", ""}));
  EXPECT_TRUE(launch_arguments(1, argv).empty());
  EXPECT_TRUE(launch_arguments(0, nullptr).empty());
}

}  // namespace
}  // namespace qb
