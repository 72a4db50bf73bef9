// The web view on the real engine: custom schemes, injected scripts, the message port and its
// frame information, scheme requests with bodies, script evaluation, navigation policy, size and
// theme.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/harness.hpp"
#include "support/json.hpp"

namespace qb::platform::test {
namespace {

// One window under test: collects script messages and stops the loop once `done` says so.
struct Session {
  // Every script message in arrival order. find, find_prefix and summary search it, and done is
  // checked after each push.
  std::vector<ScriptMessage> messages;
  // Every URL passed to the navigation hook, subframe loads included and refused URLs as well,
  // because the URL is recorded before allow decides.
  std::vector<std::string> navigations;
  std::vector<WindowEvent> events;
  // Checked after every script message; true quits the loop with 0, the code run expects. Left
  // empty, a run ends only on another quit or on the timeout.
  std::function<bool(const Session&)> done;
  // Accepts every navigation unless a test replaces it.
  std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };
  std::function<void(const ScriptMessage&)> on_message;
  // Set once the loop is ready and kept after run returns, so tests can still query the window
  // afterwards.
  std::unique_ptr<Window> window;

  // Each callback captures this, so the Session must outlive its window and must not be moved once
  // callbacks() has been called.
  WindowCallbacks callbacks() {
    WindowCallbacks callbacks;
    callbacks.script_message = [this](ScriptMessage message) {
      messages.push_back(message);
      // on_message runs before done is checked, so a message can trigger further script work in
      // the same run.
      if (on_message) on_message(messages.back());
      if (done && done(*this)) loop().quit(0);
    };
    callbacks.event = [this](const WindowEvent& event) { events.push_back(event); };
    callbacks.navigation = [this](const std::string& url) {
      navigations.push_back(url);
      // The hook's return value decides whether the navigation goes ahead.
      return allow(url);
    };
    return callbacks;
  }

  // Creates the window when the loop is ready and runs until `done`.
  void run(WindowOptions window_options, WebViewOptions web_options) {
    int code = run_loop([&] {
      auto created = loop().create_window(window_options, web_options, callbacks());
      if (!created) {
        ADD_FAILURE() << created.error();
        // Quitting with 1 ends the run at once instead of waiting for the timeout; the check below
        // then reports "loop failed".
        loop().quit(1);
        return;
      }
      window = std::move(*created);
    });
    // On a timeout the summary shows which messages did arrive, which usually tells what the page
    // never sent.
    EXPECT_EQ(code, 0) << (code == kTimedOut ? "timed out; messages so far: " + summary() : "loop failed");
  }

  // Returns the first exact match. The pointer stays valid only until messages grows.
  const ScriptMessage* find(const std::string& text) const {
    for (const auto& message : messages)
      if (message.text == text) return &message;
    return nullptr;
  }
  const ScriptMessage* find_prefix(const std::string& prefix) const {
    for (const auto& message : messages)
      if (message.text.rfind(prefix, 0) == 0) return &message;
    return nullptr;
  }
  std::string summary() const {
    std::string text;
    for (const auto& message : messages)
      text += "[" + message.text + " @ " + message.frame_url + (message.main_frame ? " main" : " sub") + "] ";
    return text;
  }
};

// Every window shares the one process-wide data directory, and so one engine context.
WebViewOptions web_options(std::string url) {
  WebViewOptions options;
  options.url = std::move(url);
  options.data_directory = data_directory();
  return options;
}

// The page and its frame use different schemes, so the frame is cross-origin to the page;
// kFrameUrl must match the iframe src in kMainPage, because frame URLs are compared exactly.
constexpr const char* kMainUrl = "qbtest://app/index.html";
constexpr const char* kFrameUrl = "qbframe://other/frame.html";

// The frame tries every way to make a message look as if the top frame had sent it, then sends
// its own message and tells the top frame it is done. Posts from one window are delivered in
// order, so the top frame sees "forge-done" only after the forged posts.
constexpr const char* kFramePage = R"JS(<!doctype html><script>
  try { parent.postMessage({ __quillbeam_ipc_relay__: 'forged relay post' }, '*'); } catch (e) {}
  try { top.ipc.postMessage('forged through top.ipc'); } catch (e) {}
  try { top.eval("ipc.postMessage('forged through eval')"); } catch (e) {}
  try { window.ipc = { postMessage() {} }; } catch (e) {}
  ipc.postMessage('hello from frame');
  parent.postMessage('forge-done', '*');
</script>)JS";

