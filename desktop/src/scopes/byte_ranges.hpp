#pragma once
// The byte-range set of an HTTP "range" header (RFC 7233), resolved against a file length.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qb {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive, first <= last < file length
  bool operator==(const ByteRange&) const = default;
};

// The ranges in header order, or nothing when the header must be answered with 416: it does not
// start with "bytes=", an item is malformed (not first-last, first- or -count in plain digits, or
// first > last), or every range named lies past the end. Ranges starting at or past the end are
// dropped, a last position past the end is cut to the last byte, and -count takes at most the
// whole file. An empty value, or one naming no range at all, yields no ranges.
std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view value, std::uint64_t length);

}  // namespace qb
