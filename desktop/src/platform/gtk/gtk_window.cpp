/*
 * Implements a native GTK 3 window around a WebKitGTK view. build creates the toplevel, stacks an
 * optional menu bar above the web area in a vertical box, adds an optional header bar, applies the
 * window options, and connects signals that report resize, move, focus, scale and theme changes as
 * WindowEvents in physical pixels. Each window registers itself in the shared LoopState and
 * deregisters either when GTK destroys the widget, in handle_destroy, or when the object is
 * deleted. Deferred work such as close requests and menu dispatch holds a weak pointer to token_,
 * which the destructor nulls, so callbacks that outlive the object do nothing.
 */
#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>

#include "platform/gtk/gtk_main_thread.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/wkg_compat.hpp"

namespace qb::platform::gtk {
namespace {

// Title-bar modes on GTK 3 (there is no title bar "transparency" switch as on other desktops):
// - Visible: the window manager's own title bar and frame.
// - Transparent: a client-side GtkHeaderBar (title, close/minimize/maximize buttons) whose
//   background is transparent, so the window background shows through; the web view starts
//   below it and is never covered.
// - Overlay: the same transparent header bar laid over the top of the web view, which then fills
//   the whole window; dragging the bar moves the window.
// With decorations off, no title bar of any kind is drawn. A hidden title keeps the window's
// title for the taskbar and shows an empty header bar.
constexpr const char* kTitleBarCss =
    "headerbar.quillbeam-transparent { background: transparent; background-image: none;"
    " box-shadow: none; border-color: transparent; }";

// The CSS is installed once per process on the default screen and then serves every later window.
void install_title_bar_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto provider = g_object_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
  // A null GError means a load failure is ignored.
  gtk_css_provider_load_from_data(provider.get(), kTitleBarCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Theme current_theme() { return compat::prefers_dark() ? Theme::Dark : Theme::Light; }

// Logical to physical pixels, truncated and floored at 0: 101 logical pixels at scale 1.5 give
// 151, and a negative value gives 0.
std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0.0, std::trunc(logical * scale)));
}

Result<g_object_ptr<GdkPixbuf>> icon_pixbuf(const Icon& icon) {
  // Sides are limited to 1..4096 before the byte count is computed, which keeps width*height*4 and
  // the int casts below small.
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096)
    return fail("invalid icon size " + std::to_string(icon.width) + "x" + std::to_string(icon.height));
  // Tightly packed RGBA, four bytes per pixel: a 16x16 icon needs exactly 1024 bytes.
  auto expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.rgba.size() != expected)
    return fail("icon has " + std::to_string(icon.rgba.size()) + " bytes, expected " + std::to_string(expected) +
                " for " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " RGBA");
  // The pixels are copied into GBytes; the pixbuf holds its own reference to them, so ours is
  // released right after.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  if (!pixbuf) return fail("failed to create the window icon");
  return pixbuf;
}

void on_header_pressed(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y, GtkWidget* window) {
  auto* bar = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  // A double press toggles maximize instead of starting a move.
  if (presses == 2) {
    if (gtk_window_is_maximized(GTK_WINDOW(window)))
      gtk_window_unmaximize(GTK_WINDOW(window));
    else
      gtk_window_maximize(GTK_WINDOW(window));
    return;
  }
  // begin_move_drag expects root coordinates, so the press point is converted from the bar's
  // GdkWindow.
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(gtk_widget_get_window(bar), static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, root_x, root_y, GDK_CURRENT_TIME);
}

}  // namespace

// token_ is a shared cell pointing at this object; deferred work keeps weak pointers to it and the
// destructor nulls it.
GtkWindowImpl::GtkWindowImpl(std::shared_ptr<LoopState> loop, WindowCallbacks callbacks)
    : loop_(std::move(loop)), callbacks_(std::move(callbacks)), token_(std::make_shared<GtkWindowImpl*>(this)) {}