// The page's only message is its answer to "forge-done", which arrives after the frame's forged
// posts.
constexpr const char* kMainPage = R"(<!doctype html><body><script>
  window.addEventListener('message', (event) => {
    if (event.data === 'forge-done') ipc.postMessage('main saw forge-done');
  });
</script><iframe src="qbframe://other/frame.html"></iframe></body>)";

// Reports, from each frame, the order in which the user scripts ran and what `ipc` looks like.
constexpr const char* kReportScript = R"(
  window.__order.push('second');
  const d = Object.getOwnPropertyDescriptor(window, 'ipc');
  ipc.postMessage(JSON.stringify({
    order: window.__order,
    writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
    frozen: Object.isFrozen(ipc), members: Object.getOwnPropertyNames(ipc),
    nativeHandlerVisible: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc),
  }));
)";

TEST(WebView, ScriptsRunInEveryFrameAndMessagesCarryTheirFrame) {
  Session session;
  auto main_requests = std::make_shared<std::vector<SchemeRequest>>();
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", kMainPage}}, main_requests));
  options.schemes.emplace_back("qbframe", serve_pages({{"/frame.html", kFramePage}}));
  // User scripts run in list order: the first creates window.__order and the report script appends
  // to it, so each frame must report ["first","second"].
  options.user_scripts = {"window.__order = ['first'];", kReportScript};
  // Two JSON reports are expected, one each from the page and the iframe, plus the frame's own
  // message and the page's answer. Reports are told apart by their leading "{".
  session.done = [](const Session& s) {
    int reports = 0;
    for (const auto& m : s.messages) reports += m.text.rfind("{", 0) == 0;
    return reports == 2 && s.find("hello from frame") && s.find("main saw forge-done");
  };
  session.run(WindowOptions{}, options);

  for (const auto& message : session.messages) {
    // Only the JSON reports are parsed; the plain-text messages are checked further down.
    if (message.text.rfind("{", 0) != 0) continue;
    auto report = parse_json(message.text);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["order"], Json::parse(R"(["first","second"])")) << message.frame_url;
    EXPECT_EQ((*report)["writable"], false);
    EXPECT_EQ((*report)["enumerable"], false);
    EXPECT_EQ((*report)["configurable"], false);
    EXPECT_EQ((*report)["frozen"], true);
    EXPECT_EQ((*report)["members"], Json::parse(R"(["postMessage"])"));
    EXPECT_EQ((*report)["nativeHandlerVisible"], false) << "the page world must not reach the native handler";
    // main_frame must be true exactly when the message came from the top page's URL.
    EXPECT_EQ(message.main_frame, message.frame_url == kMainUrl) << message.frame_url;
    EXPECT_TRUE(message.frame_url == kMainUrl || message.frame_url == kFrameUrl) << message.frame_url;
  }
  const auto* from_frame = session.find("hello from frame");
  ASSERT_NE(from_frame, nullptr);
  EXPECT_EQ(from_frame->frame_url, kFrameUrl);
  EXPECT_FALSE(from_frame->main_frame);
  const auto* from_main = session.find("main saw forge-done");
  ASSERT_NE(from_main, nullptr);
  EXPECT_EQ(from_main->frame_url, kMainUrl);
  EXPECT_TRUE(from_main->main_frame);
  // No forgery attempt may reach the native side, not even from the frame's own origin, whatever
  // frame it would be attributed to.
  for (const auto& message : session.messages)
    EXPECT_EQ(message.text.find("forged"), std::string::npos) << "forged message arrived: " << session.summary();
  // The navigation hook saw both the page and the frame.
  EXPECT_NE(std::find(session.navigations.begin(), session.navigations.end(), kMainUrl), session.navigations.end());
  EXPECT_NE(std::find(session.navigations.begin(), session.navigations.end(), kFrameUrl), session.navigations.end());
  // Loading the iframe must not change the window's current URL.
  EXPECT_EQ(session.window->current_url(), kMainUrl);
}

