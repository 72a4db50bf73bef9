/*
 * Performs the client side of the opening handshake: it builds the upgrade request with a random
 * key, then checks the server's reply as bytes arrive. check_upgrade_response is called again with
 * all buffered bytes each time. HeadParser re-reads them from the start and yields nothing until
 * the blank line has arrived. It then reports the head's byte length, so the caller knows where
 * frame data begins. A reply is accepted only with HTTP/1.1, status 101, the Upgrade and
 * Connection headers, and the accept key derived from the key that was sent.
 */
#include "capabilities/websocket/handshake.hpp"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "capabilities/websocket/sha1.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace qb::websocket {
namespace {

// Appended to the client key before hashing to form the expected accept key.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

struct ResponseHead {
  unsigned minor_version = 1;
  unsigned code = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes the head took, including the blank line that ends it.
  std::size_t length = 0;
};

// Syntax errors share this prefix; limit and status errors use their own texts.
std::unexpected<std::string> parser_error(std::string_view reason) {
  return fail("WebSocket protocol error: HTTP response parse error: " + std::string(reason));
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Reason phrases and header values: tab, space, visible ASCII and any non-ASCII byte.
bool is_text_char(unsigned char c) { return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80; }

// An incremental reader of the status line and headers; nullopt means "need more bytes".
class HeadParser {
 public:
  explicit HeadParser(std::string_view bytes) : bytes_(bytes) {}

  Result<std::optional<ResponseHead>> parse() {
    ResponseHead head;
    // Empty lines before the status line are tolerated.
    while (pos_ < bytes_.size() && (bytes_[pos_] == '\r' || bytes_[pos_] == '\n')) {
      if (bytes_[pos_] == '\r') {
        // A CR that is the last buffered byte may still be followed by LF, so this waits rather
        // than fails.
        if (pos_ + 1 >= bytes_.size()) return partial();
        if (bytes_[pos_ + 1] != '\n') return parser_error("invalid new line");
        ++pos_;
      }
      ++pos_;
    }
    static constexpr std::string_view prefix = "HTTP/1.";
    // Only the prefix "HTTP/1." is accepted, so any other major version fails as an invalid
    // version.
    for (char expected : prefix) {
      if (pos_ >= bytes_.size()) return partial();
      if (bytes_[pos_++] != expected) return parser_error("invalid HTTP version");
    }
    if (pos_ >= bytes_.size()) return partial();
    char minor = bytes_[pos_++];
    // Version 1.0 is parsed here but later rejected by check_upgrade_response.
    if (minor != '0' && minor != '1') return parser_error("invalid HTTP version");
    head.minor_version = static_cast<unsigned>(minor - '0');
    if (pos_ >= bytes_.size()) return partial();
    if (bytes_[pos_++] != ' ') return parser_error("invalid HTTP version");
    // Exactly three digits: "101" builds the code as 1, then 10, then 101. A fourth digit fails at
    // the next check.
    for (int i = 0; i < 3; ++i) {
      if (pos_ >= bytes_.size()) return partial();
      char digit = bytes_[pos_++];
      if (digit < '0' || digit > '9') return parser_error("invalid response status");
      head.code = head.code * 10 + static_cast<unsigned>(digit - '0');
    }
    if (pos_ >= bytes_.size()) return partial();
    char after = bytes_[pos_++];
    // The reason phrase is optional: a space leads to text up to the line end, while a bare line
    // break ends the status line at once.
    if (after == ' ') {
      auto line = line_end("invalid response status");
      if (!line) return fail(line.error());
      if (!*line) return partial();
    } else if (after == '\r') {
      if (pos_ >= bytes_.size()) return partial();
      if (bytes_[pos_++] != '\n') return parser_error("invalid response status");
    } else if (after != '\n') {
      return parser_error("invalid response status");
    }

    // Headers run until an empty line; CRLF and a bare LF both end the head.
    while (true) {
      if (pos_ >= bytes_.size()) return partial();
      if (bytes_[pos_] == '\r') {
        if (pos_ + 1 >= bytes_.size()) return partial();
        if (bytes_[pos_ + 1] != '\n') return parser_error("invalid new line");
        pos_ += 2;
        break;
      }
      if (bytes_[pos_] == '\n') {
        ++pos_;
        break;
      }
      // Checked before each new header, so a head with exactly kMaxResponseHeaders headers still
      // passes.
      if (head.headers.size() == kMaxResponseHeaders) return fail("Space limit exceeded: Too many headers");
      std::size_t name_start = pos_;
      while (true) {
        if (pos_ >= bytes_.size()) return partial();
        unsigned char c = static_cast<unsigned char>(bytes_[pos_]);
        // A colon ends the name only after at least one character. A leading colon is not a token
        // character, so it fails as an invalid header name.
        if (c == ':' && pos_ > name_start) break;
        if (!is_token_char(c)) return parser_error("invalid header name");
        ++pos_;
      }
      std::string name(bytes_.substr(name_start, pos_ - name_start));
      ++pos_;  // ':'
      while (pos_ < bytes_.size() && (bytes_[pos_] == ' ' || bytes_[pos_] == '\t')) ++pos_;
      std::size_t value_start = pos_;
      auto line = line_end("invalid header value");
      if (!line) return fail(line.error());
      if (!*line) return partial();
      // The line end is the index of the CR or LF. Leading blanks were skipped above, and trailing
      // blanks are trimmed next.
      std::string_view value = bytes_.substr(value_start, **line - value_start);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      head.headers.emplace_back(std::move(name), std::string(value));
    }
    head.length = pos_;
    return std::optional<ResponseHead>(std::move(head));
  }

 private:
  static Result<std::optional<ResponseHead>> partial() { return std::optional<ResponseHead>(); }

  // Consumes text up to and including the line break; returns where the text ended.
  Result<std::optional<std::size_t>> line_end(std::string_view error) {
    while (pos_ < bytes_.size()) {
      unsigned char c = static_cast<unsigned char>(bytes_[pos_]);
      if (c == '\n') {
        // Returns the index of the LF and steps past it.
        return std::optional<std::size_t>(pos_++);
      }
      if (c == '\r') {
        // CR as the last buffered byte: incomplete, not an error.
        if (pos_ + 1 >= bytes_.size()) return std::optional<std::size_t>();
        if (bytes_[pos_ + 1] != '\n') return parser_error(error);
        pos_ += 2;
        return std::optional<std::size_t>(pos_ - 2);
      }
      // Control characters other than tab make the line invalid.
      if (!is_text_char(c)) return parser_error(error);
      ++pos_;
    }
    return std::optional<std::size_t>();
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Matches names case-insensitively and returns the first one; later duplicates are ignored.
const std::string* first_header(const ResponseHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers)
    if (ascii_iequals(key, name)) return &value;
  return nullptr;
}

// Splits on commas and trims each item. For example, "keep-alive, Upgrade" contains the token
// "upgrade".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (ascii_iequals(trim_ascii_whitespace(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Standard padded base64: each 3 bytes become 4 characters. For example, 16 bytes give 5 full
// groups (20 characters) plus one leftover byte as 2 characters and "==", 24 in all.
std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole 4-character groups.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // The third character exists only when two bytes remain; with one byte it is padding.
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// base64 of the SHA-1 of the key followed by the fixed string; the check compares this text
// exactly, case included.
std::string accept_key_for(std::string_view client_key) {
  auto digest = sha1(std::string(client_key) + std::string(kAcceptGuid));
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// 16 random bytes, so the key is always 24 characters.
std::string random_client_key() {
  std::array<std::byte, 16> nonce;
  random_bytes(nonce);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
}

std::string build_upgrade_request(const SocketUrl& url, std::string_view client_key) {
  std::string request = "GET " + url.target + " HTTP/1.1\r\n";
  request += "Host: " + url.host_header + "\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: " + std::string(client_key) + "\r\n\r\n";
  return request;
}

Result<std::optional<std::size_t>> check_upgrade_response(std::string_view bytes, std::string_view client_key) {
  auto parsed = HeadParser(bytes).parse();
  if (!parsed) return fail(parsed.error());
  if (!*parsed) {
    // Only an incomplete head is measured, so a server that never ends its head fails once it
    // passes kMaxHandshakeResponse. A complete head is accepted whatever its size.
    if (bytes.size() > kMaxHandshakeResponse)
      return fail("Space limit exceeded: Message too long: " + std::to_string(bytes.size()) + " > " +
                  std::to_string(kMaxHandshakeResponse));
    return std::optional<std::size_t>();
  }
  const ResponseHead& head = **parsed;
  // The checks run in order: version, then a malformed code, then any status other than 101. For
  // example, 404 fails with "HTTP error: 404 Not Found".
  if (head.minor_version < 1) return fail("WebSocket protocol error: HTTP version must be 1.1 or higher");
  if (head.code < 100) return fail("HTTP format error: invalid status code");
  if (head.code != 101) return fail("HTTP error: " + status_text(head.code));
  const std::string* upgrade = first_header(head, "Upgrade");
  // Upgrade must be exactly "websocket" ignoring case, while Connection may list several tokens.
  if (!upgrade || !ascii_iequals(*upgrade, "websocket"))
    return fail("WebSocket protocol error: No \"Upgrade: websocket\" header");
  const std::string* connection = first_header(head, "Connection");
  if (!connection || !has_token(*connection, "Upgrade"))
    return fail("WebSocket protocol error: No \"Connection: upgrade\" header");
  const std::string* accept = first_header(head, "Sec-WebSocket-Accept");
  if (!accept || *accept != accept_key_for(client_key))
    return fail("WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header");
  // The caller skips this many bytes; anything already buffered after the head is frame data.
  return std::optional<std::size_t>(head.length);
}

std::string status_text(unsigned code) {
  // Built once, on the first call.
  static const std::map<unsigned, std::string_view> reasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  auto it = reasons.find(code);
  // An unlisted code still gets a text: for example, 299 gives "299 <unknown status code>".
  return std::to_string(code) + " " + std::string(it == reasons.end() ? "<unknown status code>" : it->second);
}

}  // namespace qb::websocket