Result<std::unique_ptr<GtkWindowImpl>> GtkWindowImpl::create(std::shared_ptr<LoopState> loop,
                                                             const WindowOptions& window,
                                                             const WebViewOptions& web_view,
                                                             WindowCallbacks callbacks) {
  // If build fails, self is deleted here and the destructor tears down whatever build already
  // created.
  std::unique_ptr<GtkWindowImpl> self(new GtkWindowImpl(std::move(loop), std::move(callbacks)));
  if (auto built = self->build(window, web_view); !built) return fail(built.error());
  return self;
}

Result<void> GtkWindowImpl::build(const WindowOptions& options, const WebViewOptions& web_options) {
  // The icon is converted first, so an invalid icon fails before any widget is created.
  std::optional<g_object_ptr<GdkPixbuf>> icon;
  if (options.icon) {
    auto pixbuf = icon_pixbuf(*options.icon);
    if (!pixbuf) return fail(pixbuf.error());
    icon = std::move(*pixbuf);
  }
  // GTK 3 has one dark preference per application; the engine follows it (prefers-color-scheme).
  if (options.theme) compat::set_prefer_dark(*options.theme == Theme::Dark);

  auto view = WkgWebView::create(loop_->contexts, web_options, &callbacks_);
  if (!view) return fail(view.error());
  web_view_ = std::move(*view);

  window_ = g_object_ptr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* window = GTK_WINDOW(window_.get());
  // From here on alive_ marks a live toplevel and the window appears in the loop's list, both
  // undone by handle_destroy or the destructor.
  alive_ = true;
  loop_->windows.push_back(this);
  accelerators_ = g_object_ptr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accelerators_.get());

  gtk_window_set_title(window, options.title.c_str());
  if (icon) gtk_window_set_icon(window, icon->get());
  if (options.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get())))
      gtk_widget_set_visual(window_.get(), visual);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
  }

  // content_ holds the menu bar at the start and the web area at the end; packing the web area at
  // the end keeps it below a menu bar that rebuild_menu adds later.
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* web_area = web_view_->widget();
  // Overlay mode wraps the view in a GtkOverlay so the header bar can float over it; without
  // decorations there is no bar, so the plain view is used.
  if (options.title_bar == TitleBar::Overlay && options.decorations) {
    web_area = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(web_area), web_view_->widget());
  }
  gtk_box_pack_end(GTK_BOX(content_), web_area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), content_);
  build_title_bar(options, web_area);
  rebuild_menu();

  // The menu bar sits inside the window on this desktop, not at the top of the screen: add its
  // height so the page still gets the configured inner size.
  int menu_height = 0;
  // For example an 800x600 window with a 28-pixel menu bar gets a default size of 800x628.
  if (menu_bar_) gtk_widget_get_preferred_height(menu_bar_, nullptr, &menu_height);
  gtk_window_set_default_size(window, static_cast<int>(options.width),
                              static_cast<int>(options.height) + menu_height);
  // The minimum applies to content_, which includes the menu bar but not a header bar set as the
  // window's title bar.
  if (options.min_size)
    gtk_widget_set_size_request(content_, static_cast<int>(options.min_size->first),
                                static_cast<int>(options.min_size->second));
  if (options.max_size) {
    // Only the maximum is hinted; the zeroed other fields are ignored because the mask names
    // GDK_HINT_MAX_SIZE alone.
    GdkGeometry hints{};
    hints.max_width = static_cast<int>(options.max_size->first);
    hints.max_height = static_cast<int>(options.max_size->second);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  if (!options.resizable) {
    // A window that cannot be resized takes its natural size, so the size is requested instead.
    gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_size_request(content_, static_cast<int>(options.width), static_cast<int>(options.height));
  }
  if (options.position)
    gtk_window_move(window, static_cast<int>(options.position->first), static_cast<int>(options.position->second));
  if (!options.decorations) gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, options.always_on_top);
  if (options.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  // skip_taskbar hides the window from pagers as well.
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_focus_on_map(window, options.focus);
  // content_protected, shadow and accept_first_mouse have no GTK 3 / X11 counterpart: X11 has no
  // capture exclusion, the shadow of a client-side frame is the theme's, and a click always
  // reaches an unfocused window.
  if (options.maximized) gtk_window_maximize(window);
  if (options.fullscreen) gtk_window_fullscreen(window);

  // The callbacks capture this; file_drop_ is reset in both handle_destroy and the destructor
  // before the rest of the teardown.
  if (web_options.file_drop) {
    file_drop_ = std::make_unique<FileDropTarget>(
        web_view_->widget(), [this](const WindowEvent& event) { emit(event); }, [this] { return scale_factor(); });
  }
  connect_events();
  // Seeds last_theme_ so a settings notification emits ThemeChanged only on a real change.
  last_theme_ = current_theme();
  web_view_->load(web_options.url);
  // Only the contents are shown here; the toplevel is shown just when options.visible asks for it.
  gtk_widget_show_all(content_);
  if (options.visible) gtk_widget_show(window_.get());
  // Keyboard input goes to the page from the start instead of to the menu bar or header bar.
  gtk_widget_grab_focus(web_view_->widget());
  return ok();
}

