/*
 * Converts bridge calls between their wire forms and CommandRequest or CommandResponse values. A
 * call arrives in one of two forms. The first is a JSON envelope text, checked field by field. The
 * second is an ipc scheme request: ipc_preflight_or_refusal must run first, then parse_ipc_post
 * reads the command from the path, the two callback ids from headers and the body by content type.
 * Answers leave either as a script that calls the page's answer function with [id, value] or as an
 * HTTP response, and every scheme response built here carries the wildcard CORS origin header.
 */
#include "bridge/transports.hpp"

#include "bridge/api/decode.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace qb {
namespace {

// JSON texts longer than this many bytes are candidates for the JSON.parse wrapping in
// value_script; shorter ones are always written as plain literals.
constexpr std::size_t kJsonParseThreshold = 10240;
constexpr std::size_t kMaxJsonParseExpression = 1073741821;

// The HTTP token character set: ASCII letters, digits and the listed punctuation; space, ':' and
// bytes of 0x80 or above are rejected.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// Allows any byte except DEL and control bytes other than tab, so an empty value passes and bytes
// of 0x80 or above are accepted.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c == 0x7f || (c < 0x20 && c != '\t')) return false;
  return true;
}

template <class T>
Result<T> envelope_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  return decode_json<T>(*it);
}

