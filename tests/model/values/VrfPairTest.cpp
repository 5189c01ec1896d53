// Behaviour shared by the two VRF pair values, tested once for both.
#include <gtest/gtest.h>

#include <string>

#include "Kiv/Exception.h"
#include "model/values/DefaultVrfName.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace {

// Makes a pair from two texts, the second one being the host or the
// interface name.
struct HostPair {
  using Value = Ntp::VrfAndHost;
  static Value make(Kiv::String8 const& vrf, Kiv::String8 const& second) { return Value(Ip::VrfName(vrf), second); }
  static std::uint32_t secondHash(Value const& v) { return v.ipOrHost().hash(); }
  static bool secondIsEmpty(Value const& v) { return v.ipOrHost().empty(); }
};

struct IntfPair {
  using Value = Ntp::VrfAndIntf;
  static Value make(Kiv::String8 const& vrf, Kiv::String8 const& second) {
    return Value(Ip::VrfName(vrf), Lumbo::IntfId(second));
  }
  static std::uint32_t secondHash(Value const& v) { return v.intf().hash(); }
  static bool secondIsEmpty(Value const& v) { return v.intf() == Lumbo::IntfId(Kiv::String8()); }
};

template <class P>
class VrfPair : public ::testing::Test {};
using Pairs = ::testing::Types<HostPair, IntfPair>;
TYPED_TEST_SUITE(VrfPair, Pairs);

TYPED_TEST(VrfPair, DefaultIsVrfDefaultAndEmptySecondField) {
  typename TypeParam::Value v;
  EXPECT_EQ(v.vrf().string(), "default");
  EXPECT_TRUE(TypeParam::secondIsEmpty(v));
  EXPECT_TRUE(!v);
  EXPECT_EQ(v, TypeParam::make("default", ""));
}

TYPED_TEST(VrfPair, OnlyTheDefaultValueIsEmpty) {
  // The empty VRF name is not the default one: it is what the text parser
  // starts from, and must not count as the default value.
  char const* const nonDefault[][2] = {{"default", "10.0.0.1"}, {"mgmt", ""}, {"", ""}};
  for (auto const& f : nonDefault) EXPECT_FALSE(!TypeParam::make(f[0], f[1])) << f[0] << " / " << f[1];
}

TYPED_TEST(VrfPair, OrderIsVrfFirstThenSecondField) {
  struct Case {
    char const* a[2];
    char const* b[2];
    int relation;  // -1: a < b, 0: equal, 1: a > b
  };
  Case const cases[] = {
      {{"a", "z"}, {"b", "a"}, -1},  // the VRF decides before the second field
      {{"x", "a"}, {"x", "b"}, -1},  // equal VRFs: the second field decides
      {{"x", "b"}, {"x", "b"}, 0},
      {{"", "z"}, {"a", ""}, -1},
      {{"ab", ""}, {"a", "z"}, 1},  // a prefix sorts first
      {{"default", "10.0.0.2"}, {"default", "10.0.0.10"}, 1},  // bytewise, not numeric
  };
  for (Case const& c : cases) {
    auto a = TypeParam::make(c.a[0], c.a[1]);
    auto b = TypeParam::make(c.b[0], c.b[1]);
    SCOPED_TRACE(testing::Message() << a << " vs " << b);
    EXPECT_EQ(a == b, c.relation == 0);
    EXPECT_EQ(a != b, c.relation != 0);
    EXPECT_EQ(a < b, c.relation < 0);
    EXPECT_EQ(a <= b, c.relation <= 0);
    EXPECT_EQ(a > b, c.relation > 0);
    EXPECT_EQ(a >= b, c.relation >= 0);
    EXPECT_EQ(b < a, c.relation > 0);
  }
}

TYPED_TEST(VrfPair, HashFeedsVrfThenSecondField) {
  auto v = TypeParam::make("mgmt", "Ethernet1");
  EXPECT_EQ(v.hash(), Ntp::pairHash(Kiv::String8("mgmt").hash(), TypeParam::secondHash(v)));
  EXPECT_EQ(v.hash(), TypeParam::make(Kiv::String8(std::string("mg") + "mt"), "Ethernet1").hash());
  EXPECT_NE(TypeParam::make("a", "b").hash(), TypeParam::make("b", "a").hash());
}

TYPED_TEST(VrfPair, VrfNameOfAtMost100Bytes) {
  EXPECT_EQ(TypeParam::make(std::string(100, 'v'), "x").vrf().string().length(), 100u);
  try {
    TypeParam::make(std::string(101, 'v'), "x");
    FAIL() << "101-byte VRF name accepted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "VrfName::bytes > 100 not allowed");
  }
}

TEST(DefaultVrfName, DefaultValuesShareOneText) {
  // Default construction takes a reference on the shared name instead of
  // allocating a text of its own.
  char const* shared = Ntp::defaultVrfName().string().charPtr();
  EXPECT_EQ(Ntp::defaultVrfName().string(), "default");
  EXPECT_EQ(Ntp::VrfAndHost().vrf().string().charPtr(), shared);
  EXPECT_EQ(Ntp::VrfAndIntf().vrf().string().charPtr(), shared);
}

}  // namespace
