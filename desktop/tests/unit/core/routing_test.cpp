/*
 * Checks how the runtime stores capabilities and routes page commands to them, both over the ipc
 * scheme and through posted script messages. Tests register capabilities on a RuntimeHarness, send
 * requests built by ipc_post or post_message, and compare the status, body or evaluated answer
 * script. Remote pages are judged by RemoteAccessRules taken from the security configuration, and
 * each scope refusal ends with a fixed pointer text. The last tests call callback_script and
 * answer_script directly to pin how answers are written as script.
 */
#include <gtest/gtest.h>

#include "bridge/transports.hpp"
#include "runtime_fixture.hpp"

namespace qb::testing {
namespace {

constexpr const char* kLocal = "bridge://localhost/index.html";

Capability echo_capability(const std::string& name) {
  Capability capability;
  capability.name = name;
  // echo hands back a JSON body unchanged and answers "bytes" for any other body kind. later is
  // built with a second CommandSpec value of true, and bytes answers with the two raw bytes 0x01
  // and 0xFF.
  capability.commands["echo"] = CommandSpec{[](Invocation inv) { inv.resolver.resolve(inv.request.body.index() == 0 ? std::get<Json>(inv.request.body) : Json("bytes")); }};
  capability.commands["later"] = CommandSpec{[](Invocation inv) { inv.resolver.resolve(Json("from the pool")); }, true};
  capability.commands["bytes"] = CommandSpec{[](Invocation inv) { inv.resolver.resolve_bytes(std::string("\x01\xff", 2)); }};
  return capability;
}

TEST(CapabilityStore, RegisteringANameAgainReplacesItAndMovesItToTheEnd) {
  RuntimeHarness h;
  // Registering "a" a second time drops its earlier entry and appends the new one, so the order is
  // b, c, a.
  for (const char* name : {"a", "b", "c", "a"}) h.runtime->register_capability(Capability{.name = name});
  EXPECT_EQ(h.runtime->capability_names(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(CapabilityStore, StartUpInitialisesInStoreOrderWithSettingsOrNull) {
  std::vector<std::pair<std::string, Json>> seen;
  // Only "shell" gets settings; the other capabilities are expected to receive null.
  RuntimeHarness h([](AppConfig& c) { c.capabilities["shell"] = Json{{"open", true}}; });
  for (const char* name : {"persisted-scope", "websocket", "shell", "process"}) {
    Capability capability{.name = name};
    capability.initialise = [&seen, name](AppHandle&, const Json& settings) {
      seen.emplace_back(name, settings);
      return ok();
    };
    h.runtime->register_capability(std::move(capability));
  }
  auto code = h.run([](FakeEventLoop&, FakeWindow&) {});
  ASSERT_TRUE(code);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "persisted-scope");
  EXPECT_TRUE(seen[0].second.is_null());
  EXPECT_EQ(seen[2].first, "shell");
  EXPECT_EQ(seen[2].second, (Json{{"open", true}}));
  // After start-up the store also holds "event" and "__BRIDGE_CHANNEL__", appended after the
  // registered capabilities.
  EXPECT_EQ(h.runtime->capability_names(),
            (std::vector<std::string>{"persisted-scope", "websocket", "shell", "process", "event", "__BRIDGE_CHANNEL__"}));
}

TEST(CapabilityStore, AFailedInitialisationStopsStartUpNamingTheCapability) {
  RuntimeHarness h;
  Capability broken{.name = "websocket"};
  broken.initialise = [](AppHandle&, const Json&) -> Result<void> { return fail("invalid type: map, expected unit"); };
  h.runtime->register_capability(std::move(broken));
  auto code = h.runtime->run();
  ASSERT_FALSE(code);
  // The failure text is wrapped with the capability's name, run returns the error instead of an
  // exit code, and no window is created.
  EXPECT_EQ(code.error(), "failed to initialize plugin `websocket`: invalid type: map, expected unit");
  EXPECT_TRUE(h.loop->windows.empty());
}

// Describes one routed request: the page URL it comes from, the encoded command path, and the
// expected status and body. PrintTo makes the case name appear in test output.
struct RouteCase {
  const char* name;
  std::string page_url;
  std::string command;
  int status;
  std::string body;
  std::string request_body = R"({"x":1})";
  friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, AnswersEachCommandTextAsExpected) {
  const auto& c = GetParam();
  RuntimeHarness h([](AppConfig& config) {
    // The only rule has no scheme restriction and admits pages on admitted.test, for the window
    // main and the capability echo.
    config.security.remote_access = {RemoteAccessRule{std::nullopt, "admitted.test", {"main"}, {"echo"}}};
  });
  h.runtime->register_capability(echo_capability("echo"));
  h.runtime->register_capability(echo_capability("other"));
  ASSERT_TRUE(h.run([&](FakeEventLoop&, FakeWindow& window) {
    // The window URL is set before the request, so the route is judged by that page URL.
    window.url = c.page_url;
    auto response = window.request("ipc", ipc_post(c.command, c.request_body));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }));
}

const std::string kPointer =
    ". Remote pages may call commands only when a rule of the remote access list admits their window and domain; see "
    "\"Remote access rules\" in the Quillbeam README (the security.remoteAccess setting).";

// Commands are percent-encoded in the ipc path: %3A is ':' and %7C is '|', so plugin%3Aecho%7Cecho
// reads plugin:echo|echo. A path with no '|' gives an empty command name, hence the double space
// in its error. A port on the local origin still counts as local. The channel case passes the
// scope check and fails only inside its command. __initialized is allowed from an unadmitted page
// but needs a url field.
INSTANTIATE_TEST_SUITE_P(
    Commands, Routing,
    ::testing::Values(
        RouteCase{"local_call", kLocal, "plugin%3Aecho%7Cecho", 200, R"({"x":1})"},
        RouteCase{"local_port", "bridge://localhost:8080/", "plugin%3Aecho%7Cecho", 200, R"({"x":1})"},
        RouteCase{"async_handler", kLocal, "plugin%3Aecho%7Clater", 200, R"("from the pool")"},
        RouteCase{"empty_command_name", kLocal, "plugin%3Aecho", 400, R"("Command  not found")"},
        RouteCase{"unknown_capability", kLocal, "plugin%3Anosuch%7Cx", 400, R"("plugin nosuch not found")"},
        RouteCase{"unknown_command", kLocal, "plugin%3Aecho%7Cnope", 400, R"("Command nope not found")"},
        RouteCase{"no_prefix", kLocal, "hello", 400, R"("Command hello not found")"},
        RouteCase{"repeated_prefix", kLocal, "plugin%3Aplugin%3Aecho%7Cecho%7Cignored", 200, R"({"x":1})"},
        RouteCase{"remote_unadmitted", "https://service.test/", "plugin%3Aecho%7Cecho", 400,
                  json_quote("Scope not defined for URL `https://service.test/`" + kPointer)},
        RouteCase{"remote_admitted", "https://admitted.test/app", "plugin%3Aecho%7Cecho", 200, R"({"x":1})"},
        RouteCase{"remote_other_capability", "https://admitted.test/", "plugin%3Aother%7Cecho", 400,
                  R"("Not allowed by the scope")"},
        RouteCase{"remote_channel_always_allowed", "https://admitted.test/", "plugin%3A__BRIDGE_CHANNEL__%7Cfetch", 400,
                  R"("missing channel id header")"},
        RouteCase{"remote_page_load", "https://service.test/", "__initialized", 200, "null", R"({"url":"https://service.test/"})"},
        RouteCase{"page_load_without_url", kLocal, "__initialized", 400, R"("missing field `url`")"},
        RouteCase{"ip_host_never_admitted", "https://127.0.0.1/", "plugin%3Aecho%7Cecho", 400,
                  json_quote("Scope not defined for URL `https://127.0.0.1/`" + kPointer)}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal names only what no rule matched. With no rules it names both window and URL, with a
// rule for main on another domain only the URL, and with a rule for x.test but another window only
// the window. When separate rules match each side, or a rule's http scheme differs from the page's
// https, the URL is named.
TEST(RemoteRules, RefusalTextsFollowWhatTheRulesMention) {
  struct Case {
    std::vector<RemoteAccessRule> rules;
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{}, "https://x.test/", "Scope not defined for window `main` and URL `https://x.test/`"},
      {{{std::nullopt, "other.test", {"main"}, {}}}, "https://x.test/", "Scope not defined for URL `https://x.test/`"},
      {{{std::nullopt, "x.test", {"other"}, {}}}, "https://x.test/", "Scope not defined for window `main`"},
      {{{std::nullopt, "other.test", {"main"}, {}}, {std::nullopt, "x.test", {"other"}, {}}},
       "https://x.test/",
       "Scope not defined for URL `https://x.test/`"},
      {{{std::string("http"), "x.test", {"main"}, {}}}, "https://x.test/", "Scope not defined for URL `https://x.test/`"},
  };
  for (const auto& c : cases) {
    RemoteAccessRules rules(c.rules);
    auto found = rules.find("main", c.url);
    ASSERT_TRUE(std::holds_alternative<RuleRefusal>(found)) << c.expected;
    EXPECT_EQ(refusal_text("main", c.url, std::get<RuleRefusal>(found)), c.expected + kPointer);
  }
  // A rule without a scheme admits the domain over both http and https.
  RemoteAccessRules any_scheme({{std::nullopt, "x.test", {"main"}, {"shell"}}});
  EXPECT_TRUE(std::holds_alternative<RemoteAccessRule>(any_scheme.find("main", "http://x.test/")));
  EXPECT_TRUE(std::holds_alternative<RemoteAccessRule>(any_scheme.find("main", "https://x.test/")));
}

TEST(Routing, CrossOriginFramesAreJudgedByTheirOwnUrl) {
  RuntimeHarness h;
  h.runtime->register_capability(echo_capability("echo"));
  ASSERT_TRUE(h.run([&](FakeEventLoop& loop, FakeWindow& window) {
    window.url = kLocal;
    // Same-origin sub-frame (custom scheme: Origin header) keeps the window's rights.
    auto same = window.request("ipc", ipc_post("plugin%3Aecho%7Cecho", "{}", {{"Origin", "bridge://localhost"}}));
    EXPECT_EQ(same.status, 200);
    auto foreign = window.request("ipc", ipc_post("plugin%3Aecho%7Cecho", "{}", {{"Origin", "https://evil.test"}}));
    EXPECT_EQ(foreign.status, 400);
    // The refusal names the Origin value exactly as sent, with no path added.
    EXPECT_EQ(foreign.body, json_quote("Scope not defined for window `main` and URL `https://evil.test`" + kPointer));
    // Script messages carry the sending frame's URL from the engine.
    window.evaluated.clear();
    // The frame URL passed here is the one the scope check names, and the refusal goes to error
    // callback 8 once the loop is pumped.
    window.post_message(R"({"cmd":"plugin:echo|echo","callback":7,"error":8,"payload":{}})",
                        "https://evil.test/frame", false);
    loop.pump();
    ASSERT_EQ(window.evaluated.size(), 1u);
    EXPECT_NE(window.evaluated[0].find("([8,\"Scope not defined"), std::string::npos);
    EXPECT_NE(window.evaluated[0].find("URL `https://evil.test/frame`"), std::string::npos);
  }));
}

TEST(ScriptMessages, AnswersReachTheCallbacksAsScripts) {
  RuntimeHarness h;
  h.runtime->register_capability(echo_capability("echo"));
  ASSERT_TRUE(h.run([&](FakeEventLoop& loop, FakeWindow& window) {
    window.url = kLocal;
    struct Case {
      std::string text;
      std::string expected_fragment;
    };
    // Successes call back id 7 with the value, and bytes become an array of numbers. Malformed
    // messages instead produce a console.error script whose text starts with "JSON error:".
    const std::vector<Case> cases{
        {R"({"cmd":"plugin:echo|echo","callback":7,"error":8,"payload":{"a":1}})", "([7,{\"a\":1}]);"},
        {R"({"cmd":"plugin:echo|bytes","callback":7,"error":8,"payload":null})", "([7,[1,255]]);"},
        {R"({"cmd":"plugin:echo|later","callback":7,"error":8,"payload":null})", "([7,\"from the pool\"]);"},
        {R"({"cmd":"x","callback":7,"error":8})", "console.error(\"JSON error: missing field `payload`\")"},
        {R"({"cmd":"x","callback":-7,"error":8,"payload":1})", "JSON error: invalid value: integer `-7`, expected u32"},
        {R"({"cmd":"x","callback":7,"error":8,"payload":1,"options":{"headers":{"a b":"c"}}})", "JSON error: invalid header `a b` `c`"},
        {R"({"cmd":"x","cmd":"y","callback":7,"error":8,"payload":1})", "JSON error: duplicate field `cmd`"},
    };
    for (const auto& c : cases) {
      window.evaluated.clear();
      window.post_message(c.text);
      // pump_until runs the loop until an answer script is evaluated, which the async later
      // command needs.
      loop.pump_until([&] { return !window.evaluated.empty(); });
      ASSERT_EQ(window.evaluated.size(), 1u) << c.text;
      EXPECT_NE(window.evaluated[0].find(c.expected_fragment), std::string::npos) << window.evaluated[0];
    }
  }));
}

TEST(CallbackScript, HandsIdAndValueToTheAnswerFunction) {
  EXPECT_EQ(callback_script("answer", 42, Json{{"k", "v"}}), R"(answer([42,{"k":"v"}]);)");
  // answer_script picks the id by outcome: a failure uses the error id 2 and a success the
  // callback id 1, and byte bodies are written as arrays of numbers.
  EXPECT_EQ(answer_script("answer", CommandFailure{Json("no")}, 1, 2), R"(answer([2,"no"]);)");
  EXPECT_EQ(answer_script("answer", CommandSuccess{ByteBody{std::string("\x00\xff", 2)}}, 1, 2), "answer([1,[0,255]]);");
}

TEST(CallbackScript, LargeObjectsAndArraysGoThroughJsonParse) {
  auto sized = [](std::size_t total, char open) {
    // {"k":"xxx"} or ["xxx"] of exactly `total` bytes.
    std::string prefix = open == '{' ? "{\"k\":\"" : "[\"";
    std::string suffix = open == '{' ? "\"}" : "\"]";
    // Builds a value whose text, as written here, is exactly total bytes. For an object the 6-byte
    // prefix and 2-byte suffix leave 10232 x characters when total is 10240.
    return parse_json(prefix + std::string(total - prefix.size() - suffix.size(), 'x') + suffix).value();
  };
  // At 10240 bytes the value stays a literal, while at 10241 objects and arrays switch to
  // JSON.parse of a single-quoted string. A plain string of 20000 characters is never wrapped.
  EXPECT_EQ(callback_script("answer", 1, sized(10240, '{')).find("JSON.parse"), std::string::npos);
  EXPECT_NE(callback_script("answer", 1, sized(10241, '{')).find("JSON.parse('{\"k\""), std::string::npos);
  EXPECT_NE(callback_script("answer", 1, sized(10241, '[')).find("JSON.parse('[\""), std::string::npos);
  EXPECT_EQ(callback_script("answer", 1, Json(std::string(20000, 'x'))).find("JSON.parse"), std::string::npos);
  // The JSON text holds one backslash written as \\. Inside the single-quoted JSON.parse argument
  // each backslash is doubled and the apostrophe becomes \'.
  auto quoted = callback_script("answer", 1, parse_json(R"({"k":"it's a \\ path)" + std::string(10240, 'y') + "\"}").value());
  EXPECT_NE(quoted.find(R"(JSON.parse('{"k":"it\'s a \\\\ path)"), std::string::npos);
}

}  // namespace
}  // namespace qb::testing
