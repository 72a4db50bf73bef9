/*
 * Table test of parse_byte_ranges, which turns a Range header and a resource length into inclusive
 * first and last byte offsets. It returns nullopt when the header is malformed or no listed range
 * fits the length.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "scopes/byte_ranges.hpp"

namespace qb {
namespace {

using Ranges = std::optional<std::vector<ByteRange>>;
// nullopt stands for both a malformed header and one whose every range falls past the end.
const Ranges unsatisfiable = std::nullopt;

// Lets each table entry write a plain braced list that converts to an engaged optional.
Ranges ranges(std::vector<ByteRange> list) { return list; }

TEST(ByteRanges, Table) {
  struct Case {
    const char* header;
    std::uint64_t length;
    Ranges expected;
  };
  // Worked cases: "bytes=-500" on 300 bytes clips to 0-299; "bytes=0-5000" on 1000 bytes clips the
  // end to 999. "bytes=5000-,0-1" on 4000 bytes drops the first range and keeps 0-1. An empty
  // header or an empty list gives an empty list, not nullopt.
  const Case cases[] = {
      // The three forms.
      {"bytes=0-499", 1000, ranges({{0, 499}})},
      {"bytes=500-", 1000, ranges({{500, 999}})},
      {"bytes=-500", 1000, ranges({{500, 999}})},
      {"bytes=0-0", 1000, ranges({{0, 0}})},
      {"bytes=999-999", 1000, ranges({{999, 999}})},
      {"bytes=007-010", 1000, ranges({{7, 10}})},
      // Clipping and dropping at the end of the file.
      {"bytes=-500", 300, ranges({{0, 299}})},
      {"bytes=0-5000", 1000, ranges({{0, 999}})},
      {"bytes=0-18446744073709551615", 10, ranges({{0, 9}})},
      {"bytes=5000-", 4000, unsatisfiable},
      {"bytes=4000-4001", 4000, unsatisfiable},
      {"bytes=-0", 4000, unsatisfiable},
      {"bytes=0-1,5000-", 4000, ranges({{0, 1}})},
      {"bytes=5000-,0-1", 4000, ranges({{0, 1}})},
      {"bytes=5000-,6000-", 4000, unsatisfiable},
      // Several ranges keep their order, overlaps and all.
      {"bytes=0-0,10-19", 100, ranges({{0, 0}, {10, 19}})},
      {"bytes=10-19,0-0,10-19", 100, ranges({{10, 19}, {0, 0}, {10, 19}})},
      // Blanks around items and empty items.
      {"bytes= 0-1 ,\t2-3\t", 10, ranges({{0, 1}, {2, 3}})},
      {"bytes=,,0-1,,", 10, ranges({{0, 1}})},
      {"bytes=", 10, ranges({})},
      {"bytes=, ,", 10, ranges({})},
      {"", 10, ranges({})},
      {"", 0, ranges({})},
      // Malformed.
      {"bytes=100-50", 1000, unsatisfiable},
      {"bytes=0-1,100-50", 1000, unsatisfiable},
      {"bytes 0-1", 10, unsatisfiable},
      {"Bytes=0-1", 10, unsatisfiable},
      {"items=0-1", 10, unsatisfiable},
      {" bytes=0-1", 10, unsatisfiable},
      {"bytes=5", 10, unsatisfiable},
      {"bytes=-", 10, unsatisfiable},
      {"bytes=--5", 10, unsatisfiable},
      {"bytes=+1-2", 10, unsatisfiable},
      {"bytes=1-+2", 10, unsatisfiable},
      {"bytes=-+2", 10, unsatisfiable},
      {"bytes=1 - 2", 10, unsatisfiable},
      {"bytes=0x1-2", 10, unsatisfiable},
      {"bytes=1-2-3", 10, unsatisfiable},
      {"bytes=18446744073709551616-", 10, unsatisfiable},
      {"bytes=0-1;2-3", 10, unsatisfiable},
      // A zero-length file satisfies no range at all.
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=0-0", 0, unsatisfiable},
      {"bytes=-5", 0, unsatisfiable},
      {"bytes=", 0, ranges({})},
  };
  // Presence is compared first, then each range's first and last in order.
  for (const auto& c : cases) {
    auto parsed = parse_byte_ranges(c.header, c.length);
    EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.header << " / " << c.length;
    if (parsed && c.expected) {
      ASSERT_EQ(parsed->size(), c.expected->size()) << c.header;
      for (std::size_t i = 0; i < parsed->size(); ++i) {
        EXPECT_EQ((*parsed)[i].first, (*c.expected)[i].first) << c.header << " #" << i;
        EXPECT_EQ((*parsed)[i].last, (*c.expected)[i].last) << c.header << " #" << i;
      }
    }
  }
}

}  // namespace
}  // namespace qb
