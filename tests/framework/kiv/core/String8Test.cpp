// Kiv::String8: construction, bytes with NUL, immutability of shared text,
// capacity and reserve, substr, order, hash and IteratorConst.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/String8.h"
#include "tests/framework/kiv/core/AllocationCount.h"

namespace {

using Kiv::String8;
using Kiv::testing::allocationsOnThisThread;
using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(String8Test, ConstructionAndBytes) {
  EXPECT_EQ(String8("abc").view(), "abc");
  EXPECT_EQ(String8("abc"sv).view(), "abc");
  EXPECT_EQ(String8("abc"s).view(), "abc");
  EXPECT_EQ(String8("abcdef", 3).view(), "abc");
  EXPECT_EQ(String8(static_cast<char const*>(nullptr)).length(), 0u);

  String8 withNul("a\0b\0"sv);
  EXPECT_EQ(withNul.length(), 4u);
  EXPECT_EQ(withNul.view(), "a\0b\0"sv);
  EXPECT_EQ(withNul.charPtr()[4], '\0');
  EXPECT_EQ(withNul.str(), "a\0b\0"s);
  EXPECT_EQ(withNul[2], 'b');
  std::string_view asView = withNul;
  EXPECT_EQ(asView.size(), 4u);

  String8 high("\xff\x80", 2);  // not UTF-8: kept as bytes
  EXPECT_EQ(high.length(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(high[0]), 0xffu);
}

TEST(String8Test, EmptyStringsAllocateNothing) {
  std::uint64_t before = allocationsOnThisThread();
  String8 nonEmpty("x");
  EXPECT_EQ(allocationsOnThisThread(), before + 1);  // the counter sees string storage

  String8 abc("abc");
  before = allocationsOnThisThread();
  String8 empties[] = {String8(), String8(""), String8(""sv), String8(std::string()), abc.substr(3), abc.substr(1, 0)};
  String8 appended;
  appended += "";
  appended += String8();
  String8 copied = appended, assigned;
  assigned = copied;
  assigned = std::move(copied);
  std::uint64_t used = allocationsOnThisThread() - before;

  EXPECT_EQ(used, 0u);
  // Every empty string reads the one static empty text: none has a block.
  char const* shared = empties[0].charPtr();
  EXPECT_STREQ(shared, "");
  for (String8 const& e : empties) {
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.charPtr(), shared);
  }
  EXPECT_EQ(assigned.charPtr(), shared);
  EXPECT_EQ(sizeof(String8), sizeof(void*));
}

TEST(String8Test, AppendNeverChangesAnotherCopy) {
  String8 a("abc");
  String8 b = a;
  b += "def";
  EXPECT_EQ(a.view(), "abc");
  EXPECT_EQ(b.view(), "abcdef");
  EXPECT_EQ(a + "x", String8("abcx"));
  EXPECT_EQ(a.view(), "abc");

  // A string built by appending has spare room; a copy taken then must not
  // see later appends made in place.
  String8 grown;
  for (int i = 0; i < 100; ++i) grown += 'x';
  String8 snapshot = grown;
  String8::IteratorConst held = grown.iteratorConst(100);
  std::string_view before = grown.view();
  grown += "tail";
  EXPECT_EQ(snapshot.length(), 100u);
  EXPECT_EQ(snapshot.charPtr()[100], '\0');
  EXPECT_EQ(held.string().length(), 100u);
  EXPECT_TRUE(held.atEnd());
  EXPECT_EQ(grown.length(), 104u);
  EXPECT_EQ(grown.view().substr(100), "tail");
  EXPECT_EQ(before, std::string(100, 'x'));  // the old text is still alive in snapshot

  String8 unique("ab");
  String8 other = unique;
  other += unique;  // appending a string to itself, shared or not
  other += other;
  EXPECT_EQ(other.view(), "abababab");
  EXPECT_EQ(unique.view(), "ab");
  String8 withNul("x");
  withNul += '\0';
  withNul += String8("\0y"sv);
  EXPECT_EQ(withNul.view(), "x\0\0y"sv);
  EXPECT_EQ(withNul.charPtr()[4], '\0');
}

// Appending to a string whose block another copy shares makes a new block,
// sized from the length: building a text while copies of each stage are kept
// (a setter's old value, the temporaries of a chain of +) stays linear.
TEST(String8Test, CapacityStaysProportionalToTheLengthWhateverTheSharing) {
  struct Case {
    char const* what;
    bool keepCopy;
  } cases[] = {{"unshared", false}, {"a copy kept at every step", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    String8 keys("1");
    String8 kept;
    for (int i = 0; i < 2000; ++i) {
      if (c.keepCopy) kept = keys;
      keys += ",7";
      ASSERT_LE(keys.capacity(), 2 * keys.length() + 16) << "after " << i + 1 << " appends";
    }
    EXPECT_EQ(keys.length(), 1u + 2u * 2000u);
  }

  // A chain of + whose every stage is still referenced by an argument.
  String8 path("root");
  for (int i = 0; i < 200; ++i) {
    path = path + "/" + "n";
    ASSERT_LE(path.capacity(), 2 * path.length() + 16) << "level " << i + 1;
  }
}

// reserve gives a string room of its own: a block that a copy shares, or
// one too small, is left to the copies and the text moves once, to a block
// of exactly the room asked for, where appends then go in place; a block of
// its own with the room, or room no longer than the text, changes nothing.
TEST(String8Test, ReserveMakesRoomOfItsOwnAndAppendsGoInPlaceUpToIt) {
  auto reserved = [](std::size_t n) {
    String8 s("abc");
    s.reserve(n);
    return s;
  };
  struct Case {
    char const* what;
    String8 text;
    bool keepCopy;  // a copy shares the block while reserve runs
    std::size_t n;
    bool moves;
    std::size_t capacity;
  } cases[] = {
      {"empty", String8(), false, 100, true, 100},
      {"a block of its own, too small", String8("abc"), false, 100, true, 100},
      {"a shared block", String8("abc"), true, 100, true, 100},
      {"a shared block with the room", reserved(200), true, 100, true, 100},
      {"a block of its own with the room", reserved(200), false, 100, false, 200},
      {"room no longer than the text, shared", String8("abc"), true, 2, false, 3},
      {"no room, empty", String8(), false, 0, false, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    String8 s = std::move(c.text);  // the block is the case's own
    String8 const copy = c.keepCopy ? s : String8();
    std::string const text = s.str();
    char const* block = s.charPtr();
    std::uint64_t before = allocationsOnThisThread();
    s.reserve(c.n);
    EXPECT_EQ(allocationsOnThisThread() - before, c.moves ? 1u : 0u);
    EXPECT_EQ(s.charPtr() != block, c.moves);
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.charPtr()[s.length()], '\0');
    if (c.keepCopy) {
      EXPECT_EQ(copy.charPtr(), block);
    }
    // Appends up to the room go in place, and no copy sees them.
    block = s.charPtr();
    before = allocationsOnThisThread();
    while (s.length() < c.capacity) s += '7';
    EXPECT_EQ(allocationsOnThisThread(), before);
    EXPECT_EQ(s.length(), std::max<std::size_t>(c.capacity, text.size()));
    if (c.capacity > 0) {
      EXPECT_EQ(s.charPtr(), block);
    }
    EXPECT_EQ(s.view().substr(0, text.size()), text);
    if (c.keepCopy) {
      EXPECT_EQ(copy.view(), text);
    }
  }

  // Room beyond what a block may hold is refused, and the string stays.
  String8 s("abc");
  EXPECT_THROW(s.reserve(std::size_t{1} << 41), Kiv::RangeException);
  EXPECT_EQ(s.view(), "abc");
  EXPECT_EQ(s.capacity(), 3u);
}

TEST(String8Test, Substr) {
  String8 s("hello");
  struct Case {
    std::size_t pos, len;
    std::string_view expected;
  } cases[] = {
      {0, String8::npos, "hello"}, {0, 5, "hello"}, {0, 99, "hello"}, {1, 3, "ell"}, {4, 1, "o"},
      {4, 10, "o"},                {5, 1, ""},      {6, 1, ""},       {2, 0, ""},    {String8::npos, 1, ""},
  };
  for (auto const& c : cases) EXPECT_EQ(s.substr(c.pos, c.len).view(), c.expected) << c.pos << "," << c.len;
  EXPECT_EQ(String8("a\0b"sv).substr(1).view(), "\0b"sv);
  EXPECT_EQ(s.substr(1, 3).charPtr()[3], '\0');
}

TEST(String8Test, EqualityAndOrderAreBytewiseUnsigned) {
  EXPECT_EQ(String8("abc"), String8("abc"sv));
  EXPECT_FALSE(String8("a") == String8("a\0"sv));
  EXPECT_FALSE(String8("a\0b"sv) == String8("a\0c"sv));
  // Each pair is strictly ordered first < second.
  std::pair<String8, String8> ordered[] = {
      {"", "a"},
      {"a", "ab"},
      {"a", "a\0"sv},
      {"ab", "b"},
      {"\x7f", "\x80"},
      {"z", "\xff"},
      {"a\x01", "a\xfe"},
      {"A", "a"},
  };
  for (auto const& [lo, hi] : ordered) {
    EXPECT_TRUE(lo < hi) << lo.view() << " < " << hi.view();
    EXPECT_FALSE(hi < lo);
    EXPECT_TRUE(lo <= hi && hi >= lo && hi > lo);
    EXPECT_LT(String8::compare(lo, hi), 0);
    EXPECT_GT(String8::compare(hi, lo), 0);
  }
  EXPECT_FALSE(String8("x") < String8("x"));
  EXPECT_EQ(String8::compare(String8("x"), String8("x")), 0);
}

TEST(String8Test, HashIsFnv1a) {
  struct Case {
    std::string_view text;
    std::uint32_t hash;
  } cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}, {"\xff", 0x7a0b824eu}};
  for (auto const& c : cases) {
    EXPECT_EQ(String8(c.text).hash(), c.hash) << c.text;
    EXPECT_EQ(String8::hashBytes(c.text), c.hash);
    EXPECT_EQ(std::hash<String8>()(String8(c.text)), c.hash);
  }
  EXPECT_NE(String8("a\0"sv).hash(), String8("a").hash());
  std::unordered_set<String8> set{"x", "y", "x"};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(String8("y")), 1u);
}

