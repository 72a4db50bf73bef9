// Window lifecycle on the real toolkit: close requests (the callback decides), destruction,
// window events, and menu key equivalents typed while the page has focus (sent by xdotool).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/harness.hpp"

namespace qb::platform::test {
namespace {

// Reports "ready" once the field has focus, and "selected <text>" when all of its text is selected.
constexpr const char* kReadyPage = R"(<!doctype html><body><input id="field" autofocus><script>
  const field = document.getElementById('field');
  let reported = false;
  const report = () => {
    if (reported || !field.value || field.selectionStart !== 0 || field.selectionEnd !== field.value.length) return;
    reported = true;
    ipc.postMessage('selected ' + field.value);
  };
  field.addEventListener('select', report);
  document.addEventListener('selectionchange', report);
  field.focus();
  ipc.postMessage('ready');
</script></body>)";

// One page served from the qbtest scheme with the shared data directory; every window test loads
// it.
WebViewOptions ready_page() {
  WebViewOptions options;
  options.url = "qbtest://app/index.html";
  options.data_directory = data_directory();
  options.schemes.emplace_back("qbtest", serve_pages({{"/index.html", kReadyPage}}));
  return options;
}

TEST(Window, CloseRequestedDecidesAndDestroyedFollows) {
  std::unique_ptr<Window> window;
  int close_requests = 0;
  int destroyed = 0;
  // Set only for the duration of request_close. If close_requested ran in that span,
  // called_synchronously records it.
  bool inside_request_close = false;
  bool called_synchronously = false;
  std::vector<std::string> messages;
  std::vector<window_event::Moved> moves;
  std::vector<window_event::Resized> sizes;

  WindowCallbacks callbacks;
  callbacks.close_requested = [&] {
    called_synchronously |= inside_request_close;
    ++close_requests;
    // The first request is refused. The script's "still open" message then asks again from
    // script_message.
    if (close_requests == 1) {
      // Kept open: prove the window still works, then ask again.
      window->evaluate_script("ipc.postMessage('still open')");
      return false;
    }
    // The second request is accepted, so destroyed follows and quits the loop.
    return true;
  };
  callbacks.destroyed = [&] {
    ++destroyed;
    // The window is reset inside its own destroyed callback, so the window must survive being
    // dropped there.
    window.reset();  // the owner may drop the window from inside the callback
    loop().quit(0);
  };
  callbacks.event = [&](const WindowEvent& event) {
    if (auto* moved = std::get_if<window_event::Moved>(&event)) moves.push_back(*moved);
    if (auto* resized = std::get_if<window_event::Resized>(&event)) sizes.push_back(*resized);
  };
  callbacks.script_message = [&](ScriptMessage message) {
    messages.push_back(message.text);
    // "ready" starts the first close request and "still open" the second; each runs outside
    // close_requested.
    if (message.text == "ready" || message.text == "still open") {
      inside_request_close = true;
      window->request_close();
      inside_request_close = false;
    }
  };

  int code = run_loop([&] {
    WindowOptions options;
    options.width = 640;
    options.height = 480;
    auto created = loop().create_window(options, ready_page(), callbacks);
    ASSERT_TRUE(created) << created.error();
    window = std::move(*created);
    // Checked later against the last Moved event: 37 and 41.
    window->set_outer_position_physical(37, 41);
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(close_requests, 2);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(called_synchronously) << "request_close must not decide inside the caller";
  EXPECT_EQ(messages, (std::vector<std::string>{"ready", "still open"}));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().width, 640u);
  EXPECT_EQ(sizes.back().height, 480u);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().x, 37);
  EXPECT_EQ(moves.back().y, 41);
}

TEST(Window, DroppingTheWindowObjectDestroysItSilently) {
  int destroyed = 0, close_requests = 0;
  int code = run_loop([&] {
    WindowCallbacks callbacks;
    callbacks.destroyed = [&] { ++destroyed; };
    // The comma operator counts the request, then returns true.
    callbacks.close_requested = [&] { return ++close_requests, true; };
    auto page = ready_page();
    page.incognito = true;
    auto created = loop().create_window(WindowOptions{}, page, callbacks);
    ASSERT_TRUE(created) << created.error();
    auto window = std::move(*created);
    // The close request is still pending when the object is dropped. Neither callback may run
    // afterwards, as both counts must stay 0.
    window->request_close();  // pending when the object goes: must not touch it afterwards
    window.reset();
    // Two nested posts give anything still queued a few loop turns before the quit, so a stray
    // callback would be counted.
    loop().post([] { loop().post([] { loop().quit(0); }); });
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(close_requests, 0);
}

// A handler may answer after its window is gone, from any thread, or never: neither may crash
// nor touch the destroyed web view.
TEST(Window, SchemeAnswersOutliveTheirWindow) {
  std::unique_ptr<Window> window;
  // Responders for the two slow fetches, held until both have arrived.
  std::vector<SchemeResponder> held;
  std::thread late_answer;
  WebViewOptions page;
  page.url = "qbtest://app/index.html";
  page.data_directory = data_directory();
  page.schemes.emplace_back("qbtest", [&](SchemeRequest request, SchemeResponder respond) {
    auto path = path_of(request.uri);
    if (path == "/index.html") {
      respond(SchemeResponse{200, {{"Content-Type", "text/html"}},
                             "<script>fetch('/slow-a'); fetch('/slow-b'); ipc.postMessage('fetching')</script>"});
      return;
    }
    held.push_back(std::move(respond));
    if (held.size() < 2) return;
    // The window goes while both slow requests are still open.
    window.reset();
    // The first responder answers from another thread after the window is gone.
    late_answer = std::thread([answer = std::move(held[0])] { answer(SchemeResponse{200, {}, "late"}); });
    held.clear();  // the other responder is dropped unanswered
    // Two nested posts let the late answer and the dropped responder be handled before the loop
    // stops.
    loop().post([] { loop().post([] { loop().quit(0); }); });
  });
  int code = run_loop([&] {
    auto created = loop().create_window(WindowOptions{}, page, WindowCallbacks{});
    ASSERT_TRUE(created) << created.error();
    window = std::move(*created);
  });
  // Joined before the checks; joinable is false if the second slow request never arrived.
  if (late_answer.joinable()) late_answer.join();
  EXPECT_EQ(code, 0);
  // Still null, because the handler reset it, and the code being 0 shows the loop was not killed
  // by the timeout.
  EXPECT_EQ(window, nullptr);
}

// xdotool focuses the window and types like a user; the window has no window manager here.
void type_keys(const std::string& title, const std::string& keys) {
  // The title is anchored with ^ and $ to match exactly and sits inside single quotes, so it must
  // not contain one. The exit status is ignored.
  run_command("xdotool search --sync --name '^" + title + "$' windowfocus --sync key --clearmodifiers " + keys);
}

Menu test_menu() {
  Menu menu;
  menu.about = AboutInfo{"Quillbeam", "2.0.0", std::nullopt, std::nullopt};
  menu.submenus.push_back(Submenu{"Quillbeam",
                                  "",
                                  {MenuItem{"About Quillbeam", "", MenuAction::About}, MenuSeparator{},
                                   MenuItem{"Services", "", MenuAction::Services}, MenuSeparator{},
                                   MenuItem{"Hide Quillbeam", "CmdOrCtrl+H", MenuAction::Hide},
                                   MenuItem{"Hide Others", "Alt+CmdOrCtrl+H", MenuAction::HideOthers}, MenuSeparator{},
                                   MenuItem{"Quit Quillbeam", "CmdOrCtrl+Q", MenuAction::Quit}}});
  menu.submenus.push_back(Submenu{"&File", "", {MenuItem{"C&lose Window", "CmdOrCtrl+W", MenuAction::CloseWindow}}});
  menu.submenus.push_back(Submenu{"&Edit",
                                  "",
                                  {MenuItem{"&Undo", "CmdOrCtrl+Z", MenuAction::Undo},
                                   MenuItem{"&Redo", "CmdOrCtrl+Shift+Z", MenuAction::Redo}, MenuSeparator{},
                                   MenuItem{"Cu&t", "CmdOrCtrl+X", MenuAction::Cut},
                                   MenuItem{"&Copy", "CmdOrCtrl+C", MenuAction::Copy},
                                   MenuItem{"&Paste", "CmdOrCtrl+V", MenuAction::Paste},
                                   MenuItem{"Select &All", "CmdOrCtrl+A", MenuAction::SelectAll}}});
  menu.submenus.push_back(Submenu{"&Help", "__bridge_help_menu__", {}});
  return menu;
}

TEST(Window, MenuKeyEquivalentsWorkWhileThePageHasFocus) {
  const std::string title = "qb-key-equivalents";
  std::unique_ptr<Window> window;
  // run_command blocks until xdotool exits, so it runs on these threads and the loop stays free to
  // handle the keys typed.
  std::vector<std::thread> typists;
  std::vector<std::string> messages;
  int quit_requests = 0, close_requests = 0, destroyed = 0;

  WindowCallbacks callbacks;
  callbacks.close_requested = [&] { return ++close_requests, true; };
  callbacks.destroyed = [&] {
    ++destroyed;
    loop().quit(0);
  };
  callbacks.script_message = [&](ScriptMessage message) {
    messages.push_back(message.text);
    if (message.text == "ready") {
      // Select All in the focused field (the page reports the selection), then quit and close.
      window->evaluate_script("field.value = 'typed text'; field.setSelectionRange(2, 2);");
      typists.emplace_back([&] { type_keys(title, "ctrl+a"); });
    } else if (message.text.rfind("selected", 0) == 0) {
      // ctrl+q must reach quit_requested, not close the window, so close_requests stays 1.
      typists.emplace_back([&] { type_keys(title, "ctrl+q"); });
    }
  };
  // The quit request counts, then types ctrl+w. Close Window leads to close_requested, then
  // destroyed, which quits with 0.
  auto quit_requested = [&] {
    ++quit_requests;
    typists.emplace_back([&] { type_keys(title, "ctrl+w"); });
  };

  int code = run_loop(
      [&] {
        loop().set_menu(test_menu());
        WindowOptions options;
        options.title = title;
        auto created = loop().create_window(options, ready_page(), callbacks);
        ASSERT_TRUE(created) << created.error();
        window = std::move(*created);
      },
      quit_requested);
  // The typists are joined only after the loop ends, since they capture these locals by reference.
  for (auto& typist : typists) typist.join();
  // Clears the menu so it does not stay installed on the shared loop for later tests.
  loop().set_menu(Menu{});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(quit_requests, 1);
  EXPECT_EQ(close_requests, 1);
  EXPECT_EQ(destroyed, 1);
  // Exactly these two messages: "ready", then the selection made by ctrl+a.
  EXPECT_EQ(messages, (std::vector<std::string>{"ready", "selected typed text"}));
}

}  // namespace
}  // namespace qb::platform::test
