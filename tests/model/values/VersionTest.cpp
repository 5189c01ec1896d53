/*
 * Checks that a Version holds 0 to 4 in one byte, and that the constructor tests the number it is
 * given before narrowing it.
 */
#include "model/values/Version.h"

#include <gtest/gtest.h>

#include "Kiv/Exception.h"

namespace {

TEST(Version, RangeIsMinToMax) {
  static_assert(Ntp::Version::min == 0 && Ntp::Version::max == 4);
  static_assert(sizeof(Ntp::Version) == 1);
  EXPECT_EQ(Ntp::Version().value(), 0);
  EXPECT_TRUE(!Ntp::Version());
  for (unsigned ok : {0u, 1u, 4u}) EXPECT_EQ(Ntp::Version(ok).value(), ok);
  EXPECT_FALSE(!Ntp::Version(1));

  // 256 and 260 would narrow to 0 and 4; they must be rejected.
  for (unsigned bad : {5u, 255u, 256u, 260u}) {
    try {
      // Construction itself must throw; v is used only to report what a wrongly accepted number
      // became.
      Ntp::Version v(bad);
      ADD_FAILURE() << bad << " accepted as " << v;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "Version::value < Version::min or > Version::max not allowed");
    }
  }
}

}  // namespace