TEST(WebView, MessageTextArrivesUnchanged) {
  Session session;
  auto options = web_options(kMainUrl);
  // Quotes, backslashes, non-ASCII, an embedded NUL and a JSON-looking text pass through as is.
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", R"(<script>
    ipc.postMessage('a "quoted" \\ text \u00e9\u4e2d\u0000end');
    ipc.postMessage('{"cmd":"x","callback":1}');
    ipc.postMessage('');
    ipc.postMessage('last');
  </script>)"}}));
  // Posts arrive in order, so once "last" is seen the empty message before it has arrived too.
  session.done = [](const Session& s) { return s.find("last") != nullptr; };
  session.run(WindowOptions{}, options);
  // Exactly four messages: the empty text must be delivered, not dropped.
  ASSERT_EQ(session.messages.size(), 4u) << session.summary();
  // The length is given because of the embedded NUL: 18 ASCII bytes, 2 and 3 UTF-8 bytes for the
  // two escaped characters, the NUL, and "end" make 27.
  EXPECT_EQ(session.messages[0].text, std::string("a \"quoted\" \\ text \xc3\xa9\xe4\xb8\xad\0end", 27));
  EXPECT_EQ(session.messages[1].text, R"({"cmd":"x","callback":1})");
  EXPECT_EQ(session.messages[2].text, "");
}

// The scheme side of the request test: what the handler saw, and how it answers each path.
struct EchoServer {
  // Every request the handler saw, index.html included, in the order the handler ran.
  std::vector<SchemeRequest> seen;
  // Threads that answer late. The destructor joins them, and the server is declared before the
  // Session, so the window goes first.
  std::vector<std::thread> threads;

  SchemeHandler handler(std::string page) {
    // Captures this, so the server must outlive any window using the handler.
    return [this, page](SchemeRequest request, SchemeResponder respond) {
      auto path = path_of(request.uri);
      seen.push_back(request);
      if (path == "/index.html") {
        respond(SchemeResponse{200, {{"Content-Type", "text/html"}}, page});
      } else if (path == "/echo") {
        // Reports method, body size and the X-Test header, or "-" without it. The page's POST
        // gives "POST 200000 posted".
        std::string body = request.method + " " + std::to_string(request.body.size()) + " " +
                           find_header(request.headers, "X-Test").value_or("-");
        // Status 201 and the extra header show that status and headers reach fetch as given.
        respond(SchemeResponse{201, {{"Content-Type", "text/plain"}, {"X-Answer", "yes"}}, body});
      } else if (path == "/threaded") {
        // Answered from another thread, after the handler returned.
        threads.emplace_back([respond] {
          respond(SchemeResponse{200, {{"Content-Type", "text/plain"}}, std::string(100000, 'x')});
        });
      } else if (path == "/twice") {
        // Only the first answer counts: the page must see 202 "first", and the second call is
        // ignored.
        respond(SchemeResponse{202, {{"Content-Type", "text/plain"}}, "first"});
        respond(SchemeResponse{500, {{"Content-Type", "text/plain"}}, "second"});
      }
      // "/dropped": the responder is dropped unanswered.
    };
  }
  // Joins every answering thread before the server's members go away.
  ~EchoServer() {
    for (auto& thread : threads) thread.join();
  }
};