void GtkWindowImpl::build_title_bar(const WindowOptions& options, GtkWidget* web_area) {
  if (!options.decorations) return;
  auto* window = GTK_WINDOW(window_.get());
  // A header bar is used for Transparent and Overlay, and also for a Visible bar with a hidden
  // title, which shows an empty custom title.
  bool header = options.title_bar != TitleBar::Visible || options.hidden_title;
  if (!header) return;
  install_title_bar_style();
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  if (options.hidden_title)
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
  else
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), options.title.c_str());
  if (options.title_bar != TitleBar::Visible)
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "quillbeam-transparent");
  if (options.title_bar == TitleBar::Overlay) {
    // An empty title bar keeps the window manager's frame away; the real bar floats over the page.
    GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(none, 0, 0);
    gtk_window_set_titlebar(window, none);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    // The bar is aligned to the top of the overlay and floats over the page, which fills the whole
    // window.
    gtk_overlay_add_overlay(GTK_OVERLAY(web_area), bar);
    GtkGesture* drag = gtk_gesture_multi_press_new(bar);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    // Presses on the floating bar start a window move, or toggle maximize on a double press.
    g_signal_connect(drag, "pressed", G_CALLBACK(on_header_pressed), window);
    // The gesture lives as long as the bar.
    g_object_set_data_full(G_OBJECT(bar), "quillbeam-drag", drag, g_object_unref);
  } else {
    // As the window's title bar the header bar sits above content_, so the page starts below it.
    gtk_window_set_titlebar(window, bar);
    gtk_widget_show_all(bar);
  }
}

void GtkWindowImpl::connect_events() {
  auto* window = window_.get();
  // The handlers receive the raw this pointer; signals_ is cleared in handle_destroy and in the
  // destructor before the rest is released.
  signals_.push_back(connect_signal(window, "delete-event", &GtkWindowImpl::on_delete, this));
  signals_.push_back(connect_signal(window, "destroy", &GtkWindowImpl::on_destroy, this));
  signals_.push_back(connect_signal(content_, "size-allocate", &GtkWindowImpl::on_content_allocate, this));
  signals_.push_back(connect_signal(window, "configure-event", &GtkWindowImpl::on_configure, this));
  signals_.push_back(connect_signal(window, "focus-in-event", &GtkWindowImpl::on_focus_in, this));
  signals_.push_back(connect_signal(window, "focus-out-event", &GtkWindowImpl::on_focus_out, this));
  signals_.push_back(connect_signal(window, "window-state-event", &GtkWindowImpl::on_window_state, this));
  // Scale changes arrive as a property notification on the window.
  signals_.push_back(connect_signal(window, "notify::scale-factor", &GtkWindowImpl::on_scale_factor, this));
  // Both the dark preference and the theme name are watched; on_theme_setting recomputes the theme
  // and emits only when it differs.
  if (auto* settings = gtk_settings_get_default()) {
    signals_.push_back(
        connect_signal(settings, "notify::gtk-application-prefer-dark-theme", &GtkWindowImpl::on_theme_setting, this));
    signals_.push_back(connect_signal(settings, "notify::gtk-theme-name", &GtkWindowImpl::on_theme_setting, this));
  }
}

