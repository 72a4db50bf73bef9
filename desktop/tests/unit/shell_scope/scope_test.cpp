/*
 * Tests how ShellScope checks the commands a page asks to run and the paths it asks to open.
 * outcome resolves a named program against a fixed executable record and returns either "program |
 * args" or the refusal text, so each case compares a single string. The tests cover argument
 * rules, duplicate names, sidecar paths built from the executable's directory, and variable and
 * ".." handling in configured commands. They also cover the default and configured open patterns,
 * the ExecArgs decoder, and error text.
 */
#include <gtest/gtest.h>

#include "capabilities/shell/scope.hpp"

namespace qb {
namespace {

using Strings = std::vector<std::string>;

// An empty expand means configured commands only go through the ".." rule, as the
// WithoutAnExpander test shows.
ShellScope scope_from(const char* settings, const ExpandVariables& expand = {}) {
  auto json = parse_json(settings);
  EXPECT_TRUE(json) << settings;
  auto scope = ShellScope::from_settings(json ? *json : Json(), expand);
  EXPECT_TRUE(scope) << (scope ? "" : scope.error());
  return scope ? std::move(*scope) : ShellScope{};
}

ExecutableRecord executable_at(std::string path) {
  ExecutableRecord record;
  record.path = std::move(path);
  return record;
}

// The resolved arguments, or the refusal text.
std::string outcome(const ShellScope& scope, const char* name, const ExecArgs& args) {
  // No sidecar entry is passed here, so only rules without sidecar can resolve. Every other name
  // gives the refusals listed below.
  auto prepared = scope.resolve_program(name, args, std::nullopt, executable_at("/opt/app/quillbeam"));
  if (!prepared) return "error: " + scope_error_text(prepared.error());
  // Arguments are joined with single spaces after " |", so an empty argument shows up as a doubled
  // space, as in "a  b c".
  std::string out = prepared->program + " |";
  for (const auto& arg : prepared->args) out += " " + arg;
  return out;
}

TEST(ResolveProgram, ArgumentRules) {
  // "twice" is defined twice, which lets the table check which rule is kept.
  auto scope = scope_from(R"({"scope": [
    {"name": "none", "cmd": "/bin/none"},
    {"name": "any", "cmd": "/bin/any", "args": true},
    {"name": "checked", "cmd": "/bin/checked", "args": ["--fixed", {"validator": "^[0-9]+$"}]},
    {"name": "loose", "cmd": "/bin/loose", "args": [{"validator": "[0-9]+"}]},
    {"name": "version", "cmd": "/bin/version", "args": ["--version"]},
    {"name": "twice", "cmd": "/bin/first"},
    {"name": "twice", "cmd": "/bin/second", "args": true}
  ]})");
  struct Case {
    const char* name;
    ExecArgs args;
    std::string expected;
  };
  // ExecArgs has three forms: null (the default), a single string, and a list of strings.
  const Case cases[] = {
      // No "args": no arguments, whatever list the page sends; a non-empty string is malformed.
      {"none", ExecArgs(), "/bin/none |"},
      {"none", ExecArgs(std::string()), "/bin/none |"},
      {"none", ExecArgs(Strings{}), "/bin/none |"},
      {"none", ExecArgs(Strings{"dropped"}), "/bin/none |"},
      {"none", ExecArgs(std::string("x")), "error: Scoped command none received arguments in an unexpected format"},
      // "args": true passes the page's arguments unchanged.
      {"any", ExecArgs(), "/bin/any |"},
      {"any", ExecArgs(std::string("one arg")), "/bin/any | one arg"},
      {"any", ExecArgs(Strings{"a", "", "b c"}), "/bin/any | a  b c"},
      // Fixed plus validator.
      {"checked", ExecArgs(Strings{"x", "42"}), "/bin/checked | --fixed 42"},
      {"checked", ExecArgs(Strings{"x", "42", "extra"}), "/bin/checked | --fixed 42"},
      {"checked", ExecArgs(Strings{"x", "42a"}),
       "error: Scoped command argument at position 1 was found, but failed regex validation ^[0-9]+$"},
      {"checked", ExecArgs(Strings{"x"}),
       "error: Scoped command argument at position 1 must match regex validation ^[0-9]+$ but it was not found"},
      {"checked", ExecArgs(std::string("42")), "error: Scoped command checked received arguments in an unexpected format"},
      {"checked", ExecArgs(), "error: Scoped command checked received arguments in an unexpected format"},
      {"checked", ExecArgs(std::string()), "error: Scoped command checked received arguments in an unexpected format"},
      // The search is unanchored.
      {"loose", ExecArgs(Strings{"42a"}), "/bin/loose | 42a"},
      {"loose", ExecArgs(Strings{"abc"}),
       "error: Scoped command argument at position 0 was found, but failed regex validation [0-9]+"},
      // Only fixed entries: null and an empty string both give the fixed list.
      {"version", ExecArgs(), "/bin/version | --version"},
      {"version", ExecArgs(std::string()), "/bin/version | --version"},
      {"version", ExecArgs(Strings{"--other"}), "/bin/version | --version"},
      // The later rule of the same name wins.
      {"twice", ExecArgs(Strings{"a"}), "/bin/second | a"},
      {"missing", ExecArgs(), "error: Scoped command missing not found"},
      {"None", ExecArgs(), "error: Scoped command None not found"},
  };
  // The failure message names the case so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(outcome(scope, c.name, c.args), c.expected) << c.name;
}

