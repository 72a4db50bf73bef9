/*
 * Tests how the shell settings JSON is decoded into a config and then built into a ShellScope.
 * decode_shell_config turns null into defaults and reports shape errors with fixed messages.
 * ShellScope::build and from_settings then compile the validator and open patterns, so a bad
 * pattern passes decoding and is refused only at that later step.
 */
#include <gtest/gtest.h>

#include "capabilities/shell/scope.hpp"
#include "capabilities/shell/scope_config.hpp"

namespace qb {
namespace {

// A parse failure is recorded, and a null Json is returned so the test can continue.
Json parsed(const char* text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json) << text;
  return json ? *json : Json();
}

TEST(ShellConfig, NullSelectsDefaults) {
  // Null Json selects the defaults: no rules, and open set to false.
  auto config = decode_shell_config(Json());
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->scope.empty());
  EXPECT_EQ(std::get<bool>(config->open), false);
  // With open false, the built scope has no rules and no open pattern.
  auto scope = ShellScope::build(*config, {});
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->programs.empty());
  EXPECT_FALSE(scope->open_pattern);
}

TEST(ShellConfig, DecodesRules) {
  // Rule b carries an extra "comment" key that is accepted and dropped. Rule c mixes a fixed
  // string with a validator object, and rule d is a sidecar with no cmd.
  auto config = decode_shell_config(parsed(R"({
    "scope": [
      {"name": "a", "cmd": "/bin/a"},
      {"name": "b", "cmd": "/bin/b", "args": true, "comment": "ignored"},
      {"name": "c", "cmd": "/bin/c", "args": ["--fixed", {"validator": "^[0-9]+$"}]},
      {"name": "d", "sidecar": true}
    ],
    "open": "^https://"
  })"));
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->scope.size(), 4u);
  EXPECT_EQ(config->scope[0].cmd, "/bin/a");
  // A rule without "args" decodes as false.
  EXPECT_EQ(std::get<bool>(config->scope[0].args), false);
  EXPECT_EQ(std::get<bool>(config->scope[1].args), true);
  auto rules = std::get<std::vector<ArgumentRule>>(config->scope[2].args);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(std::get<std::string>(rules[0]), "--fixed");
  EXPECT_EQ(std::get<ValidatorRule>(rules[1]).validator, "^[0-9]+$");
  EXPECT_TRUE(config->scope[3].sidecar);
  // cmd is optional and stays empty for a sidecar rule.
  EXPECT_FALSE(config->scope[3].cmd);
  EXPECT_EQ(std::get<std::string>(config->open), "^https://");
}

TEST(ShellConfig, ConfigurationFailures) {
  struct Case {
    const char* settings;
    const char* error;
  };
  // A rule whose sidecar is not true must have cmd. args accepts only a bool or a list of strings
  // and validator objects with no other keys, so a string, null, a number, an extra key or a
  // different key name all fail with the same untagged-enum message. open accepts only a bool or a
  // string, so an explicit null is refused even though an absent open defaults to false.
  const Case cases[] = {
      {R"({"scope": [{"name": "a"}]})", "The shell scope `command` value is required."},
      {R"({"scope": [{"name": "a", "sidecar": false}]})", "The shell scope `command` value is required."},
      {R"({"scope": [{"name": "a", "cmd": "x", "args": "yes"}]})",
       "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs"},
      {R"({"scope": [{"name": "a", "cmd": "x", "args": null}]})",
       "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs"},
      {R"({"scope": [{"name": "a", "cmd": "x", "args": [5]}]})",
       "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs"},
      {R"({"scope": [{"name": "a", "cmd": "x", "args": [{"validator": "x", "extra": 1}]}]})",
       "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs"},
      {R"({"scope": [{"name": "a", "cmd": "x", "args": [{"pattern": "x"}]}]})",
       "data did not match any variant of untagged enum ShellScopeEntryAllowedArgs"},
      {R"({"open": 1})", "data did not match any variant of untagged enum ShellAllowlistOpen"},
      {R"({"open": null})", "data did not match any variant of untagged enum ShellAllowlistOpen"},
      {R"({"scopes": []})", "unknown field `scopes`, expected `scope` or `open`"},
      {R"({"scope": {}})", "invalid type: map, expected a sequence"},
      {R"({"scope": [{"cmd": "x"}]})", "missing field `name`"},
      {R"({"scope": [{"name": 5, "cmd": "x"}]})", "invalid type: integer `5`, expected a string"},
      {R"({"scope": [{"name": "a", "cmd": "x", "sidecar": "no"}]})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"scope": ["a"]})", "invalid type: string \"a\", expected struct ShellScopeEntry"},
      {R"([])", "invalid type: sequence, expected struct ShellConfig"},
  };
  for (const auto& c : cases) {
    auto config = decode_shell_config(parsed(c.settings));
    ASSERT_FALSE(config) << c.settings;
    EXPECT_EQ(config.error(), c.error) << c.settings;
  }
}

// A repeated key is refused by parse_json itself, before decoding ever runs.
TEST(ShellConfig, KeyGivenTwiceInARuleIsRefusedByTheParser) {
  auto json = parse_json(R"({"scope": [{"name": "a", "cmd": "x", "cmd": "y"}]})");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "duplicate field `cmd`");
}

// Both cases decode successfully; the errors come from compiling the patterns during
// from_settings.
TEST(ShellConfig, InvalidPatternsStopTheBuild) {
  struct Case {
    const char* settings;
    const char* error;
  };
  const Case cases[] = {
      {R"({"scope": [{"name": "a", "cmd": "x", "args": [{"validator": "(a)\\1"}]}]})",
       R"(invalid regex (a)\1: invalid escape sequence: \1)"},
      {R"j({"open": "(?=x)"})j", "invalid regex (?=x): invalid perl operator: (?="},
  };
  for (const auto& c : cases) {
    auto scope = ShellScope::from_settings(parsed(c.settings), {});
    ASSERT_FALSE(scope) << c.settings;
    EXPECT_EQ(scope.error(), c.error);
  }
}

}  // namespace
}  // namespace qb
