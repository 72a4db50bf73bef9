#pragma once
// Which remote pages may use the bridge, and with which capabilities.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"

namespace qb {

// Local pages come from the application scheme (bridge://localhost, any port).
bool is_local_url(std::string_view url);

struct RuleRefusal {
  bool window_seen = false;  // some rule lists the window's label
  bool url_seen = false;     // some rule's scheme and domain match the URL
};

// The refusal text for a remote call that no rule admits, with its pointer to the README.
std::string refusal_text(const std::string& label, const std::string& url, const RuleRefusal& refusal);

class RemoteAccessRules {
 public:
  explicit RemoteAccessRules(std::vector<RemoteAccessRule> rules) : rules_(std::move(rules)) {}

  // The first rule that lists the window and matches the URL, or the refusal flags.
  std::variant<RemoteAccessRule, RuleRefusal> find(const std::string& label, const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RemoteAccessRule> rules_;
};

}  // namespace qb
