// Ntp::pairHash: the hash of a value made of two fields, from the 32-bit
// hashes of the fields.
//
// The mixing is Jenkins' one-at-a-time hash over eight bytes: the four bytes
// of the first field's hash, least significant first, then the four of the
// second's, in 32-bit unsigned arithmetic. Feeding the fields in order means
// that swapping two field texts generally changes the hash. The mixing is
// fixed, not an implementation detail: the field hashes are stable across
// processes and builds, and so is this one, and the keyed collections bucket
// their members by it.
#pragma once

#include <cstdint>

namespace Ntp {

constexpr std::uint32_t pairHash(std::uint32_t first, std::uint32_t second) noexcept {
  std::uint32_t h = 0;
  auto feed = [&h](std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
      h += (word >> shift) & 0xffu;
      h += h << 10;
      h ^= h >> 6;
    }
  };
  feed(first);
  feed(second);
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

}  // namespace Ntp
