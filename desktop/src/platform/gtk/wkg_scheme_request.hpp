#pragma once
// One custom-scheme request: read it (method, URI, headers, the whole body), hand it to the
// web view's handler, and finish it exactly once with the handler's answer.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/platform.hpp"

namespace qb::platform::gtk {

// Reads `request` (the body asynchronously) and then calls `handler` on the main thread.
// The responder given to the handler may be called from any thread; the request is finished on
// the main thread. A responder that is dropped unanswered finishes the request with status 500.
void serve_scheme_request(WebKitURISchemeRequest* request, std::shared_ptr<const SchemeHandler> handler);

// Finishes `request` with "404" when no handler of its web view serves the scheme.
void refuse_scheme_request(WebKitURISchemeRequest* request);

}  // namespace qb::platform::gtk
