// Ip::VrfName: the 100-byte limit on every way in, the text form, order and
// hash.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Kiv/Exception.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/TextForm.h"

namespace {

using Ip::VrfName;
using Kiv::String8;
using namespace std::string_view_literals;

// Both limit tests compare this with the whole of what(), so a reworded message fails them.
constexpr char kTooLong[] = "VrfName::bytes > 100 not allowed";

TEST(VrfNameTest, LimitOnConstruction) {
  std::string hundred(100, 'v');
  EXPECT_EQ(VrfName(String8(hundred)).string().length(), 100u);
  EXPECT_EQ(VrfName(hundred.c_str()).string().view(), hundred);
  // 101 is the first length past the limit, so an off-by-one check fails here.
  for (std::size_t n : {101u, 1000u}) {
    try {
      VrfName v{String8(std::string(n, 'v'))};
      FAIL() << n << " bytes accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), kTooLong);
    }
  }
  EXPECT_THROW(VrfName(std::string(101, 'v').c_str()), Kiv::RangeException);
  EXPECT_TRUE(VrfName().string().empty());
  EXPECT_EQ(VrfName("default").string(), String8("default"));
}

TEST(VrfNameTest, LimitOnTextAndTextForm) {
  std::string hundred(100, '\'');  // each byte prints as two
  String8 text = Kiv::valueToStrep(String8(hundred));
  // The text is 202 characters, two for each of the 100 bytes plus the enclosing quotes, yet it
  // parses: the limit counts decoded bytes.
  EXPECT_EQ(Kiv::strepToValue<VrfName>(text).string().view(), hundred);

  String8 framed = String8("vrf=") + Kiv::valueToStrep(String8(hundred + "x")).view();
  // The prefix takes positions 0 to 3, so 4 is the opening quote. The error's column counts from
  // the start of framed.
  String8::IteratorConst current = framed.iteratorConst(4);
  try {
    VrfName v(current, framed.end());
    FAIL() << "101 bytes accepted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), kTooLong);
    EXPECT_EQ(e.column(), 4);  // the start of the name's text
  }
  // Errors of the string form come from the string reader.
  try {
    Kiv::strepToValue<VrfName>("default");
    FAIL() << "unquoted name accepted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "expected a quoted string");
    EXPECT_EQ(e.column(), 0);
  }

  // The sv suffix keeps the bytes after the embedded NUL, where a plain C string would end.
  for (std::string_view name : {"default"sv, ""sv, "it's \\ \0 \xff"sv}) {
    // Braces are needed: with parentheses this line would declare a function taking a String8.
    VrfName v{String8(name)};
    EXPECT_EQ(Ip::valueToStrep(v), Kiv::valueToStrep(String8(name)));
    EXPECT_EQ(Kiv::strepToValue<VrfName>(Ip::valueToStrep(v)), v);
    std::ostringstream os;
    os << v;
    EXPECT_EQ(os.str(), Ip::valueToStrep(v).view());
  }
}

TEST(VrfNameTest, OrderAndHashAreThoseOfTheText) {
  // The byte 0xff is 255 unsigned but -1 as a signed char, which would sort before the 'r' of
  // "red".
  VrfName a("blue"), b("red"), high("\xff");
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(b < high);  // bytes order as unsigned
  EXPECT_FALSE(a < a);
  EXPECT_EQ(a, VrfName("blue"));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.hash(), String8("blue").hash());
}

}  // namespace
