/*
 * Drives a runtime on the fake event loop through start-up and shutdown. The tests check the main
 * window it builds from the shipped configuration and the order of lifecycle events. Each test
 * builds a RuntimeHarness and may adjust its AppConfig. It may also register capabilities whose
 * on_event callbacks watch or alter events, and then calls run, whose body executes inside the
 * loop against the first window. Closing the window, a quit request, a preventing capability, a
 * close listener and a failed window creation each decide whether and how run returns an exit
 * code.
 */
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace qb::testing {
namespace {

TEST(MainWindow, IsBuiltFromItsSettingsAndCentredByItsContentSize) {
  RuntimeHarness h;
  ASSERT_TRUE(h.run([](FakeEventLoop& loop, FakeWindow& window) {
    EXPECT_EQ(loop.windows.size(), 1u);
    EXPECT_EQ(window.options.label, "main");
    EXPECT_EQ(window.options.title, "Quillbeam");
    EXPECT_EQ(window.options.width, 1200);
    EXPECT_EQ(window.options.height, 900);
    EXPECT_EQ(window.options.theme, platform::Theme::Dark);
    EXPECT_EQ(window.options.title_bar, platform::TitleBar::Transparent);
    EXPECT_FALSE(window.options.min_size);
    ASSERT_TRUE(window.options.icon);
    EXPECT_EQ(window.options.icon->rgba.size(), 4096u);
    EXPECT_FALSE(window.web.devtools);
    EXPECT_FALSE(window.web.incognito);
    EXPECT_FALSE(window.web.file_drop);
    // The expected URL is the configured one only when the first window's location holds its
    // index-0 alternative, read as a PageUrl; for any other alternative the test expects an empty
    // URL.
    EXPECT_EQ(window.web.url, compiled_app_config()->windows[0].location.index() == 0
                                  ? std::get<PageUrl>(compiled_app_config()->windows[0].location).url
                                  : std::string());
    // Three user scripts are expected. The position below centres the physical content on the
    // screen: (3840 − 2400) / 2 = 720 and (2160 − 1800) / 2 = 180.
    EXPECT_EQ(window.web.user_scripts.size(), 3u);
    // Content 2400x1800 physical on a 3840x2160 screen.
    EXPECT_EQ(window.position, (std::pair<std::int32_t, std::int32_t>{720, 180}));
    std::vector<std::string> schemes;
    for (const auto& [name, handler] : window.web.schemes) schemes.push_back(name);
    // Scheme names are compared in the order window.web.schemes yields them.
    EXPECT_EQ(schemes, (std::vector<std::string>{"bridge", "ipc"}));
    EXPECT_EQ(loop.menu.submenus.size(), 6u);
    EXPECT_EQ(loop.menu.submenus[0].title, "Quillbeam");
    EXPECT_EQ(loop.menu.about.version, "2.0.0");
  }));
}

// Setting only min_width leaves min_size unset, while a max width and height set together give
// max_size as a pair of doubles.
TEST(MainWindow, MinimumSizeAppliesOnlyWithBothDimensions) {
  RuntimeHarness one([](AppConfig& c) { c.windows[0].min_width = 300; });
  ASSERT_TRUE(one.run([](FakeEventLoop&, FakeWindow& window) { EXPECT_FALSE(window.options.min_size); }));
  RuntimeHarness both([](AppConfig& c) {
    c.windows[0].max_width = 1600;
    c.windows[0].max_height = 1000;
  });
  ASSERT_TRUE(both.run([](FakeEventLoop&, FakeWindow& window) {
    EXPECT_EQ(window.options.max_size, (std::pair<double, double>{1600, 1000}));
  }));
}

TEST(MainWindow, APathLocationOpensTheAppUrl) {
  // A PagePath is served on the bridge scheme: index.html maps to the bare origin, while a nested
  // page keeps its path after it.
  RuntimeHarness h([](AppConfig& c) { c.windows[0].location = PagePath{"index.html"}; });
  ASSERT_TRUE(h.run([](FakeEventLoop&, FakeWindow& window) { EXPECT_EQ(window.web.url, "bridge://localhost"); }));
  RuntimeHarness nested([](AppConfig& c) { c.windows[0].location = PagePath{"docs/start.html"}; });
  ASSERT_TRUE(nested.run([](FakeEventLoop&, FakeWindow& window) {
    EXPECT_EQ(window.web.url, "bridge://localhost/docs/start.html");
  }));
}

TEST(Lifecycle, ClosingTheLastWindowEndsWithStatus0AfterTheExitEvent) {
  std::vector<std::string> events;
  RuntimeHarness h;
  Capability watcher{.name = "watcher"};
  watcher.on_event = [&events](const AppEvent& event) {
    // Each event is reduced to a short label and anything unmatched becomes "other", so the exact
    // list below also shows that no other event reached the watcher.
    events.push_back(std::visit([](const auto& e) -> std::string {
      using T = std::decay_t<decltype(e)>;
      if constexpr (std::is_same_v<T, app_event::Ready>) return "ready";
      if constexpr (std::is_same_v<T, app_event::ExitRequested>) return "exit-requested";
      if constexpr (std::is_same_v<T, app_event::Exit>) return "exit " + std::to_string(e.code);
      if constexpr (std::is_same_v<T, app_event::WindowDestroyed>) return "destroyed " + e.label;
      return "other";
    }, event));
  };
  h.runtime->register_capability(std::move(watcher));
  auto code = h.run([](FakeEventLoop&, FakeWindow& window) { EXPECT_TRUE(window.user_close()); });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // The window is destroyed before the exit request, and the exit event carries the same code 0
  // that run returns.
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "destroyed main", "exit-requested", "exit 0"}));
}

