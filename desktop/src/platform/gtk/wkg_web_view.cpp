/*
 * Wraps one WebKitWebView with its own content manager, settings and per-scheme handlers. create
 * builds it on a context from WebContexts and injects the relay and page scripts. It also links
 * the widget back to the wrapper through object data, so scheme requests can find it. Page
 * messages arrive through the relay's "ipc" handler as a ScriptMessage, and navigations are put to
 * the navigation callback. committed_url_ follows commits plus same-origin URI changes; the
 * destructor undoes the links before the view goes.
 */
#include "platform/gtk/wkg_web_view.hpp"

#include <string_view>

#include "platform/gtk/wkg_compat.hpp"
#include "support/text.hpp"

namespace qb::embedded {
// Script sources embedded in the program and injected by create.
extern const std::string_view platform_message_port_js;
extern const std::string_view platform_message_relay_js;
}  // namespace qb::embedded

namespace qb::platform::gtk {
namespace {

constexpr const char* kOwnerKey = "quillbeam-web-view";

// Copied for its NUL terminator; a non-null world puts the script in that named world and null
// puts it in the page's own, and every frame gets it at document start.
void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Reads a string member of a relay message; false when it is missing or not a string.
bool string_member(JSCValue* object, const char* name, std::string& out) {
  auto member = g_object_ptr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return false;
  // Read as bytes with their length, so embedded NUL characters survive.
  GBytes* bytes = jsc_value_to_string_as_bytes(member.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  return true;
}

// "scheme://authority" of a hierarchical URL, or empty.
std::string origin_prefix(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", colon + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

Result<std::unique_ptr<WkgWebView>> WkgWebView::create(WebContexts& contexts, const WebViewOptions& options,
                                                       const WindowCallbacks* callbacks) {
  auto context = contexts.context_for(options.data_directory, options.incognito);
  if (!context) return fail(context.error());
  std::unique_ptr<WkgWebView> self(new WkgWebView());
  self->callbacks_ = callbacks;
  self->contexts_ = &contexts;
  // Only an incognito context is remembered, so the destructor releases only ephemeral ones.
  if (options.incognito) self->ephemeral_context_ = *context;
  for (const auto& [host, pem_file] : options.trusted_certificates) {
    g_error error;
    // Each host trusts the certificate read from its PEM file; one unreadable file fails the whole
    // creation, destroying self.
    auto certificate = g_object_ptr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem_file.c_str(), error.out()));
    if (!certificate) return fail("cannot read the certificate " + pem_file + ": " + (error ? error.get()->message : "unknown error"));
    webkit_web_context_allow_tls_certificate_for_host(*context, certificate.get(), host.c_str());
  }
  for (const auto& [scheme, handler] : options.schemes) {
    if (auto registered = contexts.register_scheme(*context, scheme); !registered) return fail(registered.error());
    // Stored under the lower-cased name, which is how scheme_handler looks it up.
    self->schemes_[ascii_lower(scheme)] = std::make_shared<const SchemeHandler>(handler);
  }

  self->content_ = g_object_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* content = self->content_.get();
  // The relay runs in its own world so that it alone holds the native handler; page scripts
  // cannot see or replace it. It is added first so that it listens before any page code.
  add_script(content, embedded::platform_message_relay_js, kRelayWorld);
  // The port script runs in the page's world after the relay, then the caller's user scripts in
  // their given order.
  add_script(content, embedded::platform_message_port_js, nullptr);
  for (const auto& script : options.user_scripts) add_script(content, script, nullptr);
  self->signals_.push_back(
      connect_signal(content, "script-message-received::ipc", &WkgWebView::on_script_message, self.get()));
  // The handler exists only in the relay world, so only the relay's posts reach on_script_message.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", kRelayWorld))
    return fail("failed to register the script-message handler \"ipc\"");

  auto settings = g_object_ptr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.devtools);
  // Page scripts get no clipboard access; developer extras follow options.devtools.
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  if (options.user_agent) webkit_settings_set_user_agent(settings.get(), options.user_agent->c_str());

  self->view_ = g_object_ptr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager", content, "settings",
                   settings.get(), nullptr)));
  if (!self->view_) return fail("failed to create the web view");
  auto* view = self->view_.get();
  // Lets from_widget map the widget back to this wrapper, which on_scheme_request relies on.
  g_object_set_data(G_OBJECT(view), kOwnerKey, self.get());
  if (options.transparent) {
    // All-zero RGBA: no background colour is painted behind the page.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  self->signals_.push_back(connect_signal(view, "decide-policy", &WkgWebView::on_decide_policy, self.get()));
  self->signals_.push_back(connect_signal(view, "load-changed", &WkgWebView::on_load_changed, self.get()));
  self->signals_.push_back(connect_signal(view, "notify::uri", &WkgWebView::on_uri_changed, self.get()));
  return self;
}

