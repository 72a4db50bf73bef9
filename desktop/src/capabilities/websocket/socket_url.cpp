/*
 * Parses the text of a connect call into a SocketUrl in one of three forms: an origin-relative
 * target (leading '/' or exactly "*"), a scheme with "://", authority and target, or, when no
 * scheme is found, a bare authority with target "/". parse_socket_url picks the form.
 * authority_length scans and checks the authority up to its first delimiter. split_authority then
 * takes the host, port and Host header from that checked slice, and request_target checks the path
 * and query and drops the fragment. Each failure goes through format_error, so every reason
 * carries the same "HTTP format error: " prefix.
 */
#include "capabilities/websocket/socket_url.hpp"

#include "support/text.hpp"

namespace qb::websocket {
namespace {

// Longer inputs are refused before any scanning starts.
constexpr std::size_t kMaxUriLength = 65534;
constexpr std::size_t kMaxSchemeLength = 64;
// A ninth colon fails at once. Because ']' and '@' reset the count, at most one colon, the port
// separator, may remain at the end of the scan.
constexpr unsigned kMaxAuthorityColons = 8;  // [FEDC:BA98:7654:3210:FEDC:BA98:7654:3210]:80

std::unexpected<std::string> format_error(std::string_view reason) {
  return fail("HTTP format error: " + std::string(reason));
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_scheme_char(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Characters an authority may hold as they are ('%' is judged separately).
bool is_uri_char(unsigned char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("!#$&'()*+,-./:;=?@[]_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes that may appear unescaped in a path ('"', '{' and '}' are tolerated as many clients send
// them) and in a query.
bool is_path_char(unsigned char c) {
  // Controls, space, '<', '>', '`' and bytes above 0x7E are excluded. '%' is accepted like any
  // other byte in the 0x24–0x3B range, and what follows it is not checked.
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x40 && c <= 0x5F) || (c >= 0x61 && c <= 0x7A) ||
         c == 0x7C || c == 0x7E || c == '"' || c == '{' || c == '}';
}
// Everything from '?' up to '~' passes, so '`', '{', '|' and '}' are allowed here. Space, '"',
// '#', '<' and '>' are not.
bool is_query_char(unsigned char c) { return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x3F && c <= 0x7E); }

// Length of the authority at the start of `text` (up to the first '/', '?' or '#').
Result<std::size_t> authority_length(std::string_view text) {
  unsigned colons = 0;
  bool open_bracket = false, close_bracket = false, has_percent = false;
  std::optional<std::size_t> at_sign;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The delimiter is not counted, so `end` is the returned length and the delimiter starts the
    // target. Without a delimiter, the whole text is authority.
    if (c == '/' || c == '?' || c == '#') {
      end = i;
      break;
    }
    if (c == ':') {
      if (colons >= kMaxAuthorityColons) return format_error("invalid authority");
      ++colons;
    } else if (c == '[') {
      // A '[' after a pending '%', or a second '[', fails, so at most one bracketed literal can
      // appear.
      if (has_percent || open_bracket) return format_error("invalid authority");
      open_bracket = true;
    } else if (c == ']') {
      if (!open_bracket || close_bracket) return format_error("invalid authority");
      close_bracket = true;
      colons = 0;  // those belonged to the IPv6 literal
      has_percent = false;
    } else if (c == '@') {
      at_sign = i;
      colons = 0;  // those belonged to the user information
      has_percent = false;
    } else if (c == '%') {
      has_percent = true;  // allowed in user information only
    } else if (!is_uri_char(c)) {
      return format_error("invalid uri character");
    }
  }
  // Brackets must pair. For example, "host:80" leaves one colon and passes, while "host:80:1"
  // leaves two and fails.
  if (open_bracket != close_bracket || colons > 1) return format_error("invalid authority");
  // An '@' as the last authority byte, as in "user@", leaves no host. When no '@' was seen the
  // optional is empty and the comparison is false.
  if (end > 0 && at_sign == end - 1) return format_error("invalid authority");
  // A '%' survives only when no later '@' or ']' cleared it, so a '%' in the host or port fails
  // here.
  if (has_percent) return format_error("invalid authority");
  return end;
}

// Path and query for the request line; the fragment is dropped.
Result<std::string> request_target(std::string_view text) {
  std::size_t i = 0;
  // Path bytes run to the first '?' or '#'. A '?' switches to the query set. The query loop stops
  // at '#', so `i` ends at the fragment or the end of the text.
  for (; i < text.size() && text[i] != '?' && text[i] != '#'; ++i)
    if (!is_path_char(static_cast<unsigned char>(text[i]))) return format_error("invalid uri character");
  if (i < text.size() && text[i] == '?') {
    for (++i; i < text.size() && text[i] != '#'; ++i)
      if (!is_query_char(static_cast<unsigned char>(text[i]))) return format_error("invalid uri character");
  }
  std::string target(text.substr(0, i));
  if (target.empty()) target = "/";
  return target;
}

// Host, port and Host header from a checked authority.
Result<void> split_authority(std::string_view authority, SocketUrl& url) {
  url.has_authority = true;
  // The last '@' is used, matching authority_length, which resets its counts at each '@'.
  // Everything before it is user information and is kept out of both host and Host header.
  auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  url.host_header = std::string(host_port);
  std::string_view port_text;
  bool has_port = false;
  if (!host_port.empty() && host_port.front() == '[') {
    // authority_length refused a ']' without an earlier '[', so a leading '[' guarantees a ']' is
    // found here.
    auto close = host_port.find(']');
    url.host = std::string(host_port.substr(1, close - 1));
    std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return format_error("invalid authority");
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    // Without brackets the first colon splits host from port. authority_length allowed only one
    // colon after the last '@', so the port text holds no further colons.
    auto colon = host_port.find(':');
    url.host = std::string(host_port.substr(0, colon));
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = host_port.substr(colon + 1);
    }
  }
  // An empty port means the scheme's default; anything else must be a 16-bit number.
  if (has_port && !port_text.empty()) {
    // Capping the port at five digits keeps `value` below 100000, so it cannot overflow. For
    // example, "65536" passes this test but fails the range check below.
    if (port_text.size() > 5) return format_error("invalid port");
    unsigned value = 0;
    for (char c : port_text) {
      if (!is_digit(static_cast<unsigned char>(c))) return format_error("invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return format_error("invalid port");
    // `port` is set only when digits are present. "host:" leaves it empty, and target_port then
    // falls back to the scheme's default.
    url.port = static_cast<std::uint16_t>(value);
  }
  return ok();
}

// Whole text must be authority, so any '/', '?' or '#' makes the length short and fails. For
// example, "example.com:80" gives host "example.com", port 80, target "/" and an empty scheme.
Result<SocketUrl> authority_only(std::string_view text) {
  auto length = authority_length(text);
  if (!length) return fail(length.error());
  if (*length != text.size()) return format_error("invalid format");
  SocketUrl url;
  if (auto split = split_authority(text, url); !split) return fail(split.error());
  url.target = "/";
  return url;
}

}  // namespace

Result<SocketUrl> parse_socket_url(std::string_view text) {
  if (text.size() > kMaxUriLength) return format_error("uri too long");
  if (text.empty()) return format_error("empty string");
  // This form carries no authority, so has_authority stays false and target_port later refuses it.
  if (text.front() == '/' || text == "*") {
    auto target = request_target(text);
    if (!target) return fail(target.error());
    SocketUrl url;
    url.target = *target;
    return url;
  }

  // Scheme: letters, digits, '+', '-', '.' followed by "://".
  std::string scheme;
  std::string_view rest = text;
  if (text.size() > 3) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == ':') {
        if (text.size() < i + 3 || text.substr(i + 1, 2) != "//") break;
        // `i` is the scheme's length, so a 65-byte scheme fails.
        if (i > kMaxSchemeLength) return format_error("scheme too long");
        scheme = std::string(text.substr(0, i));
        rest = text.substr(i + 3);
        break;
      }
      if (!is_scheme_char(c)) break;
    }
  }
  // "://x" also lands here, because its scheme is empty. The whole text then fails as an authority
  // with "invalid format".
  if (scheme.empty()) return authority_only(text);

  auto length = authority_length(rest);
  if (!length) return fail(length.error());
  if (*length == 0) return format_error("invalid format");
  SocketUrl url;
  url.scheme = std::move(scheme);
  if (auto split = split_authority(rest.substr(0, *length), url); !split) return fail(split.error());
  auto target = request_target(rest.substr(*length));
  if (!target) return fail(target.error());
  url.target = std::move(*target);
  return url;
}

}  // namespace qb::websocket
