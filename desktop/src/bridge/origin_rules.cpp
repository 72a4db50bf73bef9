/*
 * Decides whether a URL is local and finds the remote access rule that admits a window label and
 * URL. When no rule admits them, the flags gathered by find choose the wording of refusal_text.
 */
#include "bridge/origin_rules.hpp"

#include <algorithm>

#include "support/url.hpp"

namespace qb {
namespace {

constexpr std::string_view kPointer =
    ". Remote pages may call commands only when a rule of the remote access list admits their window and "
    "domain; see \"Remote access rules\" in the Quillbeam README (the security.remoteAccess setting).";

}  // namespace

bool is_local_url(std::string_view url) {
  auto parts = split_url(url);
  // The port is not checked.
  return parts && parts->scheme == "bridge" && parts->host == "localhost";
}

std::string refusal_text(const std::string& label, const std::string& url, const RuleRefusal& refusal) {
  std::string text;
  // window_seen is tested first. So when the label and the domain appear only in different rules,
  // the message names the URL.
  if (refusal.window_seen)
    text = "Scope not defined for URL `" + url + "`";
  else if (refusal.url_seen)
    text = "Scope not defined for window `" + label + "`";
  else
    text = "Scope not defined for window `" + label + "` and URL `" + url + "`";
  return text + std::string(kPointer);
}

std::variant<RemoteAccessRule, RuleRefusal> RemoteAccessRules::find(const std::string& label,
                                                                    const std::string& url) const {
  auto parts = split_url(url);
  std::optional<RemoteAccessRule> chosen;
  RuleRefusal flags;
  std::lock_guard lock(mutex_);
  for (const auto& rule : rules_) {
    bool window_match = std::find(rule.windows.begin(), rule.windows.end(), label) != rule.windows.end();
    bool scheme_match = parts && (!rule.scheme || *rule.scheme == parts->scheme);
    // The host must equal the rule's domain exactly, so subdomains, IP hosts and URLs without an
    // authority never match. A rule without a scheme accepts any scheme.
    bool url_match = scheme_match && parts->has_authority && !parts->host.empty() && !parts->host_is_ip() &&
                     parts->host == rule.domain;
    flags.window_seen |= window_match;
    flags.url_seen |= url_match;
    // The first admitting rule wins; the remaining rules only add to the flags.
    if (window_match && url_match && !chosen) chosen = rule;
  }
  if (chosen) return *chosen;
  return flags;
}

}  // namespace qb
