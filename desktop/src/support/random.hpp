#pragma once
// Cryptographically strong randomness from the kernel (getrandom).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qb {

void random_bytes(std::span<std::byte> out);
std::uint32_t random_u32();
std::uint64_t random_u64();
// Version-4 UUID, lowercase hyphenated (36 characters).
std::string random_uuid_v4();

}  // namespace qb