// Teardown for an object deleted while its widget may still exist: the token is nulled first so
// pending posts and menu callbacks do nothing, then handlers, drop target, list entry and view go,
// and alive_ is cleared before the widget is destroyed.
GtkWindowImpl::~GtkWindowImpl() {
  *token_ = nullptr;
  signals_.clear();
  file_drop_.reset();
  auto& windows = loop_->windows;
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  web_view_.reset();
  if (alive_) {
    alive_ = false;
    gtk_widget_destroy(window_.get());
  }
}

void GtkWindowImpl::emit(const WindowEvent& event) {
  if (callbacks_.event) callbacks_.event(event);
}

void GtkWindowImpl::evaluate_script(const std::string& script) {
  // Off the main thread the call is dropped; after destroy web_view_ is null and the script is
  // ignored.
  if (!require_main_thread("Window::evaluate_script")) return;
  if (web_view_) web_view_->evaluate_script(script);
}

void GtkWindowImpl::evaluate_script_then(const std::string& script, std::function<void()> done) {
  if (!require_main_thread("Window::evaluate_script_then")) return;
  // Without a view, done still runs, so a caller waiting on it is not left waiting.
  if (web_view_)
    web_view_->evaluate_script_then(script, std::move(done));
  else if (done)
    done();
}

void GtkWindowImpl::run_async_function(const std::string& body, std::function<void(Result<std::string>)> done) {
  if (!require_main_thread("Window::run_async_function")) return;
  // Without a view the callback gets an error result instead of never being called.
  if (web_view_)
    web_view_->run_async_function(body, std::move(done));
  else if (done)
    done(fail("the window is gone"));
}

// Empty once the web view has been released.
std::string GtkWindowImpl::current_url() const { return web_view_ ? web_view_->current_url() : std::string(); }

void GtkWindowImpl::request_close() {
  if (!require_main_thread("Window::request_close")) return;
  if (!alive_) return;
  // Like the close button: decided on a later turn of the loop, never inside the caller.
  std::weak_ptr<GtkWindowImpl*> token = token_;
  post_to_main([token] {
    auto alive = token.lock();
    // Nothing happens if the object was deleted, so the token is expired or null, or if its widget
    // is already destroyed.
    if (!alive || !*alive) return;
    GtkWindowImpl* self = *alive;
    // close_requested may refuse; only if it allows is the widget destroyed, which then reaches
    // handle_destroy through the destroy signal.
    if (self->alive_ && self->close_allowed()) gtk_widget_destroy(self->window_.get());
  });
}

// Without a close_requested callback every close is allowed.
bool GtkWindowImpl::close_allowed() { return callbacks_.close_requested ? callbacks_.close_requested() : true; }

double GtkWindowImpl::scale_factor() const {
  // GTK's integer scale factor as a double, or 1.0 once the window is gone.
  return alive_ ? static_cast<double>(gtk_widget_get_scale_factor(window_.get())) : 1.0;
}

Rect GtkWindowImpl::content_rect_physical() const {
  Rect rect;
  if (!alive_) return rect;
  double scale = scale_factor();
  GtkAllocation allocation{};
  gtk_widget_get_allocation(content_, &allocation);
  // Before a real allocation exists (unrealized, or a width of 1 or less) the default size is
  // reported instead, with the origin at 0,0.
  if (!gtk_widget_get_realized(content_) || allocation.width <= 1) {
    int width = 0, height = 0;
    gtk_window_get_default_size(native(), &width, &height);
    rect.width = physical(width, scale);
    rect.height = physical(height, scale);
    return rect;
  }
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(content_), &x, &y);
  // Screen origin of the content GdkWindow plus the allocation offset, scaled: origin (10, 20),
  // offset (0, 28) and scale 2 give (20, 96).
  rect.x = static_cast<std::int32_t>((x + allocation.x) * scale);
  rect.y = static_cast<std::int32_t>((y + allocation.y) * scale);
  rect.width = physical(allocation.width, scale);
  rect.height = physical(allocation.height, scale);
  return rect;
}

