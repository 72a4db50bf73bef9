/*
 * Fills buffers from getrandom, looping over short reads and EINTR and aborting on any other
 * error. Integers and UUIDs are drawn from those bytes.
 */
#include "support/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace qb {

void random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source: nothing safe to fall back to
    }
    filled += static_cast<std::size_t>(n);
  }
}

std::uint32_t random_u32() {
  std::uint32_t value;
  random_bytes(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

std::uint64_t random_u64() {
  std::uint64_t value;
  random_bytes(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  random_bytes(std::as_writable_bytes(std::span(b)));
  // These two lines set the version nibble to 4 and the variant bits, as a version-4 UUID
  // requires.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace qb