TEST(WebView, SchemeRequestsCarryMethodHeadersBodyAndAnswers) {
  constexpr const char* page = R"(<script>
  (async () => {
    const results = {};
    const big = 'b'.repeat(200000);
    let r = await fetch('qbtest://app/echo?q=1', { method: 'POST', headers: { 'X-Test': 'posted', 'Content-Type': 'text/plain' }, body: big });
    results.echo = { status: r.status, answer: r.headers.get('X-Answer'), type: r.headers.get('Content-Type'), body: await r.text() };
    r = await fetch('qbtest://app/threaded');
    results.threaded = { status: r.status, length: (await r.text()).length };
    r = await fetch('qbtest://app/dropped');
    results.dropped = { status: r.status };
    r = await fetch('qbtest://app/twice');
    results.twice = { status: r.status, body: await r.text() };
    // Cross-origin, as the bridge posts from its page scheme to its invoke scheme.
    r = await fetch('qbipc://localhost/plugin%3Ax%7Cy', { method: 'POST', body: '{"a":1}',
      headers: { 'Content-Type': 'application/json', 'Bridge-Callback': '12', 'Bridge-Error': '34' } });
    results.cross = { status: r.status, type: r.headers.get('Content-Type'), body: await r.text() };
    ipc.postMessage(JSON.stringify(results));
  })().catch((e) => ipc.postMessage('failed ' + e));
  </script>)";
  EchoServer server;
  Session session;
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back("qbtest", server.handler(page));
  // Every qbipc request, including any OPTIONS preflight the engine sends before the POST.
  std::vector<SchemeRequest> cross_seen;
  options.schemes.emplace_back("qbipc", [&](SchemeRequest request, SchemeResponder respond) {
    cross_seen.push_back(request);
    // Every answer carries Access-Control-Allow-Origin, since fetch from the qbtest origin rejects
    // a cross-origin response without it.
    Headers headers = {{"Access-Control-Allow-Origin", "*"}};
    // The custom Bridge headers and the JSON content type make the POST non-simple under CORS, so
    // a preflight may come first; it must list the headers it allows.
    if (request.method == "OPTIONS") {
      headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Bridge-Callback, Bridge-Error");
      respond(SchemeResponse{200, headers, ""});
      return;
    }
    headers.emplace_back("Content-Type", "application/json");
    respond(SchemeResponse{200, headers, R"({"answered":true})"});
  });
  // The page posts exactly one message, the results or "failed ..." from its catch, so the first
  // message ends the run.
  session.done = [](const Session& s) { return !s.messages.empty(); };
  session.run(WindowOptions{}, options);

  ASSERT_EQ(session.messages.size(), 1u) << session.summary();
  auto results = parse_json(session.messages[0].text);
  ASSERT_TRUE(results) << session.messages[0].text;
  EXPECT_EQ((*results)["echo"]["status"], 201);
  EXPECT_EQ((*results)["echo"]["answer"], "yes");
  EXPECT_EQ((*results)["echo"]["type"], "text/plain");
  EXPECT_EQ((*results)["echo"]["body"], "POST 200000 posted");
  EXPECT_EQ((*results)["threaded"]["status"], 200);
  EXPECT_EQ((*results)["threaded"]["length"], 100000);
  // A responder dropped unanswered reaches the page as status 500.
  EXPECT_EQ((*results)["dropped"]["status"], 500);
  EXPECT_EQ((*results)["twice"]["status"], 202);
  EXPECT_EQ((*results)["twice"]["body"], "first");
  EXPECT_EQ((*results)["cross"]["status"], 200);
  EXPECT_EQ((*results)["cross"]["type"], "application/json");
  EXPECT_EQ((*results)["cross"]["body"], R"({"answered":true})");
  // Looks for the POST, skipping a preflight if one was made.
  auto cross_post = std::find_if(cross_seen.begin(), cross_seen.end(),
                                 [](const SchemeRequest& r) { return r.method == "POST"; });
  ASSERT_NE(cross_post, cross_seen.end());
  // The path arrives still percent-encoded, as the page wrote it.
  EXPECT_EQ(cross_post->uri, "qbipc://localhost/plugin%3Ax%7Cy");
  EXPECT_EQ(find_header(cross_post->headers, "Bridge-Callback"), "12");
  EXPECT_EQ(find_header(cross_post->headers, "Bridge-Error"), "34");
  EXPECT_EQ(cross_post->body, R"({"a":1})");

  auto echo = std::find_if(server.seen.begin(), server.seen.end(),
                           [](const SchemeRequest& r) { return path_of(r.uri) == "/echo"; });
  ASSERT_NE(echo, server.seen.end());
  EXPECT_EQ(echo->method, "POST");
  EXPECT_EQ(echo->uri, "qbtest://app/echo?q=1");
  // The lower-case name still finds X-Test, so header lookup ignores case.
  EXPECT_EQ(find_header(echo->headers, "x-test"), "posted");
  EXPECT_EQ(find_header(echo->headers, "Content-Type"), "text/plain");
  // The whole 200000-byte body arrives with the request.
  EXPECT_EQ(echo->body, std::string(200000, 'b'));
}