TEST(ResolveProgram, NoConfigurationRefusesEverything) {
  ShellScope scope = scope_from("null");
  EXPECT_EQ(outcome(scope, "ls", ExecArgs()), "error: Scoped command ls not found");
  auto open = scope.check_open_target("https://example.com");
  ASSERT_FALSE(open);
  EXPECT_TRUE(std::holds_alternative<scope_error::OpenNotEnabled>(open.error()));
  EXPECT_NE(scope_error_text(open.error()).find("not enabled"), std::string::npos);
}

TEST(ResolveProgram, Sidecars) {
  auto scope = scope_from(R"({"scope": [
    {"name": "bin/tool", "sidecar": true, "args": true},
    {"name": "plain", "cmd": "/bin/plain"}
  ]})");
  const auto exe = executable_at("/opt/app/quillbeam");
  // The sidecar entry matches the rule name. The program is built by joining the executable's
  // directory with the entry's file name: /opt/app/quillbeam gives /opt/app, and adding tool gives
  // /opt/app/tool.
  auto tool = scope.resolve_program("bin/tool", ExecArgs(Strings{"-v"}), "bin/tool", exe);
  ASSERT_TRUE(tool) << scope_error_text(tool.error());
  EXPECT_EQ(*tool, (PreparedCommand{"/opt/app/tool", {"-v"}}));

  struct Case {
    const char* name;
    std::optional<std::string> entry;
    ExecutableRecord executable;
    std::string expected;
  };
  // This record's path holds an error, and its message is passed through after the sidecar prefix.
  ExecutableRecord broken;
  broken.path = fail("the executable's path contains a symbolic link: /opt/link/quillbeam");
  // A sidecar rule without an entry and a plain rule with an entry both get the improper-flag
  // refusal. An executable at "/" has no parent, and an empty entry has no file name.
  const Case cases[] = {
      {"bin/tool", std::nullopt, exe, "The scoped command was called with the improper sidecar flag set"},
      {"plain", std::string("plain"), exe, "The scoped command was called with the improper sidecar flag set"},
      {"bin/tool", std::string("bin/tool"), broken,
       "The scoped sidecar command was validated, but failed to create the path to the command: the executable's "
       "path contains a symbolic link: /opt/link/quillbeam"},
      {"bin/tool", std::string("bin/tool"), executable_at("/"),
       "The scoped sidecar command was validated, but failed to create the path to the command: current executable "
       "path has no parent"},
      {"bin/tool", std::string(""), exe,
       "The scoped sidecar command was validated, but failed to create the path to the command: the external binary "
       "entry `` has no file name"},
  };
  for (const auto& c : cases) {
    auto prepared = scope.resolve_program(c.name, ExecArgs(), c.entry, c.executable);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(scope_error_text(prepared.error()), c.expected);
  }
  // /quillbeam has "/" as its parent, so the sidecar resolves to /tool.
  auto at_root = scope.resolve_program("bin/tool", ExecArgs(), "bin/tool", executable_at("/quillbeam"));
  ASSERT_TRUE(at_root);
  EXPECT_EQ(at_root->program, "/tool");
}

