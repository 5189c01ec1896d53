// Lumbo::IntfId: one identifier per interface name, order and hash by name,
// the text form carrying the name, creation from several threads, and the
// bounds of the table of names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/Lumbo/IntfId.h"
#include "Kiv/TextForm.h"

namespace {

using Kiv::String8;
using Lumbo::IntfId;
using namespace std::string_view_literals;

TEST(IntfIdTest, OneIdentifierPerName) {
  EXPECT_EQ(IntfId().value(), 0u);
  EXPECT_EQ(IntfId(String8()).value(), 0u);
  EXPECT_TRUE(IntfId().name().empty());

  IntfId eth1(String8("Ethernet1")), eth2(String8("Ethernet2"));
  EXPECT_NE(eth1.value(), 0u);
  EXPECT_EQ(IntfId(String8("Ethernet1")), eth1);
  EXPECT_NE(eth1, eth2);
  EXPECT_NE(IntfId(String8("Ethernet1\0"sv)), eth1);  // every byte counts
  EXPECT_EQ(eth1.name(), String8("Ethernet1"));
  EXPECT_EQ(IntfId(String8("\0\xff"sv)).name().view(), "\0\xff"sv);

  // Re-initialising an existing identifier, as the model's values do.
  IntfId id = eth1;
  id.handleInitialized(String8("Ethernet2"));
  EXPECT_EQ(id, eth2);
  id.handleInitialized(String8());
  EXPECT_EQ(id, IntfId());
}

TEST(IntfIdTest, OrderAndHashFollowTheName) {
  // Made in the opposite of name order, so the numbers order the other way.
  IntfId z(String8("zz-order")), m(String8("mm-order")), a(String8("aa-order"));
  EXPECT_TRUE(a < m);
  EXPECT_TRUE(m < z);
  EXPECT_TRUE(IntfId() < a);
  EXPECT_FALSE(z < a);
  EXPECT_FALSE(a < a);
  EXPECT_EQ(a.hash(), String8("aa-order").hash());
  EXPECT_EQ(IntfId().hash(), String8().hash());
}

TEST(IntfIdTest, TextFormCarriesTheName) {
  for (std::string_view name : {""sv, "Ethernet3/1"sv, "it's"sv, "\x01\x80"sv}) {
    IntfId id{String8(name)};
    String8 text = Lumbo::valueToStrep(id);
    EXPECT_EQ(text, Kiv::valueToStrep(String8(name)));
    EXPECT_EQ(Kiv::strepToValue<IntfId>(text), id) << text.view();
    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), text.view());
  }
  String8 framed("intf='Ethernet4', next");
  String8::IteratorConst current = framed.iteratorConst(5);
  EXPECT_EQ(Lumbo::sequenceToValue(current, framed.end(), static_cast<IntfId*>(nullptr)).name(),
            String8("Ethernet4"));
  EXPECT_EQ(current.position(), 16u);
  try {
    Kiv::strepToValue<IntfId>("'Ethernet5");
    FAIL() << "parsed";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "unterminated string");
    EXPECT_EQ(e.column(), 10);
  }
}

TEST(IntfIdTest, ConcurrentCreationAgrees) {
  constexpr int kThreads = 8, kNames = 300;
  std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &ids] {
      for (int k = 0; k < kNames; ++k) {
        int i = t % 2 ? k : kNames - 1 - k;  // half the threads go backwards
        ids[t][i] = IntfId(String8("Concurrent" + std::to_string(i))).value();
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]) << "thread " << t;
  std::set<std::uint32_t> distinct(ids[0].begin(), ids[0].end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(distinct.count(0), 0u);
  for (int i = 0; i < kNames; ++i)
    EXPECT_EQ(IntfId(String8("Concurrent" + std::to_string(i))).name(), String8("Concurrent" + std::to_string(i)));
}

}  // namespace

namespace {

std::string rangeError(std::function<void()> const& f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "";
}

// In the child of a death test a failed check ends the process, with what
// failed on standard error.
void check(bool ok, char const* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

}  // namespace

// Names are never forgotten, so the table is bounded, by its bytes and by
// its count: a new name beyond a bound is refused and enters nothing, and
// the names already there still give their identifiers. The table is the
// process's, so it is filled in a child process.
TEST(IntfIdTest, TheTableOfNamesIsBounded) {
  EXPECT_EXIT(
      {
        IntfId first(String8("bounded-first"));
        std::size_t const big = 1u << 20;
        int made = 0;
        // Room is left for the short names below.
        while (IntfId::tableBytes() + 2 * big <= IntfId::kMaxNameBytes)
          IntfId(String8(std::string(big - 8, 'x') + std::to_string(100000 + made++)));
        std::size_t bytes = IntfId::tableBytes();
        std::size_t names = IntfId::tableNames();
        check(made > 10, "names of 1 MiB were made");
        std::size_t left = IntfId::kMaxNameBytes - bytes;
        check(rangeError([&] { IntfId(String8(std::string(left + 1, 'y'))); }) == "IntfId table full",
              "a name over the bytes left is refused");
        check(IntfId::tableBytes() == bytes && IntfId::tableNames() == names, "a refused name enters nothing");
        check(IntfId(String8("bounded-first")) == first, "a name already there keeps its identifier");
        // Short names fill the count.
        for (int i = 0; IntfId::tableNames() < IntfId::kMaxNames; ++i) IntfId(String8("n" + std::to_string(i)));
        check(rangeError([] { IntfId(String8("one more")); }) == "IntfId table full", "a name past the count");
        check(IntfId::tableNames() == IntfId::kMaxNames, "the count stays at its bound");
        check(IntfId(String8("n0")).name() == "n0" && IntfId(String8()).value() == 0, "names there still work");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
