/*
 * Parses an HTTP Range header value into inclusive byte ranges clamped to a known length, using a
 * blank-trimming helper and a strict digit parser. Items are split on commas, and each is treated
 * as a suffix (-count) or as start-based (first- or first-last). A flag records whether any range
 * lay wholly past the end, so a header naming only such ranges can be told apart from one naming
 * none.
 */
#include "scopes/byte_ranges.hpp"

#include <charconv>

namespace qb {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Plain decimal digits that fit in 64 bits; no sign, no blanks.
std::optional<std::uint64_t> parse_position(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports values above 2^64 - 1 as out of range, which becomes nullopt here.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view value, std::uint64_t length) {
  std::vector<ByteRange> ranges;
  if (value.empty()) return ranges;
  constexpr std::string_view prefix = "bytes=";
  if (!value.starts_with(prefix)) return std::nullopt;
  value.remove_prefix(prefix.size());

  bool dropped = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view item = trim_blanks(value.substr(0, comma));
    // Empty items, as in "bytes=0-1,,5-6", are skipped without error.
    if (!item.empty()) {
      std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view first_text = item.substr(0, dash), last_text = item.substr(dash + 1);
      if (first_text.empty()) {
        // -count: the last `count` bytes.
        auto count = parse_position(last_text);
        if (!count) return std::nullopt;
        // With length 100, "-30" gives first 70 and the range 70-99, and "-500" is capped to the
        // whole file, 0-99. With length 0, every count leaves first at 0 >= length, so the item is
        // dropped.
        std::uint64_t first = length - std::min(*count, length);
        if (*count == 0 || first >= length)
          dropped = true;
        else
          ranges.push_back({first, length - 1});
      } else {
        auto first = parse_position(first_text);
        if (!first) return std::nullopt;
        std::optional<std::uint64_t> last;
        if (!last_text.empty()) {
          last = parse_position(last_text);
          if (!last || *first > *last) return std::nullopt;
        }
        if (*first >= length)
          dropped = true;
        else
          ranges.push_back({*first, last ? std::min(*last, length - 1) : length - 1});
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // Only a header whose named ranges were all dropped yields nullopt here; "bytes=" alone, or only
  // commas, returns an empty vector.
  if (dropped && ranges.empty()) return std::nullopt;
  return ranges;
}

}  // namespace qb
