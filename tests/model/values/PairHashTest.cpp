/*
 * Fixes the numeric results of pairHash, so any change to the mixing shows up here; (1, 0) and (0,
 * 1) must differ because the order of the fields counts.
 */
#include "model/values/PairHash.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Mix {
  std::uint32_t first;
  std::uint32_t second;
  std::uint32_t expected;
};

TEST(PairHash, MixesTheTwoFieldHashesLowByteFirst) {
  Mix const cases[] = {
      {0, 0, 0},
      {1, 0, 0x98adb391u},
      {0, 1, 0x009dbee6u},
      {1, 2, 0xa8b86effu},
      {0x12345678u, 0x9abcdef0u, 0x1aa2d8d9u},
  };
  for (Mix const& m : cases)
    EXPECT_EQ(Ntp::pairHash(m.first, m.second), m.expected) << std::hex << m.first << ", " << m.second;
  static_assert(Ntp::pairHash(1, 2) == 0xa8b86effu, "usable in constant expressions");
}

}  // namespace
