/*
 * Keeps the WebKitWebContexts of one loop and registers custom schemes on them. context_for reuses
 * one persistent context per data directory and makes a new ephemeral one for each incognito call.
 * register_scheme validates a name, registers it once per context and routes requests to
 * on_scheme_request, which finds the requesting view's handler.
 */
#include "platform/gtk/wkg_web_contexts.hpp"

#include <array>

#include "platform/gtk/wkg_compat.hpp"
#include "platform/gtk/wkg_scheme_request.hpp"
#include "platform/gtk/wkg_web_view.hpp"
#include "support/text.hpp"

namespace qb::platform::gtk {
namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // The view is found through the owner data on its widget; a view that is gone or has no handler
  // for the scheme gets 404.
  auto* view = WkgWebView::from_widget(webkit_uri_scheme_request_get_web_view(request));
  auto handler = view ? view->scheme_handler(webkit_uri_scheme_request_get_scheme(request)) : nullptr;
  if (!handler) {
    refuse_scheme_request(request);
    return;
  }
  serve_scheme_request(request, std::move(handler));
}

}  // namespace

bool is_reserved_scheme(const std::string& scheme) {
  static constexpr std::array<std::string_view, 12> reserved = {
      "http", "https", "file", "data", "about", "blob", "javascript", "ws", "wss", "ftp", "resource", "webkit"};
  // Compared in lower case, so "HTTPS" and "Blob" count as reserved.
  auto lower = ascii_lower(scheme);
  for (auto name : reserved)
    if (lower == name) return true;
  return false;
}

bool is_valid_scheme_name(const std::string& scheme) {
  // A letter first, then letters, digits, '+', '-' or '.': "app+x" passes, "1app" and "my_app"
  // fail.
  if (scheme.empty() || !g_ascii_isalpha(scheme[0])) return false;
  for (char c : scheme)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

Result<WebKitWebContext*> WebContexts::context_for(const std::string& data_directory, bool incognito) {
  // Incognito views never share: each call makes and keeps a new ephemeral context.
  if (incognito) {
    auto entry = std::make_unique<Entry>();
    entry->context = g_object_ptr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    if (!entry->context) return fail("failed to create an ephemeral web context");
    auto* context = entry->context.get();
    ephemeral_.push_back(std::move(entry));
    return context;
  }
  // Keyed by the exact string, so "/data" and "/data/" get two contexts; the empty key holds the
  // default-location context.
  auto found = persistent_.find(data_directory);
  if (found != persistent_.end()) return found->second.context.get();
  Entry entry;
  if (data_directory.empty()) {
    entry.context = g_object_ptr<WebKitWebContext>::adopt(webkit_web_context_new());
  } else {
    // Example: "/home/u/app" keeps its caches in "/home/u/app/cache".
    std::string cache = data_directory + "/cache";
    auto manager = g_object_ptr<WebKitWebsiteDataManager>::adopt(
        compat::website_data_manager_in(data_directory.c_str(), cache.c_str()));
    entry.context =
        g_object_ptr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  if (!entry.context) return fail("failed to create a web context");
  auto* context = entry.context.get();
  persistent_.emplace(data_directory, std::move(entry));
  return context;
}

WebContexts::Entry* WebContexts::entry_of(WebKitWebContext* context) {
  for (auto& [key, entry] : persistent_)
    if (entry.context.get() == context) return &entry;
  for (auto& entry : ephemeral_)
    if (entry->context.get() == context) return entry.get();
  return nullptr;
}

void WebContexts::release_ephemeral(WebKitWebContext* context) {
  std::erase_if(ephemeral_, [context](const std::unique_ptr<Entry>& entry) { return entry->context.get() == context; });
}

Result<void> WebContexts::register_scheme(WebKitWebContext* context, const std::string& scheme) {
  if (!is_valid_scheme_name(scheme)) return fail("invalid scheme name `" + scheme + "`");
  if (is_reserved_scheme(scheme)) return fail("the scheme `" + scheme + "` is handled by the web engine");
  auto* entry = entry_of(context);
  if (!entry) return fail("unknown web context");
  auto name = ascii_lower(scheme);
  // The lower-cased name is the set key, so "App" after "app" succeeds without registering again.
  if (!entry->schemes.insert(name).second) return ok();
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  // Each registered scheme is marked secure and CORS-enabled on the context's security manager.
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  return ok();
}

}  // namespace qb::platform::gtk
