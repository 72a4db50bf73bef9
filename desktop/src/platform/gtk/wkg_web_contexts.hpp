#pragma once
// The engine contexts of one event loop. WebKitGTK registers custom schemes per WebKitWebContext
// (and only once each), while our handlers belong to single web views: each context registers a
// scheme once and dispatches every request to the web view it came from.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "platform/gtk/g_object_ptr.hpp"
#include "support/result.hpp"

namespace qb::platform::gtk {

class WebContexts {
 public:
  WebContexts() = default;
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // The context for website data under `data_directory` (persistent), or a fresh ephemeral one
  // for incognito web views. An empty directory means the engine's default location.
  Result<WebKitWebContext*> context_for(const std::string& data_directory, bool incognito);

  // Registers `scheme` on `context` unless it already is; requests are dispatched to the
  // handler of the requesting web view (see WkgWebView::scheme_handler).
  Result<void> register_scheme(WebKitWebContext* context, const std::string& scheme);

  // Drops an ephemeral context once its web view is gone (the view holds its own reference
  // while it lives); persistent contexts stay for the life of the loop.
  void release_ephemeral(WebKitWebContext* context);

 private:
  struct Entry {
    g_object_ptr<WebKitWebContext> context;
    std::set<std::string> schemes;
  };
  Entry* entry_of(WebKitWebContext* context);

  std::map<std::string, Entry> persistent_;
  std::vector<std::unique_ptr<Entry>> ephemeral_;
};

// Scheme names the engine handles itself; registering one of them would hijack it.
bool is_reserved_scheme(const std::string& scheme);
bool is_valid_scheme_name(const std::string& scheme);

}  // namespace qb::platform::gtk
