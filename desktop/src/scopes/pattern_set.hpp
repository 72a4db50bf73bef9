#pragma once
// A set of glob patterns without duplicates, indexed by literal leading components so that a
// decision looks only at the patterns that could match the path's own prefixes.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scopes/glob.hpp"

namespace qb {

class PatternSet {
 public:
  // False when a pattern with the same text is already present.
  bool insert(GlobPattern pattern);
  bool any_match(const GlobSubject& path, GlobMatchOptions options) const;
  const std::vector<GlobPattern>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<GlobPattern> items_;
  std::unordered_set<std::string> texts_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_prefix_;  // key -> indices into items_
};

}  // namespace qb
