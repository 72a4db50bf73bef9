#pragma once
// A GtkWindow holding one web view, its optional menu bar and title bar.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/g_object_ptr.hpp"
#include "platform/gtk/gtk_file_drop.hpp"
#include "platform/gtk/gtk_loop_state.hpp"
#include "platform/gtk/wkg_web_view.hpp"
#include "platform/platform.hpp"

namespace qb::platform::gtk {

class GtkWindowImpl final : public Window {
 public:
  static Result<std::unique_ptr<GtkWindowImpl>> create(std::shared_ptr<LoopState> loop, const WindowOptions& window,
                                                       const WebViewOptions& web_view, WindowCallbacks callbacks);
  // Destroys the native window if it still exists, without calling back.
  ~GtkWindowImpl() override;
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  void evaluate_script(const std::string& script) override;
  void evaluate_script_then(const std::string& script, std::function<void()> done) override;
  void run_async_function(const std::string& body, std::function<void(Result<std::string>)> done) override;
  std::string current_url() const override;
  void request_close() override;
  double scale_factor() const override;
  Rect content_rect_physical() const override;
  Rect monitor_rect_physical() const override;
  void set_outer_position_physical(std::int32_t x, std::int32_t y) override;

  // Replaces the menu bar with one built from the loop's menu (or removes it).
  void rebuild_menu();
  void iconify();
  GtkWindow* native() const { return GTK_WINDOW(window_.get()); }

 private:
  explicit GtkWindowImpl(std::shared_ptr<LoopState> loop, WindowCallbacks callbacks);
  Result<void> build(const WindowOptions& window, const WebViewOptions& web_view);
  void build_title_bar(const WindowOptions& window, GtkWidget* web_area);
  void connect_events();
  void emit(const WindowEvent& event);
  // The user (or request_close) asked to close: close_requested decides.
  bool close_allowed();
  void handle_destroy();
  void on_menu_action(MenuAction action);
  void show_about();

  static gboolean on_delete(GtkWidget*, GdkEvent*, GtkWindowImpl* self);
  static void on_destroy(GtkWidget*, GtkWindowImpl* self);
  static void on_content_allocate(GtkWidget*, GdkRectangle* allocation, GtkWindowImpl* self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, GtkWindowImpl* self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, GtkWindowImpl* self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, GtkWindowImpl* self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, GtkWindowImpl* self);
  static void on_scale_factor(GtkWidget*, GParamSpec*, GtkWindowImpl* self);
  static void on_theme_setting(GtkSettings*, GParamSpec*, GtkWindowImpl* self);

  std::shared_ptr<LoopState> loop_;
  WindowCallbacks callbacks_;
  // Cleared on destruction; closures posted to the main loop check it before touching `this`.
  std::shared_ptr<GtkWindowImpl*> token_;
  g_object_ptr<GtkWidget> window_;
  GtkWidget* content_ = nullptr;   // everything below the title bar: the inner area
  GtkWidget* menu_bar_ = nullptr;  // owned by content_
  g_object_ptr<GtkAccelGroup> accelerators_;
  std::unique_ptr<WkgWebView> web_view_;
  std::unique_ptr<FileDropTarget> file_drop_;
  std::vector<SignalConnection> signals_;
  bool alive_ = false;
  bool fullscreen_ = false, maximized_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_size_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_position_;
  std::optional<Theme> last_theme_;
};

}  // namespace qb::platform::gtk
