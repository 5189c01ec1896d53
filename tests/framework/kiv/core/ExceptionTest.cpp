// Kiv::Exception and its kinds, and Kiv::format.
#include <gtest/gtest.h>

#include <string>

#include "Kiv/Exception.h"
#include "Kiv/Format.h"

namespace {

using namespace std::string_view_literals;

TEST(ExceptionTest, TextIdsColumnAndAttribute) {
  try {
    Kiv::throwRangeException("Server::minpoll > 17 not allowed");
    FAIL() << "no exception";
  } catch (std::exception const& e) {
    EXPECT_STREQ(e.what(), "Server::minpoll > 17 not allowed");
    // The handler sees only std::exception, so the cast checks the thrown type; ASSERT stops the
    // test before a null pointer is used.
    auto const* range = dynamic_cast<Kiv::RangeException const*>(&e);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->column(), Kiv::Exception::kNoColumn);
    EXPECT_TRUE(range->attribute().empty());
    for (unsigned id = 0; id < 64; ++id) EXPECT_FALSE(range->hasId(id));
  }
  EXPECT_THROW(Kiv::throwInternalException("reactor re-entered"), Kiv::InternalException);
  // The narrower handler must come first, since Kiv::Exception would also catch a range exception
  // and hide the wrong kind.
  try {
    Kiv::throwInternalException("reactor re-entered");
  } catch (Kiv::RangeException const&) {
    FAIL() << "an internal exception is not a range exception";
  } catch (Kiv::Exception const& e) {
    EXPECT_EQ(e.text(), Kiv::String8("reactor re-entered"));
  }

  Kiv::RangeException e("t");
  // 0 and 63 are the ends of the id set, and 64 is the first id past it.
  for (unsigned id : {0u, 12u, 63u, 64u, 1000u}) e.idIs(id);
  EXPECT_TRUE(e.hasId(0));
  EXPECT_TRUE(e.hasId(12));
  EXPECT_TRUE(e.hasId(63));
  EXPECT_FALSE(e.hasId(1));
  EXPECT_FALSE(e.hasId(64));  // outside the id set: ignored
  e.columnIs(7);
  e.attributeIs("vrfAndHost.vrf");
  Kiv::RangeException copy = e;  // what a rethrow by value carries
  EXPECT_TRUE(copy.hasId(12));
  EXPECT_EQ(copy.column(), 7);
  EXPECT_EQ(copy.attribute(), Kiv::String8("vrfAndHost.vrf"));
  EXPECT_STREQ(copy.what(), "t");  // annotations never change the text
}

TEST(ExceptionTest, Format) {
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a long long.
  EXPECT_EQ(Kiv::format("%d-%s-%lld", 42, "x", -9223372036854775807LL - 1).view(), "42-x--9223372036854775808");
  EXPECT_TRUE(Kiv::format("%s", "").empty());
  // The sv literal keeps all three bytes; a plain C string would end at the NUL.
  EXPECT_EQ(Kiv::format("a%cb", 0).view(), "a\0b"sv);  // the bytes vsnprintf wrote, NUL included
  for (std::size_t n : {254u, 255u, 256u, 257u, 1000u}) {
    std::string arg(n, 'q');
    // The result has n + 3 bytes, two brackets and the NUL besides the argument: 254 gives 257.
    Kiv::String8 out = Kiv::format("<%s>%c", arg.c_str(), 0);
    EXPECT_EQ(out.view(), "<" + arg + ">" + std::string(1, '\0')) << n;
  }
}

}  // namespace
