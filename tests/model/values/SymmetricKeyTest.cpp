/*
 * Checks that key id, key type and secret each take part in equality and in operator!, starting
 * from the default value and changing one at a time.
 */
#include "model/values/SymmetricKey.h"

#include <gtest/gtest.h>

namespace {

using Ntp::SymmetricKey;

TEST(SymmetricKey, DefaultIsKeyZeroMd5EmptySecret) {
  SymmetricKey d;
  EXPECT_EQ(d.keyId(), 0);
  EXPECT_EQ(d.keyType(), Ntp::md5);
  EXPECT_TRUE(d.secret().empty());
  EXPECT_TRUE(!d);
  EXPECT_EQ(SymmetricKey(0, Ntp::md5, ""), d);
}

TEST(SymmetricKey, EveryFieldCounts) {
  SymmetricKey const base(0, Ntp::md5, "");
  // The last secret is a single NUL byte: its length is 1, so it must not pass for the empty one.
  SymmetricKey const changed[] = {
      SymmetricKey(1, Ntp::md5, ""),
      SymmetricKey(0, Ntp::sha1, ""),
      SymmetricKey(0, Ntp::md5, "s"),
      SymmetricKey(0, Ntp::md5, Kiv::String8(std::string_view("\0", 1))),
  };
  for (SymmetricKey const& k : changed) {
    EXPECT_NE(k, base) << k;
    EXPECT_FALSE(!k) << k;
  }
  SymmetricKey k(65535, Ntp::sha1, "secret");
  EXPECT_EQ(k.keyId(), 65535);
  EXPECT_EQ(k.keyType(), Ntp::sha1);
  EXPECT_EQ(k.secret(), "secret");
  EXPECT_EQ(k, SymmetricKey(65535, Ntp::sha1, Kiv::String8(std::string("sec") + "ret")));
}

}  // namespace