TEST(ScopeCommandPath, VariablesAndParentComponents) {
  // Stands in for the path module: $HOME resolves, $APPDATA does not, later ".." are dropped.
  ExpandVariables expand = [](std::string_view path) -> Result<std::string> {
    if (path.starts_with("$APPDATA")) return fail("unknown path");
    std::string text(path);
    if (text.starts_with("$HOME/")) text = "/home/user/" + text.substr(6);
    return drop_later_parent_components(text);
  };
  auto scope = scope_from(R"({"scope": [
    {"name": "home", "cmd": "$HOME/bin/../tool"},
    {"name": "data", "cmd": "$APPDATA/../tool"},
    {"name": "inner", "cmd": "tools/../bin/tool"},
    {"name": "leading", "cmd": "../tool"}
  ]})", expand);
  // "$HOME/bin/../tool" expands to "/home/user/bin/../tool". Dropping the ".." gives
  // "/home/user/bin/tool", because bin is kept rather than collapsed.
  EXPECT_EQ(scope.programs.at("home").command, "/home/user/bin/tool");
  EXPECT_EQ(scope.programs.at("data").command, "$APPDATA/../tool");
  EXPECT_EQ(scope.programs.at("inner").command, "tools/bin/tool");
  // A leading ".." is kept, since only later parent components are dropped.
  EXPECT_EQ(scope.programs.at("leading").command, "../tool");
}

TEST(ScopeCommandPath, WithoutAnExpanderOnlyTheParentRuleApplies) {
  struct Case {
    const char* configured;
    const char* resolved;
  };
  // A first ".." survives, but a second one is dropped ("../../tool" gives "../tool"). Empty and
  // "." components after the first are removed along with a trailing slash, while a leading "./"
  // is kept.
  const Case cases[] = {
      {"tools/../bin/tool", "tools/bin/tool"}, {"../tool", "../tool"},     {"../../tool", "../tool"},
      {"/usr/../bin/ls", "/usr/bin/ls"},       {"a//b/./c/", "a/b/c"},     {"./run", "./run"},
      {"$HOME/x", "$HOME/x"},                  {"tool", "tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_later_parent_components(c.configured), c.resolved) << c.configured;
}

TEST(OpenTarget, DefaultPattern) {
  auto scope = scope_from(R"({"open": true})");
  ASSERT_TRUE(scope.open_pattern);
  EXPECT_EQ(scope.open_pattern->source(), default_open_pattern);
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"https://ab", true},          {"https://a", false},         {"HTTPS://example.com", false},
      {"http://example.com", true},  {"file:///etc/passwd", false}, {"/etc/passwd", false},
      {"mailto:me@example.com", true}, {"tel:0123", true},         {"https://é.example", true},
      {"javascript:alert(1)", false}, {" https://example.com", false},
  };
  for (const auto& c : cases) {
    auto checked = scope.check_open_target(c.path);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.path;
    if (!checked) {
      EXPECT_EQ(scope_error_text(checked.error()),
                "Scoped command argument at position 0 was found, but failed regex validation "
                "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    }
  }
}

TEST(OpenTarget, ConfiguredPattern) {
  auto scope = scope_from(R"({"open": "^https://"})");
  EXPECT_TRUE(scope.check_open_target("https://example.com/x"));
  auto refused = scope.check_open_target("http://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(scope_error_text(refused.error()),
            "Scoped command argument at position 0 was found, but failed regex validation ^https://");
  // With open false there is no pattern, so every path is refused.
  ShellScope closed = scope_from(R"({"open": false})");
  EXPECT_FALSE(closed.check_open_target("https://example.com"));
}

TEST(ExecArgsDecoder, Forms) {
  // Null decodes to the default ExecArgs. A number, a bool, an object or a list containing a
  // non-string all give the same untagged-enum message.
  EXPECT_EQ(decode_json<ExecArgs>(Json()), ExecArgs());
  EXPECT_EQ(decode_json<ExecArgs>(Json("a")), ExecArgs(std::string("a")));
  EXPECT_EQ(decode_json<ExecArgs>(Json::array({"a", "b"})), ExecArgs(Strings{"a", "b"}));
  for (const Json& bad : {Json(1), Json(true), Json::object(), Json::array({"a", 1})}) {
    auto decoded = decode_json<ExecArgs>(bad);
    ASSERT_FALSE(decoded) << bad.dump();
    EXPECT_EQ(decoded.error(), "data did not match any variant of untagged enum ExecuteArgs");
  }
}

TEST(ScopeErrorText, EveryKind) {
  using namespace scope_error;
  // The IO failure text is kept as given and only prefixed.
  EXPECT_EQ(scope_error_text(ScopeIoFailure{"No such file or directory (os error 2)"}),
            "Scoped shell IO error: No such file or directory (os error 2)");
  EXPECT_EQ(scope_error_text(ProgramNotInScope{"x"}), "Scoped command x not found");
}

}  // namespace
}  // namespace qb
