#pragma once
// The toolkit port: event loop, windows, web views and menus. The portable core talks to the
// toolkit only through these interfaces; one backend (GTK + WebKitGTK) implements them, and the
// unit tests use an in-process fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/headers.hpp"
#include "support/result.hpp"

namespace qb::platform {

// ---- custom schemes -------------------------------------------------------------------------

struct SchemeRequest {
  std::string method;
  std::string uri;
  Headers headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

// Answers one scheme request. Callable once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Called on the main thread for every request of the scheme in one window.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// ---- script messages ------------------------------------------------------------------------

struct ScriptMessage {
  std::string text;
  // URL of the frame that posted the message, as the engine knows it (not page-supplied), and
  // whether that frame is the main frame.
  std::string frame_url;
  bool main_frame = true;
};

// ---- windows --------------------------------------------------------------------------------

enum class Theme { Light, Dark };
enum class TitleBar { Visible, Transparent, Overlay };

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // width * height * 4 bytes, row-major from the top-left
};

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800, height = 600;  // logical pixels, inner size
  std::optional<std::pair<double, double>> min_size, max_size;
  std::optional<std::pair<double, double>> position;
  bool resizable = true, fullscreen = false, maximized = false, visible = true, decorations = true;
  bool always_on_top = false, visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool shadow = true, transparent = false, hidden_title = false, focus = true;
  std::optional<Theme> theme;
  TitleBar title_bar = TitleBar::Visible;
  std::optional<Icon> icon;
};

struct WebViewOptions {
  std::string url;
  // Injected at document start into every frame, in order.
  std::vector<std::string> user_scripts;
  // Scheme name -> handler, for this web view only.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::optional<std::string> user_agent;
  bool devtools = false;
  bool incognito = false;
  std::string data_directory;  // persistent website data (cookies, storage)
  bool file_drop = false;
  bool transparent = false;
  bool accept_first_mouse = false;
  // Host -> PEM certificate file accepted for that host although no authority vouches for it.
  // Test and benchmark builds only, for HTTPS pages served on loopback.
  std::vector<std::pair<std::string, std::string>> trusted_certificates;
};

namespace window_event {
struct Resized { std::uint32_t width, height; };  // physical pixels
struct Moved { std::int32_t x, y; };              // physical pixels
struct Focused { bool focused; };
struct ScaleFactorChanged { double scale_factor; std::uint32_t width, height; };
struct ThemeChanged { Theme theme; };
struct FileDropHovered { std::vector<std::string> paths; double x, y; };
struct FileDropped { std::vector<std::string> paths; double x, y; };
struct FileDropCancelled {};
}  // namespace window_event

using WindowEvent = std::variant<window_event::Resized, window_event::Moved, window_event::Focused,
                                 window_event::ScaleFactorChanged, window_event::ThemeChanged,
                                 window_event::FileDropHovered, window_event::FileDropped,
                                 window_event::FileDropCancelled>;

// Callbacks from one window, all on the main thread.
struct WindowCallbacks {
  // The user asked to close the window; return false to keep it open.
  std::function<bool()> close_requested;
  // The native window is gone; the Window object must not be used afterwards.
  std::function<void()> destroyed;
  std::function<void(const WindowEvent&)> event;
  std::function<void(ScriptMessage)> script_message;
  // Before each top-level or frame navigation; false refuses it.
  std::function<bool(const std::string& url)> navigation;
  // The main frame committed a new document (a navigation or a reload); callbacks that belonged
  // to the previous document are gone.
  std::function<void(const std::string& url)> page_committed;
};

struct Rect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// A native window with its web view. All methods run on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual void evaluate_script(const std::string& script) = 0;  // in the main frame
  // Evaluates and calls `done` on the main thread once the engine has run the script (or failed
  // to). Backends that cannot tell call it right after handing the script over.
  virtual void evaluate_script_then(const std::string& script, std::function<void()> done) {
    evaluate_script(script);
    if (done) done();
  }
  virtual std::string current_url() const = 0;                 // the top-level document's URL
  // Runs `body` as the body of an async function in the main frame and hands its settled value
  // (as JSON text) or its failure to `done` on the main thread. For diagnostics and tests.
  virtual void run_async_function(const std::string& body, std::function<void(Result<std::string>)> done) {
    (void)body;
    done(fail("not supported by this backend"));
  }
  virtual void request_close() = 0;  // as if the user asked to close (close_requested decides)
  virtual double scale_factor() const = 0;
  virtual Rect content_rect_physical() const = 0;   // inner size in physical pixels
  virtual Rect monitor_rect_physical() const = 0;   // the screen that holds the window
  virtual void set_outer_position_physical(std::int32_t x, std::int32_t y) = 0;
};

// ---- menus ----------------------------------------------------------------------------------

enum class MenuAction {
  About, Services, Hide, HideOthers, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll,
  ToggleFullScreen, Minimize, Zoom,
};

struct MenuItem {
  std::string text;         // may carry "&" before a mnemonic letter
  std::string accelerator;  // e.g. "Ctrl+Shift+Z"; empty for none
  MenuAction action;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Submenu {
  std::string title;
  std::string id;  // empty, or a system role id
  std::vector<MenuEntry> entries;
};

struct AboutInfo {
  std::string name;
  std::string version;
  std::optional<std::string> copyright;
  std::optional<std::string> author;
};

struct Menu {
  std::vector<Submenu> submenus;
  AboutInfo about;
};

// ---- event loop -----------------------------------------------------------------------------

struct LoopCallbacks {
  std::function<void()> ready;            // the loop runs; create windows now
  std::function<void()> quit_requested;   // the Quit menu item
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs the loop on the calling (main) thread until quit(); returns the exit code.
  virtual int run(LoopCallbacks callbacks) = 0;
  virtual void quit(int exit_code) = 0;
  // Queues `task` to run on the main thread. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Queues `task` to run on the main thread once `delay` has passed. Callable from any thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  virtual Result<std::unique_ptr<Window>> create_window(WindowOptions window, WebViewOptions web_view,
                                                        WindowCallbacks callbacks) = 0;
  virtual void set_menu(Menu menu) = 0;
  // The application's name as the system reports it (may be empty).
  virtual std::string application_name() const = 0;
};

// The one platform choice: defined by the backend linked into the executable.
Result<std::unique_ptr<EventLoop>> create_event_loop();

}  // namespace qb::platform