TEST(String8Test, IteratorConst) {
  String8::IteratorConst it = String8("ab\0"sv).begin();  // keeps the text alive
  EXPECT_EQ(it.position(), 0u);
  EXPECT_EQ(it.remaining(), 3u);
  EXPECT_EQ(*it, 'a');
  EXPECT_EQ(it.rest(), "ab\0"sv);
  ++it;
  EXPECT_EQ(*it, 'b');
  it += 1;
  EXPECT_FALSE(it.atEnd());
  EXPECT_EQ(*it, '\0');
  ++it;
  EXPECT_TRUE(it.atEnd());
  EXPECT_TRUE(it == it.string().end());
  EXPECT_EQ(it.remaining(), 0u);
  EXPECT_EQ(*it, '\0');
  it.positionIs(50);  // past the end reads as the end
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.rest(), "");
  EXPECT_EQ(*it, '\0');

  String8 empty;
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_TRUE(empty.begin().atEnd());
}

TEST(String8Test, StreamsItsBytesAsAStdStringDoes) {
  using namespace std::string_literals;
  struct Case {
    char const* what;
    Kiv::String8 s;
    std::function<void(std::ostream&)> format;
  };
  std::vector<Case> const cases{
      {"plain", "ntp", [](std::ostream&) {}},
      {"empty", "", [](std::ostream&) {}},
      {"a NUL and a byte over 127", Kiv::String8("a\0b\xff"s), [](std::ostream&) {}},
      {"width, right", "ntp", [](std::ostream& os) { os << std::setw(6) << std::setfill('.'); }},
      {"width, left", "ntp", [](std::ostream& os) { os << std::left << std::setw(5); }},
      {"width below the length", "ntp-status", [](std::ostream& os) { os << std::setw(2); }},
  };
  for (Case const& c : cases) {
    std::ostringstream ours, theirs;
    c.format(ours);
    c.format(theirs);
    ours << c.s << '|';
    theirs << c.s.str() << '|';
    EXPECT_EQ(ours.str(), theirs.str()) << c.what;
  }
  Kiv::Name name("ntp");
  std::ostringstream os;
  os << "entity " << name;
  EXPECT_EQ(os.str(), "entity ntp");
}

TEST(String8Test, SharedCopiesAcrossThreads) {
  String8 shared("shared text that every thread copies");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        String8 copy = shared;
        String8 moved = std::move(copy);
        copy = moved;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.view(), "shared text that every thread copies");
}

}  // namespace
