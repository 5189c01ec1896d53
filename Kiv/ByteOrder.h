// Network byte order (big-endian) loads and stores of 16- and 32-bit words.
//
// Every multi-byte number the framework puts on a stream goes through these:
// the bytes are copied with memcpy and swapped on little-endian hosts, so
// unaligned positions are fine and no pointer is ever cast to a wider type.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Kiv::byteOrder {

constexpr std::uint16_t toBig(std::uint16_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}
constexpr std::uint32_t toBig(std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

inline void storeU16(char* p, std::uint16_t v) noexcept {
  v = toBig(v);
  std::memcpy(p, &v, sizeof v);
}
inline void storeU32(char* p, std::uint32_t v) noexcept {
  v = toBig(v);
  std::memcpy(p, &v, sizeof v);
}
inline std::uint16_t loadU16(char const* p) noexcept {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return toBig(v);
}
inline std::uint32_t loadU32(char const* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return toBig(v);
}

}  // namespace Kiv::byteOrder
