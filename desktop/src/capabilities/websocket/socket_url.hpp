#pragma once
// The URL of a connect call, split and checked the way the HTTP request line needs it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qb::websocket {

struct SocketUrl {
  std::string scheme;  // as written; empty when the text has none
  bool has_authority = false;
  std::string host;         // IPv6 literals without their brackets
  std::optional<std::uint16_t> port;  // as written in the URL
  std::string host_header;  // the authority without user information
  std::string target;       // path and query for the request line, "/" when empty
};

// Accepts absolute URIs ("ws://host:port/path?query#fragment"), a bare authority and an
// origin-relative path. Failures are the page text "HTTP format error: <reason>", with the
// reasons "empty string", "uri too long", "scheme too long", "invalid uri character",
// "invalid authority", "invalid port" and "invalid format".
Result<SocketUrl> parse_socket_url(std::string_view text);

}  // namespace qb::websocket