WkgWebView::~WkgWebView() {
  // Signals go first so no handler reaches a wrapper being torn down; clearing the owner data
  // makes later scheme requests find no view and get 404.
  signals_.clear();
  if (view_) g_object_set_data(G_OBJECT(view_.get()), kOwnerKey, nullptr);
  if (content_) webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), "ipc", kRelayWorld);
  // The view is released before its ephemeral context entry is dropped.
  view_.reset();
  if (ephemeral_context_) contexts_->release_ephemeral(ephemeral_context_);
}

WkgWebView* WkgWebView::from_widget(WebKitWebView* widget) {
  if (!widget) return nullptr;
  return static_cast<WkgWebView*>(g_object_get_data(G_OBJECT(widget), kOwnerKey));
}

std::shared_ptr<const SchemeHandler> WkgWebView::scheme_handler(const char* scheme) const {
  if (!scheme) return nullptr;
  auto found = schemes_.find(ascii_lower(scheme));
  return found == schemes_.end() ? nullptr : found->second;
}

void WkgWebView::load(const std::string& url) { webkit_web_view_load_uri(view_.get(), url.c_str()); }

void WkgWebView::evaluate_script(const std::string& script) {
  // No result or error is collected; the length is passed, so the script needs no terminator.
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WkgWebView::evaluate_script_then(const std::string& script, std::function<void()> done) {
  // The callback moves to the heap and belongs to the completion callback, which frees it after
  // use.
  auto* pending = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        g_error error;
        auto value = g_object_ptr<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        // done runs whether the script succeeded or failed; the value itself is only released.
        if (*done) (*done)();
      },
      pending);
}

void WkgWebView::run_async_function(const std::string& body, std::function<void(Result<std::string>)> done) {
  auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_.get(), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        g_error error;
        auto value = g_object_ptr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        // Failure is the default, carrying the engine's message when there is one.
        Result<std::string> outcome = fail(error ? error.get()->message : "the script failed");
        if (value) {
          // Example: resolving to 42 gives "42", to "hi" gives "\"hi\"", and to undefined gives
          // "null".
          g_string json(jsc_value_to_json(value.get(), 0));
          outcome = std::string(json ? json.get() : "null");  // undefined has no JSON form
        }
        if (*done) (*done)(std::move(outcome));
      },
      pending);
}

void WkgWebView::execute_editing_command(const char* command) {
  webkit_web_view_execute_editing_command(view_.get(), command);
}

void WkgWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, WkgWebView* self) {
  JSCValue* value = compat::script_message_value(result);
  // A message needs string text, string url and boolean main; anything else is dropped without a
  // callback.
  if (!value || !jsc_value_is_object(value)) return;
  ScriptMessage message;
  std::string main;
  if (!string_member(value, "text", message.text) || !string_member(value, "url", message.frame_url)) return;
  auto main_member = g_object_ptr<JSCValue>::adopt(jsc_value_object_get_property(value, "main"));
  if (!main_member || !jsc_value_is_boolean(main_member.get())) return;
  message.main_frame = jsc_value_to_boolean(main_member.get());
  if (self->callbacks_ && self->callbacks_->script_message) self->callbacks_->script_message(std::move(message));
}

gboolean WkgWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      WkgWebView* self) {
  // Only navigation and new-window decisions are put to the callback; others keep the engine's
  // default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  if (!self->callbacks_ || !self->callbacks_->navigation) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  // A missing URI reaches the callback as an empty string.
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self->callbacks_->navigation(uri ? uri : "")) return FALSE;  // the engine's default: proceed
  webkit_policy_decision_ignore(decision);
  // A refused navigation is ignored, and TRUE marks the decision handled.
  return TRUE;
}

void WkgWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WkgWebView* self) {
  // Only the commit counts: committed_url_ is taken from the view and passed to page_committed.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->committed_url_ = uri ? uri : "";
  if (self->callbacks_ && self->callbacks_->page_committed) self->callbacks_->page_committed(self->committed_url_);
}

void WkgWebView::on_uri_changed(WebKitWebView* view, GParamSpec*, WkgWebView* self) {
  // The URI also changes when a navigation is only requested or started; only a same-origin
  // change (history.pushState, a fragment, or a same-origin load about to commit) is taken
  // before the commit, so the old document is never credited with another origin.
  const char* uri = webkit_web_view_get_uri(view);
  // Nothing is taken before the first commit.
  if (!uri || self->committed_url_.empty()) return;
  auto origin = origin_prefix(uri);
  if (!origin.empty() && origin == origin_prefix(self->committed_url_)) self->committed_url_ = uri;
}

}  // namespace qb::platform::gtk
