/*
 * Carries a custom-scheme request from WebKit to its handler and back. serve_scheme_request copies
 * the method, URI and headers into a PendingRead. When there is a body, on_body_chunk reads it
 * piece by piece, owning the PendingRead between reads. dispatch then wraps the request in a
 * shared ResponderState and gives the handler a responder that captures it. The first answer
 * finishes the request on the main thread; dropping the last copy unanswered sends 500.
 */
#include "platform/gtk/wkg_scheme_request.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/gtk/g_object_ptr.hpp"
#include "platform/gtk/gtk_main_thread.hpp"

namespace qb::platform::gtk {
namespace {

// Upper bound for one asynchronous read: a 150 KiB body takes at least three reads, plus an empty
// one that marks the end.
constexpr gsize kBodyChunk = 64 * 1024;

// Accepts HTTP token characters: printable ASCII without space or the separators below, so
// "X-Request-Id" passes and "Content Type" fails on its space.
bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
}

// A header is kept only with a non-empty token name and a value free of CR, LF and NUL, so no
// value can end its line and start another header.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Main thread only. Finishes the request with `response`.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  int status = response.status;
  // Example: 101 and 700 both become 500; 204 and 404 pass unchanged.
  if (status < 200 || status > 599) status = 500;  // 1xx is no final answer; anything else is nonsense
  // The stream takes the body over instead of copying it: bodies can be megabytes.
  const auto size = response.body.size();
  // The string moves to the heap and is deleted by the GBytes free function once nothing holds the
  // bytes any more.
  auto* body = new std::string(std::move(response.body));
  auto* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                           [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  auto stream = g_object_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto answer = g_object_ptr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(status), nullptr);
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (!valid_header(name, value)) continue;  // a handler fault; never hand it to the network layer
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Matched case-insensitively and also set as the response's content type; a later Content-Type
    // header overrides an earlier one.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Shared by every copy of one responder. The first answer wins; if none comes, the destructor
// answers 500 so the page's request never hangs.
class ResponderState {
 public:
  explicit ResponderState(g_object_ptr<WebKitURISchemeRequest> request) : request_(std::move(request)) {}
  ResponderState(const ResponderState&) = delete;
  ResponderState& operator=(const ResponderState&) = delete;

  ~ResponderState() {
    // The exchange marks the state answered, so only one path ever delivers.
    if (!answered_.exchange(true)) {
      deliver(SchemeResponse{500, {{"Content-Type", "text/plain"}}, "the request was dropped unanswered"});
    } else if (request_) {
      release_on_main();
    }
  }

  void answer(SchemeResponse response) {
    // Whichever thread calls first flips answered_ and delivers; any later call from any copy only
    // logs a warning.
    if (answered_.exchange(true)) {
      g_warning("a custom-scheme request was answered twice; the second answer is ignored");
      return;
    }
    deliver(std::move(response));
  }

 private:
  void deliver(SchemeResponse response) {
    // The raw pointer carries the request's reference into the task, which unrefs it after
    // finishing; request_ is left empty.
    auto* request = request_.release();
    auto task = [request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    };
    if (on_main_thread())
      task();
    else
      post_to_main(std::move(task));
  }

  // WebKit objects are released on the main thread only.
  void release_on_main() {
    auto* request = request_.release();
    if (on_main_thread())
      g_object_unref(request);
    else
      post_to_main([request] { g_object_unref(request); });
  }

  g_object_ptr<WebKitURISchemeRequest> request_;
  std::atomic<bool> answered_{false};
};

struct PendingRead {
  g_object_ptr<WebKitURISchemeRequest> request;
  g_object_ptr<GInputStream> body_stream;
  std::shared_ptr<const SchemeHandler> handler;
  SchemeRequest read;
};

void dispatch(std::unique_ptr<PendingRead> pending) {
  // The local pointer and every responder copy share the state, so the 500 fallback fires only
  // once the handler has dropped all copies, possibly right after dispatch returns.
  auto state = std::make_shared<ResponderState>(std::move(pending->request));
  SchemeResponder responder = [state](SchemeResponse response) { state->answer(std::move(response)); };
  if (*pending->handler) {
    (*pending->handler)(std::move(pending->read), std::move(responder));
  }
  // An empty handler leaves the responder unanswered: the state answers 500 when dropped.
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  // Reclaims the ownership released before the read; any return frees the PendingRead and its
  // request reference.
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  g_error error;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
  // A read failure finishes the request with an I/O error, and the handler is never called.
  if (!chunk) {
    auto* gerror = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "reading the request body failed: %s",
                               error ? error.get()->message : "unknown error");
    webkit_uri_scheme_request_finish_error(pending->request.get(), gerror);
    g_error_free(gerror);
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk marks the end of the body, and the collected bytes go to the handler.
  if (size == 0) {
    g_bytes_unref(chunk);
    dispatch(std::move(pending));
    return;
  }
  pending->read.body.append(bytes, size);
  g_bytes_unref(chunk);
  auto* stream = pending->body_stream.get();
  // Ownership is released into the next read and reclaimed by this same callback.
  g_input_stream_read_bytes_async(stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, pending.release());
}

}  // namespace

void serve_scheme_request(WebKitURISchemeRequest* request, std::shared_ptr<const SchemeHandler> handler) {
  auto pending = std::make_unique<PendingRead>();
  pending->request = g_object_ptr<WebKitURISchemeRequest>::ref(request);
  pending->handler = std::move(handler);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  pending->read.method = method ? method : "GET";
  pending->read.uri = webkit_uri_scheme_request_get_uri(request);
  if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Every header pair is copied in order, repeated names included.
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) pending->read.headers.emplace_back(name, value);
  }
  pending->body_stream = g_object_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  // Without a body stream the body stays empty and the handler is called at once.
  if (!pending->body_stream) {
    dispatch(std::move(pending));
    return;
  }
  // The body is read asynchronously: its bytes may still be arriving from the web process.
  auto* stream = pending->body_stream.get();
  g_input_stream_read_bytes_async(stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, pending.release());
}

void refuse_scheme_request(WebKitURISchemeRequest* request) {
  auto state = std::make_shared<ResponderState>(g_object_ptr<WebKitURISchemeRequest>::ref(request));
  // Answered immediately, so the state's destructor finds nothing left to answer.
  state->answer(SchemeResponse{404, {{"Content-Type", "text/plain"}}, "not found"});
}

}  // namespace qb::platform::gtk