TEST(Lifecycle, ACapabilityCanPreventTheExit) {
  RuntimeHarness h;
  Capability keeper{.name = "keeper"};
  keeper.on_event = [](const AppEvent& event) {
    if (auto* requested = std::get_if<app_event::ExitRequested>(&event)) requested->prevent();
  };
  h.runtime->register_capability(std::move(keeper));
  ASSERT_TRUE(h.run([](FakeEventLoop& loop, FakeWindow& window) {
    EXPECT_TRUE(window.user_close());
    // Closing still destroys the window, but the prevented request keeps quit from being called,
    // so the loop goes on with no windows.
    EXPECT_FALSE(loop.quit_called);
    EXPECT_TRUE(loop.windows.empty());
  }));
}

TEST(Lifecycle, QuitEndsAtOnceWithTheExitEvent) {
  bool exit_seen = false;
  RuntimeHarness h;
  Capability watcher{.name = "watcher"};
  watcher.on_event = [&](const AppEvent& event) { exit_seen |= std::holds_alternative<app_event::Exit>(event); };
  h.runtime->register_capability(std::move(watcher));
  // Calling the loop's quit_requested callback directly ends the run with 0 and still delivers the
  // Exit event, with no window closed first.
  auto code = h.run([](FakeEventLoop& loop, FakeWindow&) { loop.callbacks.quit_requested(); });
  EXPECT_EQ(code.value(), 0);
  EXPECT_TRUE(exit_seen);
}

TEST(Lifecycle, AGlobalCloseListenerKeepsTheWindowOpen) {
  RuntimeHarness h;
  ASSERT_TRUE(h.run([&h](FakeEventLoop& loop, FakeWindow& window) {
    // A listener targeted at the window "main" is registered first and is not enough to hold the
    // close.
    ASSERT_TRUE(h.runtime->events().listen("main", "bridge://close-requested", "main", 5));
    EXPECT_TRUE(h.runtime->events().has_listener("main", std::string("main"), "bridge://close-requested"));
    // A targeted listener does not keep it open...
    auto global = h.runtime->events().listen("main", "bridge://close-requested", std::nullopt, 6);
    ASSERT_TRUE(global);
    window.evaluated.clear();
    // user_close returns false while the global listener holds the close back.
    EXPECT_FALSE(window.user_close());
    // ...a global one does, and the page hears the request.
    ASSERT_EQ(window.evaluated.size(), 1u);
    EXPECT_NE(window.evaluated[0].find("bridge://close-requested"), std::string::npos);
    // Once the global listener is removed by the id listen returned, closing goes ahead and the
    // loop quits.
    h.runtime->events().unlisten("main", "bridge://close-requested", *global);
    EXPECT_TRUE(window.user_close());
    EXPECT_TRUE(loop.quit_called);
  }));
}

TEST(Lifecycle, WindowCreationFailureStopsWithSetupMessage) {
  RuntimeHarness h;
  // A failing window creation makes run return 1 and print the reason to standard error after
  // "Failed to setup app".
  h.loop->fail_window_creation = "no display";
  ::testing::internal::CaptureStderr();
  auto code = h.runtime->run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code.value(), 1);
  EXPECT_NE(err.find("Failed to setup app: no display"), std::string::npos);
}

}  // namespace
}  // namespace qb::testing
