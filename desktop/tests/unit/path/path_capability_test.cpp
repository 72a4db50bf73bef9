/*
 * Exercises the path capability's commands and the helpers behind them. These cover text reduction
 * of paths, base directory lookup by number, variable expansion in patterns, and the page script
 * that sets separators. call runs one synchronous command against a shared InlineApp and captures
 * its single answer; text_of then turns that answer into the value text or "error: " plus the
 * rejection, so table tests compare plain strings. DirectoryTest points HOME at an uncreated
 * directory under a temporary one and unsets TMPDIR through EnvGuard, whose destructor restores
 * the earlier values. The page script tests need Node and skip when it is missing.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/path/path_capability.hpp"
#include "support/temp_dir.hpp"
#include "support/inline_app.hpp"
#include "support/command_output.hpp"

namespace qb::embedded {
// The page script text built into the binary; the capability is expected to expose exactly this
// text.
extern const std::string_view path_page_script_js;
}

namespace qb {
namespace {

namespace fs = std::filesystem;

using FakeApp = test::InlineApp;

// One answer: the resolved value, or the rejection text.
struct Answer {
  // Set from a success's JSON body.
  std::optional<Json> value;
  // Set from a failure's value, read as a string.
  std::optional<std::string> error;
};

// Builds a CommandRequest named plugin:path|command and wraps it in an Invocation for window main,
// whose resolver records the answer. It then runs the command directly. The resolver counts
// answers, so a command that answers twice or never fails the check below. A missing or async
// command is reported as a failure, and a missing one returns an empty Answer.
Answer call(const Capability& cap, const std::string& command, Json body) {
  // One app serves every call for the life of the test binary.
  static FakeApp app;
  Answer answer;
  int answers = 0;
  CommandRequest request;
  request.cmd = "plugin:path|" + command;
  request.body = std::move(body);
  Invocation inv{request, command, "main", &app,
                 CommandResolver("main", request.cmd, 1, 2, [&](CommandResponse response) {
                   ++answers;
                   // Only JSON success bodies are handled here; std::get throws if a command
                   // answers with bytes.
                   if (auto* ok = std::get_if<CommandSuccess>(&response)) answer.value = std::get<Json>(ok->body);
                   else answer.error = std::get<CommandFailure>(response).value.get<std::string>();
                 })};
  auto it = cap.commands.find(command);
  EXPECT_NE(it, cap.commands.end()) << command;
  if (it == cap.commands.end()) return answer;
  EXPECT_FALSE(it->second.async) << command;
  it->second.run(std::move(inv));
  EXPECT_EQ(answers, 1) << command;
  return answer;
}

std::string text_of(const Answer& a) {
  if (a.error) return "error: " + *a.error;
  if (!a.value) return "(no answer)";
  // Strings are shown bare and other values as their JSON text, so a boolean answer reads "true"
  // or "false".
  return a.value->is_string() ? a.value->get<std::string>() : dump_json(*a.value);
}

using test::TempDir;

// Sets or unsets one environment variable for the life of the guard.
class EnvGuard {
 public:
  // The previous value, if any, is saved before the change so the destructor can put it back.
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty.
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Held as a pointer, so the name must outlive the guard; every caller here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

ExecutableRecord record_at(std::string path) {
  ExecutableRecord r;
  r.path = std::move(path);
  return r;
}

// The default record points at an executable path that does not exist.
Capability capability_with(ExecutableRecord record = record_at("/nonexistent/app/MacOS/quillbeam")) {
  return make_path_capability(PathEnvironment{"quillbeam", std::move(record)});
}

// The tail of the refusal for a directory number outside 1 to 23.
const std::string expected_one_of =
    "expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";

TEST(PathCapability, HasTheEightSynchronousCommandsAndTheSeparatorScript) {
  auto cap = capability_with();
  EXPECT_EQ(cap.name, "path");
  std::vector<std::string> names;
  for (const auto& [name, command] : cap.commands) {
    names.push_back(name);
    EXPECT_FALSE(command.async) << name;
  }
  // Names are compared in the order the commands container yields them, and every command must be
  // synchronous.
  EXPECT_EQ(names, (std::vector<std::string>{"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                                             "resolve", "resolve_directory"}));
  EXPECT_EQ(cap.page_script, std::string(embedded::path_page_script_js));
  // The page script must define the __sep member that the Node tests below read.
  EXPECT_NE(cap.page_script.find("__sep"), std::string::npos);
}

struct Case {
  std::string command;
  Json body;
  std::string expected;  // the answer's text, or "error: <text>"
};

void run_table(const Capability& cap, const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(text_of(call(cap, c.command, c.body)), c.expected) << c.command << " " << dump_json(c.body);
}

// The basename answers show every occurrence of ext removed, so "text.txt" without its three t
// characters gives "ex.x". extname gives the text after the last dot, without the dot, and dirname
// of a bare name is empty.
TEST(PathCapability, WorkedResults) {
  auto cap = capability_with();
  // Read once so the expected resolve answer matches the process working directory.
  auto cwd = fs::current_path().string();
  // normalize drops "." and lets ".." cancel the name before it, so a/./b/../c gives a/c and a/..
  // gives the empty string, while a trailing separator is kept. join with an empty first element
  // gives /a and with no elements gives ".".
  run_table(cap, {
                     {"normalize", {{"path", "a/./b/../c"}}, "a/c"},
                     {"normalize", {{"path", "../a"}}, "a"},
                     {"normalize", {{"path", "."}}, "."},
                     {"normalize", {{"path", ".."}}, ".."},
                     {"normalize", {{"path", "a/b/"}}, "a/b/"},
                     {"normalize", {{"path", "/"}}, "/"},
                     {"normalize", {{"path", "a/.."}}, ""},
                     {"join", {{"paths", {"a", "b"}}}, "a/b"},
                     {"join", {{"paths", {"a", "/b"}}}, "a/b"},
                     {"join", {{"paths", {"", "a"}}}, "/a"},
                     {"join", {{"paths", Json::array()}}, "."},
                     {"resolve", {{"paths", {"/tmp/x", "../y"}}}, "/tmp/y"},
                     {"resolve", {{"paths", Json::array()}}, cwd},
                     {"basename", {{"path", "text.txt"}, {"ext", "t"}}, "ex.x"},
                     {"basename", {{"path", "a.txt"}, {"ext", ".txt"}}, "a"},
                     {"dirname", {{"path", "a"}}, ""},
                     {"dirname", {{"path", "/"}}, "error: path does not have a parent"},
                     {"extname", {{"path", "archive.tar.gz"}}, "gz"},
                 });
}

// Components split on '/' only: repeated separators collapse, ".." at the root is dropped, and a
// backslash stays part of a name. dirname and basename take the last component without reducing
// "..", so dirname of a/.. is a and basename of a/.. is refused. Argument errors name the key and
// the command, then the decoding problem.
TEST(PathCapability, ComponentRulesAndErrors) {
  auto cap = capability_with();
  auto cwd = fs::current_path().string();
  run_table(cap, {
                     // Reduction: repeated separators collapse, ".." stops at the root.
                     {"normalize", {{"path", "//a//b/./"}}, "/a/b/"},
                     {"normalize", {{"path", "/../a"}}, "/a"},
                     {"normalize", {{"path", "./a"}}, "a"},
                     {"normalize", {{"path", ""}}, ""},
                     // An empty reduction keeps no trailing separator: it must not become "/".
                     {"normalize", {{"path", "a/../"}}, ""},
                     {"normalize", {{"path", "./"}}, ""},
                     // A backslash is part of a name, never a separator.
                     {"normalize", {{"path", "a\\/b"}}, "a\\/b"},
                     {"join", {{"paths", {"a\\", "b"}}}, "a\\/b"},
                     {"join", {{"paths", {"a/", "./b", "../c"}}}, "a/c"},
                     {"join", {{"paths", {"..", ".."}}}, "."},
                     {"resolve", {{"paths", {"a", "./b/"}}}, cwd + "/a/b"},
                     {"resolve", {{"paths", {"/x", "/y", "..", "..", ".."}}}, "/"},
                     {"dirname", {{"path", "/a"}}, "/"},
                     {"dirname", {{"path", "a/b/"}}, "a"},
                     {"dirname", {{"path", "a//./b"}}, "a"},
                     {"dirname", {{"path", "./a"}}, "."},
                     {"dirname", {{"path", "a/.."}}, "a"},
                     {"dirname", {{"path", ""}}, "error: path does not have a parent"},
                     {"dirname", {{"path", "//"}}, "error: path does not have a parent"},
                     {"extname", {{"path", "a."}}, ""},
                     {"extname", {{"path", "dir.d/file"}}, "error: path does not have an extension"},
                     {"extname", {{"path", ".bashrc"}}, "error: path does not have an extension"},
                     {"extname", {{"path", "a/b.txt/"}}, "txt"},
                     {"extname", {{"path", "a.b/.."}}, "error: path does not have an extension"},
                     {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
                     {"basename", {{"path", "a/b/"}}, "b"},
                     {"basename", {{"path", "a/.."}}, "error: path does not have a basename"},
                     {"basename", {{"path", "/"}}, "error: path does not have a basename"},
                     {"basename", {{"path", "a.txt"}, {"ext", ""}}, "a.txt"},
                     {"basename", {{"path", "aaa"}, {"ext", "aa"}}, "a"},
                     {"is_absolute", {{"path", "/a"}}, "true"},
                     {"is_absolute", {{"path", "a/b"}}, "false"},
                     {"is_absolute", {{"path", ""}}, "false"},
                     // Argument errors name the key and the command.
                     {"normalize", Json::object(),
                      "error: invalid args `path` for command `normalize`: command normalize missing required key path"},
                     {"join", {{"paths", "a"}},
                      "error: invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
                     {"basename", {{"path", "a"}, {"ext", 1}},
                      "error: invalid args `ext` for command `basename`: invalid type: integer `1`, expected a string"},
                 });
}

// Reads HOME and TMPDIR from a clean, known environment.
class DirectoryTest : public ::testing::Test {
 protected:
  // Declared first because home is built from its path; members start in declaration order, so
  // home is ready before the HOME guard reads it.
  TempDir tmp;
  // home is only named, not created, so tests can check whether anything created it.
  std::string home = tmp.path() + "/home";
  EnvGuard home_env{"HOME", home};
  // With TMPDIR unset, the temporary directory falls back to /tmp in the tables below.
  EnvGuard tmp_env{"TMPDIR", std::nullopt};
};

// Each number 1 to 23 is checked against expected[n - 1]. 11 gives the Resources directory beside
// MacOS, 12 the temporary directory and 21 home, while 19, 22 and 23 are refused. home is created
// empty first so the check after the loop shows no lookup made a directory.
TEST_F(DirectoryTest, EveryNumberResolvesToItsLocationAndNothingIsCreated) {
  fs::create_directories(home);
  // The executable sits in App/MacOS, so the resource directory is the sibling App/Resources,
  // which must exist.
  fs::create_directories(tmp.path() + "/App/MacOS");
  fs::create_directories(tmp.path() + "/App/Resources");
  auto cap = capability_with(record_at(tmp.path() + "/App/MacOS/quillbeam"));
  const std::string res = tmp.path() + "/App/Resources";
  const std::string support = home + "/Library/Application Support";
  const std::vector<std::string> expected = {
      home + "/Music",   home + "/Library/Caches",  support,           support,
      support,           home + "/Documents",       home + "/Downloads", home + "/Pictures",
      home + "/Public",  home + "/Movies",          res,               "/tmp",
      support + "/quillbeam", support + "/quillbeam", support + "/quillbeam", home + "/Library/Caches/quillbeam",
      home + "/Library/Logs/quillbeam", home + "/Desktop", "error: unknown path", home + "/Library/Fonts",
      home,              "error: unknown path",     "error: unknown path",
  };
  ASSERT_EQ(expected.size(), 23u);
  for (int n = 1; n <= 23; ++n)
    EXPECT_EQ(text_of(call(cap, "resolve_directory", {{"directory", n}})), expected[n - 1]) << n;
  EXPECT_TRUE(fs::is_empty(home)) << "resolving directories must not create them";

  // Setting TMPDIR afterwards moves number 12 to it, though /var/tmp/x is not created here.
  EnvGuard custom_tmp("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(text_of(call(cap, "resolve_directory", {{"directory", 12}})), "/var/tmp/x");
}

// A path under the resource directory is kept inside it: each ".." becomes _up_, a leading /
// becomes _root_ and "." parts are dropped, so ./a/../../b gives a/_up_/_up_/b. Other bases take
// the path as given: an absolute path replaces home, a/../b stays unreduced under Documents, and a
// null path gives the base alone. Out-of-range numbers list the accepted ones; a string or
// negative value fails as u16.
TEST_F(DirectoryTest, PathArgumentAndRefusedNumbers) {
  fs::create_directories(tmp.path() + "/App/MacOS");
  fs::create_directories(tmp.path() + "/App/Resources");
  auto cap = capability_with(record_at(tmp.path() + "/App/MacOS/quillbeam"));
  const std::string res = tmp.path() + "/App/Resources";
  run_table(cap, {
                     {"resolve_directory", {{"directory", 11}, {"path", "../x"}}, res + "/_up_/x"},
                     {"resolve_directory", {{"directory", 11}, {"path", "/etc/./passwd"}}, res + "/_root_/etc/passwd"},
                     {"resolve_directory", {{"directory", 11}, {"path", "./a/../../b"}}, res + "/a/_up_/_up_/b"},
                     {"resolve_directory", {{"directory", 21}, {"path", "/etc"}}, "/etc"},
                     {"resolve_directory", {{"directory", 6}, {"path", "a/../b"}}, home + "/Documents/a/../b"},
                     {"resolve_directory", {{"directory", 21}, {"path", nullptr}}, home},
                     {"resolve_directory", {{"directory", 19}, {"path", "x"}}, "error: unknown path"},
                     {"resolve_directory", {{"directory", 0}},
                      "error: invalid args `directory` for command `resolve_directory`: invalid value: 0, " +
                          expected_one_of},
                     {"resolve_directory", {{"directory", 24}},
                      "error: invalid args `directory` for command `resolve_directory`: invalid value: 24, " +
                          expected_one_of},
                     {"resolve_directory", {{"directory", "1"}},
                      "error: invalid args `directory` for command `resolve_directory`: invalid type: string \"1\", "
                      "expected u16"},
                     {"resolve_directory", {{"directory", -1}},
                      "error: invalid args `directory` for command `resolve_directory`: invalid value: integer `-1`, "
                      "expected u16"},
                     {"resolve_directory", {{"directory", 21}, {"path", 5}},
                      "error: invalid args `path` for command `resolve_directory`: invalid type: integer `5`, expected "
                      "a string"},
                 });
}

// In the build output directory the executable's own directory is the resource directory.
// Elsewhere it is the canonical ../Resources beside the executable's directory, so a missing
// Resources directory and a failed executable path both give unknown path.
TEST_F(DirectoryTest, ResourceDirectoryRule) {
  // In our own build output directory the executable's own directory holds the resources.
  const std::string build_dir(build_output_directory());
  auto dev = resolve_base_directory(BaseDirectory::Resource, {"quillbeam", record_at(build_dir + "/quillbeam")});
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(*dev, build_dir);

  // Elsewhere it is ../Resources made canonical, which needs it to exist.
  fs::create_directories(tmp.path() + "/Real/MacOS");
  fs::create_directories(tmp.path() + "/Real/Resources");
  auto bundled =
      resolve_base_directory(BaseDirectory::Resource, {"quillbeam", record_at(tmp.path() + "/Real/MacOS/q")});
  ASSERT_TRUE(bundled.has_value());
  EXPECT_EQ(*bundled, tmp.path() + "/Real/Resources");

  ExecutableRecord broken;
  // The record holds a failure in place of a path.
  broken.path = fail("the executable's path contains a symbolic link: /x");
  for (const auto& record : {record_at(tmp.path() + "/Bare/MacOS/q"), broken}) {
    auto missing = resolve_base_directory(BaseDirectory::Resource, {"quillbeam", record});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "unknown path");
  }
}

TEST_F(DirectoryTest, HomeFallsBackToTheUserDatabase) {
  // The user database entry for the current user supplies the expected fallback.
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string db_home = entry->pw_dir;
  // Both an unset HOME and an empty one must fall back to the database home.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EnvGuard guard("HOME", value);
    auto h = resolve_base_directory(BaseDirectory::Home, {"quillbeam", {}});
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(*h, db_home);
  }
}

TEST_F(DirectoryTest, ResultsThatAreNotUtf8AreRefused) {
  // The byte 0xFF never occurs in UTF-8, so a home path holding it gets the UTF-8 refusal.
  EnvGuard guard("HOME", std::string("/home/\xff"));
  auto cap = capability_with();
  EXPECT_EQ(text_of(call(cap, "resolve_directory", {{"directory", 21}})),
            "error: path contains invalid UTF-8 characters");
}

// A variable is replaced only at the start of a pattern and only by its exact upper-case name;
// unknown or misplaced names stay literal. After the first component, "." and ".." parts are
// dropped without cancelling the name before them, and a trailing separator goes, so
// $APPDATA/x/../y/./z/ ends in x/y/z. $EXE and $RUNTIME are refused with unknown path in this
// environment.
TEST_F(DirectoryTest, VariableExpansion) {
  fs::create_directories(tmp.path() + "/App/MacOS");
  fs::create_directories(tmp.path() + "/App/Resources");
  PathEnvironment env{"quillbeam", record_at(tmp.path() + "/App/MacOS/quillbeam")};
  const std::string app_data = home + "/Library/Application Support/quillbeam";
  struct Expansion {
    std::string pattern, expected;
  };
  const std::vector<Expansion> cases = {
      {"$HOME/a/b", home + "/a/b"},
      {"$APPDATA/**", app_data + "/**"},
      {"$APPDATA/x/../y/./z/", app_data + "/x/y/z"},
      {"$RESOURCE/bin/tool", tmp.path() + "/App/Resources/bin/tool"},
      {"$TEMP", "/tmp"},
      {"../tool", "../tool"},
      {"tools/../bin/tool", "tools/bin/tool"},
      {"./a/../b", "./a/b"},
      {"/usr/../bin/sh", "/usr/bin/sh"},
      {"$NOPE/a", "$NOPE/a"},
      {"$home/a", "$home/a"},
      {"a/$HOME", "a/$HOME"},
      {"", ""},
      {"$EXE/a", "error: unknown path"},
      {"$RUNTIME", "error: unknown path"},
  };
  for (const auto& c : cases) {
    auto out = expand_path_variables(c.pattern, env);
    EXPECT_EQ(out ? *out : "error: " + out.error(), c.expected) << c.pattern;
  }
  // app_data_directory gives the same base that $APPDATA expands to.
  auto data = app_data_directory(env);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, app_data);
  // home was never created in this test, so it must still not exist after expansion.
  EXPECT_FALSE(fs::exists(home)) << "expansion must not create directories";
}

// Numbers match the enum values, and each directory's variable name maps back to the same
// directory; 0 and 24 have no directory.
TEST(DirectoryNames, NumbersNamesAndVariablesAgree) {
  EXPECT_EQ(base_directory_name(BaseDirectory::AppLocalData), "AppLocalData");
  EXPECT_EQ(base_directory_variable(BaseDirectory::Executable), "$EXE");
  for (int n = 1; n <= 23; ++n) {
    auto dir = base_directory_from_number(n);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(static_cast<int>(*dir), n);
    EXPECT_EQ(base_directory_from_variable(base_directory_variable(*dir)), dir);
  }
  EXPECT_FALSE(base_directory_from_number(0));
  EXPECT_FALSE(base_directory_from_number(24));
}

// Restores the working directory after a test moves it.
class WorkingDirectoryTest : public ::testing::Test {
 protected:
  // The working directory is shared by the whole process, so it is saved before the test and
  // restored in TearDown, which runs even after a failed assertion.
  fs::path saved = fs::current_path();
  void TearDown() override { fs::current_path(saved); }
};

// Relative paths resolve from the working directory. Once that directory is removed, even an
// absolute path is refused because the working directory can no longer be read.
TEST_F(WorkingDirectoryTest, ResolveStartsFromTheWorkingDirectoryAndReportsItsLoss) {
  auto cap = capability_with();
  TempDir tmp;
  fs::create_directories(tmp.path() + "/w");
  fs::current_path(tmp.path() + "/w");
  EXPECT_EQ(text_of(call(cap, "resolve", {{"paths", {"a", "../b"}}})), tmp.path() + "/w/b");

  fs::remove(tmp.path() + "/w");
  EXPECT_EQ(text_of(call(cap, "resolve", {{"paths", {"/abs"}}})),
            "error: failed to read current dir: No such file or directory (os error 2)");
}

// Runs the page script under Node with a minimal window, when Node is installed.
std::optional<std::string> run_page_script(const std::string& setup, const std::string& report) {
  // Returns nullopt when node is not found on the PATH, so callers can skip.
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  TempDir tmp;
  const std::string script = tmp.path() + "/path.js", harness = tmp.path() + "/harness.js";
  std::ofstream(script) << embedded::path_page_script_js;
  // setup and report are JavaScript string literals pasted into the harness source. setup runs
  // first in a context whose window is its global object, then the page script runs wrapped in a
  // function, and report's value is printed.
  std::ofstream(harness) << "const vm = require('vm'); const fs = require('fs');\n"
                            "const ctx = vm.createContext({}); ctx.window = ctx;\n"
                            "vm.runInContext(" + setup + ", ctx);\n"
                            "vm.runInContext('(function () { ' + fs.readFileSync(process.argv[2], 'utf8') + ' })();', ctx);\n"
                            "process.stdout.write(String(vm.runInContext(" + report + ", ctx)));\n";
  // Standard error is merged into the output, so a script error shows up in the compared text.
  std::string command = "node " + harness + " " + script + " 2>&1";
  auto run = test::run_command(command);
  // A command that could not be run also yields nullopt.
  if (!run) return std::nullopt;
  return run->text;
}

TEST(PathPageScript, SetsTheSeparatorsOnThePathObject) {
  // Starting from an empty bridge object, the script creates path with "/" as separator and ":" as
  // delimiter.
  auto fresh = run_page_script("'window.__BRIDGE__ = {};'",
                               "'JSON.stringify([window.__BRIDGE__.path.__sep, window.__BRIDGE__.path.__delimiter])'");
  if (!fresh) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(*fresh, R"(["/",":"])");

  // An existing path namespace keeps its members.
  auto existing = run_page_script("'window.__BRIDGE__ = {path: {join: 1}};'",
                                  "'JSON.stringify([window.__BRIDGE__.path.join, window.__BRIDGE__.path.__sep])'");
  // Node was found for the first run, so a missing answer here is a failure rather than a skip.
  ASSERT_TRUE(existing);
  EXPECT_EQ(*existing, R"([1,"/"])");
}

}  // namespace
}  // namespace qb
