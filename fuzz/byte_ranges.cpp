// The Range header of a local file request, against a file length from the first eight bytes.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.hpp"
#include "scopes/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t length = 0;
  std::memcpy(&length, data, 8);
  // Small lengths are where the edge cases are; keep most inputs there.
  if (data[7] < 0xF0) length %= 4096;
  auto ranges = qb::parse_byte_ranges(qb::fuzz::as_text(data + 8, size - 8), length);
  if (!ranges) return 0;
  for (const auto& range : *ranges) {
    if (range.first > range.last || range.last >= length) std::abort();
  }
  return 0;
}
