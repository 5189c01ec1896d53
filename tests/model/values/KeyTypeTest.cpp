/*
 * Checks the conversions between KeyType and its number or text: both KeyTypeInstance overloads
 * must raise for anything unknown, while stringValue must print even numbers that have no
 * enumerator.
 */
#include "model/values/KeyType.h"

#include <gtest/gtest.h>

#include <functional>

#include "Kiv/Exception.h"

namespace {

static_assert(Ntp::md5 == Ntp::KeyType::md5 && Ntp::sha1 == Ntp::KeyType::sha1);
static_assert(Ntp::md5 == 0 && Ntp::sha1 == 1);
static_assert(sizeof(Ntp::KeyType) == 4);

// The message must be exactly "KeyType"; an exception of another type is not caught here and fails
// the calling test.
void expectKeyTypeError(std::function<void()> const& call, char const* what) {
  try {
    call();
    ADD_FAILURE() << what << " accepted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "KeyType") << what;
  }
}

TEST(KeyType, InstanceFromNumber) {
  EXPECT_EQ(Ntp::KeyTypeInstance(0u), Ntp::md5);
  EXPECT_EQ(Ntp::KeyTypeInstance(1u), Ntp::sha1);
  for (unsigned bad : {2u, 7u, 0xffffffffu}) expectKeyTypeError([bad] { Ntp::KeyTypeInstance(bad); }, "number");
}

TEST(KeyType, InstanceFromExactText) {
  EXPECT_EQ(Ntp::KeyTypeInstance(Kiv::String8("md5")), Ntp::md5);
  EXPECT_EQ(Ntp::KeyTypeInstance(Kiv::String8("sha1")), Ntp::sha1);
  // "0" is refused although 0 is the number of md5: text and number are separate ways in.
  for (char const* bad : {"MD5", "Sha1", "", "md5 ", " md5", "md", "sha256", "0"})
    expectKeyTypeError([bad] { Ntp::KeyTypeInstance(Kiv::String8(bad)); }, bad);
  // A comparison that stopped at the NUL would take these 4 bytes for "md5".
  expectKeyTypeError([] { Ntp::KeyTypeInstance(Kiv::String8(std::string_view("md5\0", 4))); }, "md5 NUL");
}

TEST(KeyType, StringValueMarksCorruptNumbers) {
  EXPECT_EQ(Ntp::stringValue(Ntp::md5), "md5");
  EXPECT_EQ(Ntp::stringValue(Ntp::sha1), "sha1");
  EXPECT_EQ(Ntp::stringValue(static_cast<Ntp::KeyType>(7)), "KeyType(7)");
  // The number is printed as signed, so 0xffffffff shows as -1.
  EXPECT_EQ(Ntp::stringValue(static_cast<Ntp::KeyType>(0xffffffffu)), "KeyType(-1)");
}

}  // namespace