TEST(WebView, ScriptsRunInTheMainFrameWithCompletion) {
  struct AsyncCase {
    const char* body;
    std::optional<std::string> value;  // nothing: the call must fail
    // Part of the expected error text. The empty default matches any error.
    const char* error_part = "";
  };
  // The cases run one after another, each started from the previous completion. The third depends
  // on window.__flag being set before the first starts.
  const std::vector<AsyncCase> cases = {
      {"return location.href", "\"qbtest://app/index.html\""},
      {"await new Promise((r) => setTimeout(r, 1)); return { a: [1, 'x'] }", R"({"a":[1,"x"]})"},
      {"return window.__flag", "7"},  // set by evaluate_script_then before these run
      {"throw new Error('boom')", std::nullopt, "boom"},
  };
  Session session;
  std::vector<std::string> committed;
  // Filled in case order, because run_case starts the next case only from inside the previous
  // completion.
  std::vector<Result<std::string>> outcomes;
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", kMainPage}}));
  options.schemes.emplace_back("qbframe", serve_pages({{"/frame.html", kFramePage}}));
  // A copy of the Session's callbacks, so page_committed can be added; the copies still capture
  // the session.
  auto callbacks = session.callbacks();
  callbacks.page_committed = [&](const std::string& url) { committed.push_back(url); };
  // After the last case, evaluate_script posts the "evaluated at" message that satisfies done and
  // ends the run.
  std::function<void(std::size_t)> run_case = [&](std::size_t index) {
    if (index == cases.size()) {
      session.window->evaluate_script("ipc.postMessage('evaluated at ' + location.href)");
      return;
    }
    // The body runs as an async function body, which is why the cases may use return and await.
    session.window->run_async_function(cases[index].body, [&, index](Result<std::string> outcome) {
      outcomes.push_back(std::move(outcome));
      run_case(index + 1);
    });
  };
  session.on_message = [&](const ScriptMessage& message) {
    // Starts only after "main saw forge-done", so the iframe has loaded. The cases begin in the
    // completion of evaluate_script_then, after the flag is set.
    if (message.text == "main saw forge-done") session.window->evaluate_script_then("window.__flag = 7", [&] { run_case(0); });
  };
  session.done = [](const Session& s) { return s.find_prefix("evaluated at") != nullptr; };
  // run_loop is called directly instead of session.run because the window needs the extended
  // callbacks.
  int code = run_loop([&] {
    auto created = loop().create_window(WindowOptions{}, options, callbacks);
    // A failed ASSERT here only leaves the lambda; the loop then runs until the timeout.
    ASSERT_TRUE(created) << created.error();
    session.window = std::move(*created);
  });
  ASSERT_EQ(code, 0) << session.summary();

  const auto* evaluated = session.find_prefix("evaluated at");
  ASSERT_NE(evaluated, nullptr);
  EXPECT_EQ(evaluated->text, std::string("evaluated at ") + kMainUrl);
  EXPECT_TRUE(evaluated->main_frame);
  // The iframe's load must not count as a commit: only the top page commits, once.
  EXPECT_EQ(committed, std::vector<std::string>{kMainUrl}) << "frames do not commit the page";
  ASSERT_EQ(outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].value) {
      EXPECT_EQ(outcomes[i], *cases[i].value) << cases[i].body;
    } else {
      ASSERT_FALSE(outcomes[i]) << cases[i].body;
      EXPECT_NE(outcomes[i].error().find(cases[i].error_part), std::string::npos) << outcomes[i].error();
    }
  }
}

