#pragma once
// Minimal URL splitting for URLs the engine has already serialised (scheme, host, port,
// origin). Not a validating parser.
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct UrlParts {
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::optional<std::string> port;
  std::string path;    // from the first "/" after the authority, without query and fragment
  bool has_authority = false;

  // True for IPv4 dotted quads and bracketed IPv6 literals.
  bool host_is_ip() const;
  // scheme "://" host [":" port]
  std::string origin() const;
};

std::optional<UrlParts> split_url(std::string_view url);

}  // namespace qb
