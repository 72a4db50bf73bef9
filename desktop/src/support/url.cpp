/*
 * Splits a URL into scheme, authority host and port, and path, dropping the query and fragment
 * first. The host and port are not validated, only lowercased or copied. host_is_ip and origin
 * read the split fields.
 */
#include "support/url.hpp"

#include "support/text.hpp"

namespace qb {

bool UrlParts::host_is_ip() const {
  // A bracketed host counts as an address without its contents being checked.
  if (!host.empty() && host.front() == '[') return true;
  int dots = 0;
  if (host.empty()) return false;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::string UrlParts::origin() const {
  std::string out = scheme + "://" + host;
  // The port is kept as written text; without one the origin is scheme and host only.
  if (port) out += ":" + *port;
  return out;
}

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first scheme character must be a letter; later ones may also be digits, '+', '-' or '.'.
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return std::nullopt;
  }
  parts.scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.substr(0, 2) == "//") {
    parts.has_authority = true;
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    parts.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    // Everything up to the last '@' is dropped: "u:p@h:80" leaves "h:80".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        // A trailing ':' with nothing after it, as in "[::1]:", leaves the port unset.
        if (after.size() > 1) parts.port = std::string(after.substr(1));
      }
    } else if (auto port = authority.rfind(':'); port != std::string_view::npos) {
      host = authority.substr(0, port);
      // The last ':' splits host and port, so "h:" gives host "h" and no port.
      if (port + 1 < authority.size()) parts.port = std::string(authority.substr(port + 1));
    }
    parts.host = ascii_lower(host);
  } else {
    // Without "//", as in "mailto:x", the rest is the path and has_authority stays false.
    parts.path = std::string(rest);
  }
  return parts;
}

}  // namespace qb