void add_cors(platform::SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

// Each byte becomes an unsigned number, e.g. "\x01\xff" gives "[1,255]" and an empty input gives
// "[]".
std::string byte_array_json(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// The value as script text: plain JSON, or JSON.parse('...') for large objects and arrays,
// which engines parse faster than the equivalent literal.
std::string value_script(const std::string& json) {
  if (json.size() > kJsonParseThreshold && (json.front() == '{' || json.front() == '[')) {
    std::string escaped;
    escaped.reserve(json.size() + 32);
    for (char c : json) {
      if (c == '\'' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    std::string expression = "JSON.parse('" + escaped + "')";
    // If the wrapped expression is longer than kMaxJsonParseExpression, it is dropped and the
    // plain JSON is returned instead.
    if (expression.size() <= kMaxJsonParseExpression) return expression;
  }
  return json;
}

std::string callback_script_text(std::string_view answer_function, CallbackId id, const std::string& value_text) {
  // For function "f", id 7 and value text "true" the script is "f([7,true]);".
  return std::string(answer_function) + "([" + std::to_string(id) + "," + value_text + "]);";
}

// Sets `error` to the message for the first failing stage: header absent, value not visible ASCII,
// or value rejected by parse_u32.
std::optional<CallbackId> header_id(const platform::SchemeRequest& request, const char* name, std::string& error,
                                    const char* missing, const char* not_string, const char* not_numeric) {
  auto value = find_header(request.headers, name);
  if (!value) {
    error = missing;
    return std::nullopt;
  }
  if (!is_visible_ascii(*value)) {
    error = not_string;
    return std::nullopt;
  }
  auto id = parse_u32(*value);
  if (!id) error = not_numeric;
  return id;
}

// "type/subtype" essence of a media type, or nothing when it is not one.
std::optional<std::string> media_type_essence(std::string_view text) {
  // Parameters after ';' are cut off and the rest trimmed, so " Application/JSON ; charset=utf-8"
  // gives "application/json". "text", "/json" and "text/" give nothing, as does any non-token
  // character other than the first slash, a second slash included.
  auto semicolon = text.find(';');
  std::string_view essence = trim_ascii_whitespace(text.substr(0, semicolon));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  for (std::size_t i = 0; i < essence.size(); ++i)
    if (i != slash && !is_token_char(static_cast<unsigned char>(essence[i]))) return std::nullopt;
  return ascii_lower(essence);
}

}  // namespace

// Checks run in a fixed order (object, cmd, callback, error, payload, options), so the first
// problem found is the one reported. `payload` only has to be present; any JSON value, null
// included, becomes the body. `options` and its `headers` may be absent or null; otherwise headers
// must be a map of strings with valid names and values.
Result<CommandRequest> parse_command_envelope(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& object = *parsed;
  if (!object.is_object()) return fail(invalid_type(object, "struct CommandEnvelope"));
  CommandRequest request;
  auto cmd = envelope_field<std::string>(object, "cmd");
  if (!cmd) return fail(cmd.error());
  auto callback = envelope_field<CallbackId>(object, "callback");
  if (!callback) return fail(callback.error());
  auto error = envelope_field<CallbackId>(object, "error");
  if (!error) return fail(error.error());
  auto payload = object.find("payload");
  if (payload == object.end()) return fail("missing field `payload`");
  request.cmd = std::move(*cmd);
  request.callback = *callback;
  request.error = *error;
  request.body = *payload;
  if (auto options = object.find("options"); options != object.end() && !options->is_null()) {
    if (!options->is_object()) return fail(invalid_type(*options, "struct Options"));
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return fail(invalid_type(*headers, "a map"));
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return fail(invalid_type(value, "a string"));
        const auto& text_value = value.get_ref<const std::string&>();
        if (!valid_header_name(name) || !valid_header_value(text_value))
          return fail("invalid header `" + name + "` `" + text_value + "`");
        request.headers.emplace_back(name, text_value);
      }
    }
  }
  return request;
}

std::string envelope_error_script(std::string_view reason) {
  return "console.error(" + json_quote("JSON error: " + std::string(reason)) + ");";
}

std::string callback_script(std::string_view answer_function, CallbackId id, const Json& value) {
  return callback_script_text(answer_function, id, value_script(dump_json(value)));
}

std::string answer_script(std::string_view answer_function, const CommandResponse& response, CallbackId callback,
                          CallbackId error) {
  // A failure's value goes to the error id and a success to the callback id. Byte bodies are
  // written as a number array directly and never pass through value_script, so they are not
  // wrapped in JSON.parse, however large.
  if (const auto* failure = std::get_if<CommandFailure>(&response))
    return callback_script(answer_function, error, failure->value);
  const auto& success = std::get<CommandSuccess>(response);
  if (const auto* bytes = std::get_if<ByteBody>(&success.body))
    return callback_script_text(answer_function, callback, byte_array_json(bytes->bytes));
  return callback_script(answer_function, callback, std::get<Json>(success.body));
}

std::optional<platform::SchemeResponse> ipc_preflight_or_refusal(const platform::SchemeRequest& request) {
  // OPTIONS is answered as a preflight allowing the bridge headers, any other method except POST
  // gets 405, and only a POST yields the empty optional.
  if (request.method == "OPTIONS") {
    platform::SchemeResponse response;
    response.headers.emplace_back("access-control-allow-headers",
                                  "Content-Type, Bridge-Callback, Bridge-Error, Bridge-Channel-Id");
    // Lets the engine keep the answer, so that repeated calls of a command from a page that
    // needs a preflight are not each preceded by one of their own.
    response.headers.emplace_back("access-control-max-age", "600");
    add_cors(response);
    return response;
  }
  if (request.method != "POST") return ipc_error_response(405, "only POST and OPTIONS are allowed");
  return std::nullopt;
}

Result<CommandRequest> parse_ipc_post(const platform::SchemeRequest& request) {
  CommandRequest out;
  // Command text: the path without its leading slashes, percent-decoded.
  std::string_view uri = request.uri;
  std::string_view path;
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    auto rest = uri.substr(scheme_end + 3);
    auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else {
    path = uri;
  }
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  out.cmd = utf8_lossy(percent_decode(path));

  std::string error;
  // The callback header is checked before the error header, so its message wins when both are bad.
  auto callback = header_id(request, "Bridge-Callback", error, "missing Bridge-Callback header",
                            "Bridge callback header value must be a string",
                            "Bridge callback header value must be a numeric string");
  if (!callback) return fail(error);
  auto error_id = header_id(request, "Bridge-Error", error, "missing Bridge-Error header",
                            "Bridge error header value must be a string",
                            "Bridge error header value must be a numeric string");
  if (!error_id) return fail(error);
  out.callback = *callback;
  out.error = *error_id;

  // A missing Content-Type, or one with bytes outside visible ASCII, falls back to raw bytes. A
  // visible value that is not a media type is rejected.
  std::string content_type = "application/octet-stream";
  if (auto header = find_header(request.headers, "Content-Type"); header && is_visible_ascii(*header)) {
    auto essence = media_type_essence(*header);
    if (!essence) return fail("unknown content type");
    content_type = *essence;
  }
  // Only raw bytes and JSON are accepted; a JSON body that fails to parse fails the request with
  // the parser's text.
  if (content_type == "application/octet-stream") {
    out.body = ByteBody{request.body};
  } else if (content_type == "application/json") {
    auto parsed = parse_json(request.body);
    if (!parsed) return fail(parsed.error());
    out.body = std::move(*parsed);
  } else {
    return fail("content type " + content_type + " is not implemented");
  }
  out.headers = request.headers;
  return out;
}

platform::SchemeResponse ipc_error_response(int status, std::string text) {
  platform::SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  add_cors(response);
  response.body = std::move(text);
  return response;
}

platform::SchemeResponse ipc_answer(const CommandResponse& answer) {
  platform::SchemeResponse response;
  // A failure becomes a 400 whose plain-text body is the failure value dumped as JSON; a success
  // keeps the default status and gets a Content-Type that matches its body form.
  if (const auto* failure = std::get_if<CommandFailure>(&answer))
    return ipc_error_response(400, dump_json(failure->value));
  const auto& success = std::get<CommandSuccess>(answer);
  if (const auto* bytes = std::get_if<ByteBody>(&success.body)) {
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.body = bytes->bytes;
  } else {
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = dump_json(std::get<Json>(success.body));
  }
  add_cors(response);
  return response;
}

}  // namespace qb
