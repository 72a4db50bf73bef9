/*
 * Patterns are deduplicated by source text and filed under their literal prefix key. A match tries
 * only the buckets keyed by one of the path's own prefix keys, in the path's prefix order.
 */
#include "scopes/pattern_set.hpp"

namespace qb {

bool PatternSet::insert(GlobPattern pattern) {
  if (!texts_.insert(pattern.text()).second) return false;
  by_prefix_[pattern.literal_prefix_key()].push_back(items_.size());
  items_.push_back(std::move(pattern));
  return true;
}

bool PatternSet::any_match(const GlobSubject& path, GlobMatchOptions options) const {
  if (items_.empty()) return false;
  for (const auto& key : path.prefix_keys()) {
    auto it = by_prefix_.find(key);
    if (it == by_prefix_.end()) continue;
    for (std::size_t index : it->second)
      if (items_[index].matches(path, options)) return true;
  }
  return false;
}

}  // namespace qb