TEST(WebView, NavigationHookCanRefuse) {
  Session session;
  auto requests = std::make_shared<std::vector<SchemeRequest>>();
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back(
      "qbtest", serve_pages({{"/index.html", "<script>ipc.postMessage('loaded')</script>"},
                             {"/forbidden.html", "<script>ipc.postMessage('forbidden page ran')</script>"}},
                            requests));
  session.allow = [&](const std::string& url) {
    if (url.find("forbidden") == std::string::npos) return true;
    // Refused: ask the page where it is once the refusal has been handed back.
    loop().post([&] { session.window->evaluate_script("ipc.postMessage('still at ' + location.href)"); });
    return false;
  };
  session.on_message = [&](const ScriptMessage& message) {
    // Navigating from script after "loaded" sends the forbidden URL through the hook.
    if (message.text == "loaded") session.window->evaluate_script("location.href = 'qbtest://app/forbidden.html'");
  };
  // Done on either outcome, so a navigation that slipped through ends the run at once instead of
  // timing out.
  session.done = [](const Session& s) { return s.find_prefix("still at") || s.find("forbidden page ran"); };
  session.run(WindowOptions{}, options);
  EXPECT_EQ(session.find("forbidden page ran"), nullptr);
  ASSERT_NE(session.find_prefix("still at"), nullptr);
  EXPECT_EQ(session.find_prefix("still at")->text, std::string("still at ") + kMainUrl);
  // Only index.html was ever requested: a refused navigation never reaches the scheme handler.
  for (const auto& request : *requests) EXPECT_EQ(path_of(request.uri), "/index.html");
  EXPECT_EQ(session.window->current_url(), kMainUrl);
}

// name becomes the suffix of the test names via the instantiation below.
struct SizeCase {
  const char* name;
  TitleBar title_bar;
};

class InnerSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InnerSize, PageAndContentAreTheRequestedLogicalSize) {
  Session session;
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", R"(<script>
    const report = () => ipc.postMessage(innerWidth + 'x' + innerHeight);
    if (innerWidth > 0) report(); else addEventListener('resize', report, { once: true });
  </script>)"}}));
  WindowOptions window;
  window.title = "Quillbeam size test";
  window.width = 1200;
  window.height = 900;
  window.title_bar = GetParam().title_bar;
  session.done = [](const Session& s) { return !s.messages.empty(); };
  session.run(window, options);
  ASSERT_FALSE(session.messages.empty());
  // Whatever the title bar style, the page's inner size must equal the requested 1200 by 900.
  EXPECT_EQ(session.messages[0].text, "1200x900");
  double scale = session.window->scale_factor();
  // The scale2 run sets GDK_SCALE: physical sizes must then be twice the logical ones.
  if (const char* forced = std::getenv("GDK_SCALE")) {
    // atof turns "2" into 2.0, the value scale_factor must report.
    EXPECT_EQ(scale, std::atof(forced));
  }
  auto content = session.window->content_rect_physical();
  // Physical content size is the logical size times the scale: at scale 2 it is 2400 by 1800.
  EXPECT_EQ(content.width, static_cast<std::uint32_t>(1200 * scale));
  EXPECT_EQ(content.height, static_cast<std::uint32_t>(900 * scale));
  auto monitor = session.window->monitor_rect_physical();
  EXPECT_GT(monitor.width, 0u);
  EXPECT_GT(monitor.height, 0u);
}

