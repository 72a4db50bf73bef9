#pragma once
// The WebKitWebView of one window: settings, injected scripts, the "ipc" message port with
// unforgeable frame information, per-view scheme handlers and the navigation policy.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/g_object_ptr.hpp"
#include "platform/gtk/wkg_web_contexts.hpp"
#include "platform/platform.hpp"

namespace qb::platform::gtk {

class WkgWebView {
 public:
  // `callbacks` must outlive the web view; script messages and navigations are reported to it.
  static Result<std::unique_ptr<WkgWebView>> create(WebContexts& contexts, const WebViewOptions& options,
                                                    const WindowCallbacks* callbacks);
  ~WkgWebView();
  WkgWebView(const WkgWebView&) = delete;
  WkgWebView& operator=(const WkgWebView&) = delete;

  // The WkgWebView that owns `widget`, or null.
  static WkgWebView* from_widget(WebKitWebView* widget);

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  // The handler this web view registered for `scheme`, or null.
  std::shared_ptr<const SchemeHandler> scheme_handler(const char* scheme) const;

  void load(const std::string& url);
  void evaluate_script(const std::string& script);
  // `done` runs on the main thread once the engine has run the script or failed to.
  void evaluate_script_then(const std::string& script, std::function<void()> done);
  // Runs `body` as an async function in the main frame; `done` gets its value as JSON text.
  void run_async_function(const std::string& body, std::function<void(Result<std::string>)> done);
  std::string current_url() const { return committed_url_; }
  void execute_editing_command(const char* command);

 private:
  WkgWebView() = default;

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, WkgWebView* self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   WkgWebView* self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WkgWebView* self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, WkgWebView* self);

  const WindowCallbacks* callbacks_ = nullptr;
  WebContexts* contexts_ = nullptr;
  WebKitWebContext* ephemeral_context_ = nullptr;  // released from contexts_ with this view
  g_object_ptr<WebKitUserContentManager> content_;
  g_object_ptr<WebKitWebView> view_;
  std::map<std::string, std::shared_ptr<const SchemeHandler>> schemes_;
  // The URL of the committed top-level document. webkit_web_view_get_uri() already reports the
  // target of a navigation that has only started, while the old document still runs.
  std::string committed_url_;
  std::vector<SignalConnection> signals_;
};

// Name of the isolated script world that owns the native message handler.
inline constexpr const char* kRelayWorld = "quillbeam-ipc-relay";

}  // namespace qb::platform::gtk