Rect GtkWindowImpl::monitor_rect_physical() const {
  Rect rect;
  auto* display = gdk_display_get_default();
  if (!display) return rect;
  GdkMonitor* monitor = nullptr;
  // Prefers the monitor holding the window, then the primary one, then the first; with no monitor
  // at all an empty rect is returned.
  if (alive_ && gtk_widget_get_realized(window_.get()))
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_.get()));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return rect;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // Uses the monitor's own scale factor, which can differ from the window's.
  double scale = gdk_monitor_get_scale_factor(monitor);
  rect.x = static_cast<std::int32_t>(geometry.x * scale);
  rect.y = static_cast<std::int32_t>(geometry.y * scale);
  rect.width = physical(geometry.width, scale);
  rect.height = physical(geometry.height, scale);
  return rect;
}

void GtkWindowImpl::set_outer_position_physical(std::int32_t x, std::int32_t y) {
  if (!require_main_thread("Window::set_outer_position_physical")) return;
  if (!alive_) return;
  double scale = scale_factor();
  // Physical to logical by dividing and truncating: (301, 100) at scale 2 moves the window to
  // (150, 50).
  gtk_window_move(native(), static_cast<int>(x / scale), static_cast<int>(y / scale));
}

// Replaces any existing bar with one built from loop_->menu; a missing menu or one without
// submenus leaves the window without a bar.
void GtkWindowImpl::rebuild_menu() {
  if (!alive_) return;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  if (!loop_->menu || loop_->menu->submenus.empty()) return;
  std::weak_ptr<GtkWindowImpl*> token = token_;
  // Activation goes through a weak token, so an item activated after this object is deleted does
  // nothing.
  menu_bar_ = build_menu_bar(*loop_->menu, accelerators_.get(), [token](MenuAction action) {
    if (auto alive = token.lock(); alive && *alive) (*alive)->on_menu_action(action);
  });
  // Packed at the start, the bar sits above the web area packed at the end.
  gtk_box_pack_start(GTK_BOX(content_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

void GtkWindowImpl::iconify() {
  if (alive_) gtk_window_iconify(native());
}

void GtkWindowImpl::on_menu_action(MenuAction action) {
  auto* window = native();
  switch (action) {
    case MenuAction::About:
      show_about();
      break;
    case MenuAction::Services:
    case MenuAction::HideOthers:  // no other applications to hide on this desktop
      break;
    case MenuAction::Hide: {
      auto windows = loop_->windows;  // iconify does not change the list, but stay safe
      for (auto* each : windows) each->iconify();
      break;
    }
    case MenuAction::Quit:
      // A quit_requested callback gets the decision; without one the loop ends with exit code 0,
      // provided gtk_main is running.
      if (loop_->callbacks.quit_requested) {
        loop_->callbacks.quit_requested();
      } else {
        loop_->exit_code = 0;
        if (gtk_main_level() > 0) gtk_main_quit();
      }
      break;
    case MenuAction::CloseWindow:
      request_close();
      break;
    case MenuAction::Undo:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuAction::Redo:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::Cut:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::Copy:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::Paste:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::SelectAll:
      web_view_->execute_editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuAction::ToggleFullScreen:
      // fullscreen_ and maximized_ come from window-state events, so the toggle follows the actual
      // state, including changes made by the window manager.
      if (fullscreen_)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case MenuAction::Minimize:
      gtk_window_iconify(window);
      break;
    case MenuAction::Zoom:
      if (maximized_)
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
  }
}

void GtkWindowImpl::show_about() {
  // Without a menu record there is no about data to show.
  if (!loop_->menu) return;
  const auto& about = loop_->menu->about;
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* info = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(info, about.name.c_str());
  gtk_about_dialog_set_version(info, about.version.c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(info, about.copyright->c_str());
  if (about.author) {
    // GTK expects a NULL-terminated array of author names.
    const gchar* authors[] = {about.author->c_str(), nullptr};
    gtk_about_dialog_set_authors(info, authors);
  }
  // The logo is the window's icon; without one GTK would show its "image missing" picture.
  if (auto* icon = gtk_window_get_icon(native()))
    gtk_about_dialog_set_logo(info, icon);
  else
    gtk_about_dialog_set_logo_icon_name(info, "application-x-executable");
  // The dialog stays above its window, is destroyed with it, and is also destroyed on any
  // response, including close.
  gtk_window_set_transient_for(GTK_WINDOW(dialog), native());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, GtkWindowImpl* self) {
  // FALSE lets GTK destroy the window; TRUE keeps it.
  return self->close_allowed() ? FALSE : TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, GtkWindowImpl* self) { self->handle_destroy(); }

// Runs once, from the destroy signal: marks the window dead, drops handlers and the drop target,
// deregisters, releases the view and forgets the menu bar, then tells the owner.
void GtkWindowImpl::handle_destroy() {
  if (!alive_) return;
  alive_ = false;
  signals_.clear();
  file_drop_.reset();
  auto& windows = loop_->windows;
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  web_view_.reset();
  menu_bar_ = nullptr;
  // The owner may delete this object from the callback: nothing touches `this` afterwards.
  auto destroyed = callbacks_.destroyed;
  // The callback is copied into a local first, since deleting this object from inside it would
  // also destroy callbacks_.
  if (destroyed) destroyed();
}

void GtkWindowImpl::on_content_allocate(GtkWidget*, GdkRectangle* allocation, GtkWindowImpl* self) {
  double scale = self->scale_factor();
  std::pair size{physical(allocation->width, scale), physical(allocation->height, scale)};
  // Allocations repeat often with the same size, so Resized is emitted only when the physical size
  // changes.
  if (self->last_size_ == size) return;
  self->last_size_ = size;
  self->emit(window_event::Resized{size.first, size.second});
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, GtkWindowImpl* self) {
  int x = 0, y = 0;
  // The position is read from the window, not from the event, then scaled: (100, 50) at scale 2 is
  // reported as (200, 100).
  gtk_window_get_position(self->native(), &x, &y);
  double scale = self->scale_factor();
  std::pair position{static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
  if (self->last_position_ != position) {
    self->last_position_ = position;
    self->emit(window_event::Moved{position.first, position.second});
  }
  // FALSE lets GTK's default handling of the event continue, as in the focus handlers below.
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEventFocus*, GtkWindowImpl* self) {
  self->emit(window_event::Focused{true});
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEventFocus*, GtkWindowImpl* self) {
  self->emit(window_event::Focused{false});
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, GtkWindowImpl* self) {
  // Both flags are recomputed from the whole new state on each event, not only from the bits that
  // changed.
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void GtkWindowImpl::on_scale_factor(GtkWidget*, GParamSpec*, GtkWindowImpl* self) {
  double scale = self->scale_factor();
  // The content rect is recomputed at the new scale, so the event carries a matching physical
  // size.
  auto rect = self->content_rect_physical();
  self->emit(window_event::ScaleFactorChanged{scale, rect.width, rect.height});
}

void GtkWindowImpl::on_theme_setting(GtkSettings*, GParamSpec*, GtkWindowImpl* self) {
  auto theme = current_theme();
  if (self->last_theme_ == theme) return;
  self->last_theme_ = theme;
  self->emit(window_event::ThemeChanged{theme});
}

}  // namespace qb::platform::gtk