// The name lambda yields test names ending in /Visible, /Transparent and /Overlay.
INSTANTIATE_TEST_SUITE_P(TitleBars, InnerSize,
                         ::testing::Values(SizeCase{"Visible", TitleBar::Visible},
                                           SizeCase{"Transparent", TitleBar::Transparent},
                                           SizeCase{"Overlay", TitleBar::Overlay}),
                         [](const auto& info) { return std::string(info.param.name); });

// GTK 3 has one dark preference per application: a window that asks for Light after a Dark one
// turns both light, and the first one hears about it (event and page alike).
TEST(WebView, ThemeReachesPrefersColorScheme) {
  auto options = web_options(kMainUrl);
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", R"(<script>
    const query = matchMedia('(prefers-color-scheme: dark)');
    ipc.postMessage(query.matches ? 'dark' : 'light');
    query.addEventListener('change', (e) => ipc.postMessage('now ' + (e.matches ? 'dark' : 'light')));
  </script>)"}}));
  // The two sessions run one after another. dark and its window stay alive during the second run,
  // so its page can hear the change.
  Session dark, light;
  WindowOptions window;
  window.theme = Theme::Dark;
  dark.done = [](const Session& s) { return !s.messages.empty(); };
  dark.run(window, options);
  ASSERT_FALSE(dark.messages.empty());
  EXPECT_EQ(dark.messages[0].text, "dark");

  // Without this, dark's "now light" message would satisfy its old done and quit the second run
  // before light reports.
  dark.done = nullptr;
  window.theme = Theme::Light;
  // Waits both for light's first report and for dark's page to see the change.
  light.done = [&](const Session& s) { return !s.messages.empty() && dark.find("now light"); };
  light.run(window, options);
  ASSERT_FALSE(light.messages.empty());
  EXPECT_EQ(light.messages[0].text, "light");
  EXPECT_NE(dark.find("now light"), nullptr) << dark.summary();
  std::vector<Theme> changes;
  for (const auto& event : dark.events)
    if (const auto* changed = std::get_if<window_event::ThemeChanged>(&event)) changes.push_back(changed->theme);
  // Exactly one theme event, to Light; asking for Dark again must not produce another.
  EXPECT_EQ(changes, std::vector<Theme>{Theme::Light});
}

TEST(WebView, BadWindowOptionsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(WindowOptions&, WebViewOptions&)> change;
    const char* error_part;
  };
  const Case cases[] = {
      {"icon bytes do not match size",
       [](WindowOptions& w, WebViewOptions&) { w.icon = Icon{2, 2, std::string(15, '\xff')}; }, "icon has 15 bytes"},
      {"engine scheme", [](WindowOptions&, WebViewOptions& v) { v.schemes.emplace_back("https", SchemeHandler{}); },
       "handled by the web engine"},
      {"malformed scheme", [](WindowOptions&, WebViewOptions& v) { v.schemes.emplace_back("a b", SchemeHandler{}); },
       "invalid scheme name"},
  };
  // Each creation runs inside the loop's ready callback, the same way every other test creates its
  // windows.
  int code = run_loop([&] {
    for (const auto& c : cases) {
      WindowOptions window;
      auto view = web_options(kMainUrl);
      c.change(window, view);
      // Empty callbacks are enough: a refused window is never created.
      auto created = loop().create_window(window, view, WindowCallbacks{});
      EXPECT_FALSE(created) << c.name;
      if (!created) {
        EXPECT_NE(created.error().find(c.error_part), std::string::npos) << c.name << ": " << created.error();
      }
    }
    // A good icon is accepted.
    WindowOptions window;
    window.icon = Icon{2, 2, std::string(16, '\x80')};
    // about:blank needs no scheme handler. The created window is dropped when the lambda returns.
    auto created = loop().create_window(window, web_options("about:blank"), WindowCallbacks{});
    EXPECT_TRUE(created) << (created ? "" : created.error());
    loop().quit(0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qb::platform::test
