/*
 * Exercises the map with keys whose hashes are chosen by hand, so that the iteration order can be
 * written down in advance, and then with long random runs compared with a std::map after every
 * step. Both rest on the same order: members sort by the bit-reversed hash first and by the key
 * among equals. The members are counted objects that carry their key and their chain link
 * themselves; add makes one and leaves the map holding its only count. Two global counters follow
 * the members' lives, so tests that read them use the fixture, which zeroes them before the test
 * and looks for leaks after it. Death tests cover insertions and walks that break the map's
 * invariants.
 */
#include "Kiv/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Kiv/Ptr.h"
#include "Kiv/String8.h"

namespace {

using Kiv::bitReverse;
using Kiv::Ptr;
using Kiv::String8;

// A key whose hash the test chooses, so that positions can be made equal or
// made to differ in one bit. Keys with the same hash order by id.
struct Probe {
  // The defaults make Probe{} the pair (0, 0), whose position is also 0, so as a start key it
  // comes before any other Probe.
  std::uint32_t h = 0;
  int id = 0;
  std::uint32_t hash() const noexcept { return h; }
  // True for (0, 0) alone. Probe{0, 1} has the same hash and still is not a default key, which
  // lets HasBookmark tell a test of the key from a test of the hash.
  bool operator!() const noexcept { return h == 0 && id == 0; }
  friend bool operator==(Probe const&, Probe const&) = default;
  // The hash is compared only between equal ids, so this order differs from the iteration order:
  // at(r + 1, 0) is less than at(r - 1, 9) as a key but comes after it in the map. Both fields
  // take part, which keeps it consistent with ==.
  friend bool operator<(Probe const& a, Probe const& b) noexcept { return a.id != b.id ? a.id < b.id : a.h < b.h; }
};

// gtest finds this by argument-dependent lookup when it prints a failed comparison. std::hex
// sticks to the stream, so std::dec has to come before the id.
void PrintTo(Probe const& p, std::ostream* os) {
  *os << "Probe{0x" << std::hex << p.h << std::dec << ", " << p.id << "}";
}

// A key at the given position.
Probe at(std::uint32_t position, int id) { return Probe{bitReverse(position), id}; }

// Members constructed minus members destroyed, over all Item types together. It is a plain int, so
// members must be made and dropped on one thread.
int live = 0;
// Grows until reset. Tests that loop over cases set it to zero for each case, because the map of
// the previous case adds to it on leaving its scope.
int destroyed = 0;

// The smallest member type used here: a key to read and one pointer for the chain. The count comes
// from the base class, and the constructor and destructor keep the global counters.
template <class Key>
class Item : public Kiv::VFPtrInterface {
 public:
  explicit Item(Key key, int v = 0) : value(v), key_(std::move(key)) { ++live; }
  ~Item() override {
    --live;
    ++destroyed;
  }
  Key const& fwkKey() const noexcept { return key_; }
  Item* fwkHmNext() const noexcept { return next_; }
  // The link is a raw pointer and setting it takes no count, so being pointed to by a neighbour
  // does not keep a member alive.
  void fwkHmNextIs(Item* n) noexcept { next_ = n; }

  // Neither the hash nor the order depends on it, so it may change while the member is linked;
  // RandomRun does this to replace a value in place.
  int value;

 private:
  // There is no setter: the place of a linked member follows from its key, and a changed key could
  // no longer be found there.
  Key key_;
  // Null for an unlinked member and also for the last one of a chain, so the link alone cannot
  // tell whether a member is in a map.
  Item* next_ = nullptr;
};

template <class Key>
using Map = Kiv::HashMap<Item<Key>, Key>;

// Inserts a new member with the key; the map holds the only count.
template <class Key>
Item<Key>* add(Map<Key>& map, Key key, int value = 0) {
  Ptr<Item<Key>> m = Kiv::makePtr<Item<Key>>(std::move(key), value);
  // The argument has been moved from by now, so the position is computed from the member's own
  // key.
  map.newMember(m.get(), Map<Key>::reversedHash(m->fwkKey()));
  // The count of the local pointer ends here and the map's remains. The result is therefore valid
  // only while the member stays linked or the caller takes a count.
  return m.get();
}

// Collects from the member the iterator stands on, that one included, to the end. The iterator is
// taken by value, so the caller's does not move.
template <class Key>
std::vector<Key> keysFrom(typename Map<Key>::IteratorConst it) {
  std::vector<Key> keys;
  for (; it; it.advance()) keys.push_back(it->fwkKey());
  return keys;
}

template <class Key>
std::vector<Key> keys(Map<Key> const& map) {
  return keysFrom<Key>(typename Map<Key>::IteratorConst(&map));
}

// Records every member deleteAll reports, and checks that each one has left
// the map by the time it is reported.
template <class Key>
class RecordingIterator : public Map<Key>::Iterator {
 public:
  using Map<Key>::Iterator::Iterator;
  void deleteNotify(Item<Key>* m) const override {
    // The this-> is required because the base class depends on Key and its names are not looked up
    // otherwise.
    EXPECT_EQ(this->map()->member(m->fwkKey()), nullptr);
    EXPECT_EQ(m->fwkHmNext(), nullptr);
    // Recorded before the callback runs, so a callback that throws still leaves the key in the
    // list. The key is copied because the member need not outlive the report.
    notified.push_back(m->fwkKey());
    if (onNotify) onNotify(m);
  }
  // Mutable because deleteNotify is const in the interface it overrides.
  mutable std::vector<Key> notified;
  // Optional: empty, or set back to nullptr, the iterator only records.
  std::function<void(Item<Key>*)> onNotify;
};

class HashMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live = 0;
    destroyed = 0;
  }
  // Runs after the test body has returned, when the maps and pointers local to it are gone, so a
  // member still alive here has a count that nobody released.
  void TearDown() override { EXPECT_EQ(live, 0) << "members leaked"; }
};

TEST(HashMapBitReverse, MirrorsTheBits) {
  struct Case {
    std::uint32_t in, out;
  };
  // In 0x12345678 the last digit 8 (1000) becomes the first digit 1 (0001), 7 becomes E, 6 stays 6
  // and so on, which gives 0x1E6A2C48.
  for (Case c : {Case{0, 0}, Case{1, 0x80000000u}, Case{0x80000000u, 1}, Case{2, 0x40000000u},
                 Case{0x12345678u, 0x1E6A2C48u}, Case{0x0000FFFFu, 0xFFFF0000u}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    EXPECT_EQ(bitReverse(c.in), c.out) << std::hex << c.in;
    // Reversal must be its own inverse: at() reverses a wanted position to get a hash, and the map
    // reverses that hash back to the position.
    EXPECT_EQ(bitReverse(c.out), c.in) << std::hex << c.out;
  }
}

TEST(HashMapKeyTraits, HashBeforeReversalAndDefault) {
  using Kiv::HashMapKeyTraits;
  EXPECT_EQ(HashMapKeyTraits<std::uint16_t>::hash(700), 700u);
  EXPECT_TRUE(HashMapKeyTraits<std::uint16_t>::isDefault(0));
  EXPECT_FALSE(HashMapKeyTraits<std::uint16_t>::isDefault(1));
  // A negative key hashes as its 32-bit pattern, so -1 gives all ones.
  EXPECT_EQ(HashMapKeyTraits<std::int32_t>::hash(-1), 0xFFFFFFFFu);
  EXPECT_EQ(HashMapKeyTraits<String8>::hash(String8("eth0")), String8("eth0").hash());
  EXPECT_TRUE(HashMapKeyTraits<String8>::isDefault(String8()));
  EXPECT_FALSE(HashMapKeyTraits<String8>::isDefault(String8("x")));
  // For this class the expected results are those of its own hash() and operator!.
  EXPECT_EQ(HashMapKeyTraits<Probe>::hash(Probe{42, 1}), 42u);
  EXPECT_TRUE(HashMapKeyTraits<Probe>::isDefault(Probe{}));
  EXPECT_FALSE(HashMapKeyTraits<Probe>::isDefault(Probe{0, 1}));
  EXPECT_EQ(Map<Probe>::reversedHash(Probe{1, 0}), 0x80000000u);
}

using HashMapOrderTest = HashMapTest;

TEST_F(HashMapOrderTest, HashesDifferingInTheLowestBitEndFarApart) {
  Map<Probe> map;
  // 256 members spread evenly over the positions.
  for (std::uint32_t i = 0; i < 256; ++i) add(map, at(i << 24, 1));
  // Id 0 puts each of these two before the filler member at the same position, whose id is 1.
  add(map, Probe{0x10, 0});
  add(map, Probe{0x11, 0});
  std::vector<Probe> order = keys(map);
  ASSERT_EQ(order.size(), 258u);
  // Gives the size of the list, 258, for a key that is absent, which matches neither expected
  // index.
  auto index = [&](Probe k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  // 0x10 reverses to 0x08000000, 0x11 to 0x88000000.
  EXPECT_EQ(index(Probe{0x10, 0}), 8);
  // 0x88 is 136, so the fillers 0 to 135 come before it, and so does 0x10, inserted at index 8:
  // 136 + 1 = 137.
  EXPECT_EQ(index(Probe{0x11, 0}), 137);
}

TEST_F(HashMapOrderTest, EqualPositionsFollowKeyOrderWhateverTheInsertionOrder) {
  std::uint32_t const r = 0x5A000000u;
  // The first key has the highest id and the last one the lowest, so sorting by key alone would
  // fail here.
  std::vector<Probe> const expected{at(r - 1, 9), at(r, 1), at(r, 2), at(r, 3), at(r, 4), at(r + 1, 0)};
  std::vector<Probe> insertion{at(r, 3), at(r + 1, 0), at(r, 1), at(r, 4), at(r - 1, 9), at(r, 2)};
  // next_permutation stops after the greatest arrangement, so it has to start from the sorted one
  // to go through all 720 orders of the six keys.
  std::sort(insertion.begin(), insertion.end());
  do {
    Map<Probe> map;
    for (Probe const& k : insertion) add(map, k);
    ASSERT_EQ(keys(map), expected);
    for (Probe const& k : expected) ASSERT_NE(map.member(k), nullptr);
    // Four members share this position and none has id 5, so an equal position must not be taken
    // for an equal key.
    EXPECT_EQ(map.member(at(r, 5)), nullptr);
  } while (std::next_permutation(insertion.begin(), insertion.end()));
}

TEST_F(HashMapOrderTest, ResizingKeepsTheOrderAndIteratorsInPlace) {
  Map<String8> map;
  int n = 0;
  while (map.members() < map.buckets() || map.buckets() < 64) add(map, String8("intf" + std::to_string(n++)));
  // The loop has stopped with as many members as buckets, at least 64 of each. One more insertion
  // would exceed one member per bucket, so it must double the table.
  std::size_t const before = map.buckets();
  std::vector<String8> const order = keys(map);
  // The comparison spells out the map's order: position first, then the key as the tie-breaker.
  ASSERT_TRUE(std::is_sorted(order.begin(), order.end(), [](String8 const& a, String8 const& b) {
    return std::pair(Map<String8>::reversedHash(a), a) < std::pair(Map<String8>::reversedHash(b), b);
  }));

  // An iterator half-way through, then the insertion that doubles the table.
  Map<String8>::IteratorConst it(&map, order[order.size() / 2]);
  String8 const extra("intf" + std::to_string(n));
  add(map, extra);
  EXPECT_EQ(map.buckets(), 2 * before);
  std::vector<String8> grown = keys(map);
  // The key was added just above, so find hits; erasing at end() would be undefined.
  grown.erase(std::find(grown.begin(), grown.end(), extra));
  EXPECT_EQ(grown, order);
  std::vector<String8> rest = keysFrom<String8>(it);
  // Here the new key may lie before the iterator's place and be missing from the list. remove
  // accepts that, where find with erase would not.
  rest.erase(std::remove(rest.begin(), rest.end(), extra), rest.end());
  EXPECT_EQ(rest, std::vector<String8>(order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2), order.end()));

  // Removing all but every eighth member shrinks the table; the survivors
  // keep their order.
  ASSERT_TRUE(map.deleteMember(map.member(extra)));
  std::vector<String8> kept;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i % 8 == 0)
      kept.push_back(order[i]);
    else
      map.memberDel(order[i]);
  // From 64 members in 64 buckets, say, 8 remain, fewer than one per four buckets, so the table
  // has to give up buckets.
  EXPECT_LT(map.buckets(), before);
  EXPECT_EQ(keys(map), kept);
  EXPECT_EQ(map.auditErrors(), 0u);
}

TEST_F(HashMapOrderTest, TableNeverShrinksBelowItsInitialSize) {
  Map<std::uint16_t> map(5);
  // The size asked for is rounded up to a power of two: 5 gives 8.
  EXPECT_EQ(map.buckets(), 8u);
  for (std::uint16_t k = 1; k <= 100; ++k) add(map, k);
  // With at most one member per bucket, 100 members do not fit in 64 buckets and take 128.
  EXPECT_EQ(map.buckets(), 128u);
  for (std::uint16_t k = 1; k <= 100; ++k) map.memberDel(k);
  // An empty table goes back to the size it was built with, 8, and not to 1. The second round
  // checks the same for deleteAllSilently.
  EXPECT_EQ(map.buckets(), 8u);
  for (std::uint16_t k = 1; k <= 100; ++k) add(map, k);
  map.deleteAllSilently();
  EXPECT_EQ(map.buckets(), 8u);
}

using HashMapIteratorTest = HashMapTest;

TEST_F(HashMapIteratorTest, PositionedAtAKey) {
  Map<Probe> map;
  // Two of the members share the position 0x20000000 with ids 1 and 3, which leaves room for a
  // start key, id 2, that falls between them.
  for (Probe k : {at(0x10000000, 1), at(0x20000000, 1), at(0x20000000, 3), at(0x30000000, 1)}) add(map, k);
  struct Case {
    char const* what;
    Probe start;
    std::vector<Probe> visits;
  };
  std::vector<Case> const cases{
      {"a member's key", at(0x20000000, 1), {at(0x20000000, 1), at(0x20000000, 3), at(0x30000000, 1)}},
      {"absent, between equal positions", at(0x20000000, 2), {at(0x20000000, 3), at(0x30000000, 1)}},
      {"absent, between positions", at(0x28000000, 0), {at(0x30000000, 1)}},
      {"before the first", Probe{}, keys(map)},
      {"after the last, same position", at(0x30000000, 2), {}},
      {"after the last", at(0xF0000000, 0), {}},
  };
  for (Case const& c : cases) {
    Map<Probe>::IteratorConst it(&map, c.start);
    EXPECT_EQ(it.done(), c.visits.empty()) << c.what;
    EXPECT_EQ(keysFrom<Probe>(it), c.visits) << c.what;
    // startAtHash follows the same rule as the positioned iterator: the member with the key, else
    // the next one in order, else null.
    EXPECT_EQ(map.startAtHash(c.start), it.ptr()) << c.what;
    // Range-for over the iterator walks the same members, on a copy.
    std::vector<Probe> ranged;
    for (Item<Probe>& m : it) ranged.push_back(m.fwkKey());
    EXPECT_EQ(ranged, c.visits) << c.what;
    EXPECT_EQ(map.startAtHash(c.start), it.ptr()) << c.what << ": the iterator itself has not moved";
    // find stands on the member with the key, or nowhere.
    bool const present = !c.visits.empty() && c.visits.front() == c.start;
    EXPECT_EQ(map.contains(c.start), present) << c.what;
    Map<Probe>::IteratorConst found = map.find(c.start);
    // Unlike a positioned iterator, find does not move on to the next member. For at(0x28000000,
    // 0) the iterator stands on at(0x30000000, 1) while find gives null.
    EXPECT_EQ(found.ptr(), present ? it.ptr() : nullptr) << c.what;
  }
  std::vector<Probe> all;
  for (Item<Probe> const& m : map) all.push_back(m.fwkKey());
  EXPECT_EQ(all, keys(map));

  Map<Probe>::IteratorConst it(&map, at(0x30000000, 1));
  it.advance();
  EXPECT_TRUE(it.done());
  // Advancing a finished iterator must leave it finished.
  it.advance();
  EXPECT_TRUE(it.done());
  // reset goes to the first member of the map, not back to the key the iterator was built with.
  it.reset();
  EXPECT_EQ(it->fwkKey(), at(0x10000000, 1));

  Map<Probe> empty;
  for (Item<Probe>& m : empty) ADD_FAILURE() << "an empty map has no member " << m.fwkKey().id;
  EXPECT_FALSE(empty.contains(at(1, 1)));
  EXPECT_TRUE(empty.find(at(1, 1)).done());
  EXPECT_TRUE(Map<Probe>::IteratorConst(&empty).done());
  EXPECT_TRUE(Map<Probe>::IteratorConst(&empty, at(1, 1)).done());
  EXPECT_TRUE(Map<Probe>::IteratorConst().done());
  EXPECT_TRUE(Map<Probe>::IteratorConst(nullptr, at(1, 1)).done());
}

TEST_F(HashMapIteratorTest, RemovedMembersKeepTheirPlace) {
  // One chain of five members; each case removes some while the iterator
  // stands on the second one, then walks on.
  struct Case {
    char const* what;
    std::vector<int> remove;  // ids, 2 being the current member
    std::vector<int> rest;    // ids visited after it
  };
  std::vector<Case> const cases{
      {"the current member", {2}, {3, 4, 5}},
      {"the next member", {3}, {4, 5}},
      {"current and next", {2, 3}, {4, 5}},
      {"a member before", {1}, {3, 4, 5}},
      {"all", {1, 2, 3, 4, 5}, {}},
  };
  for (Case const& c : cases) {
    Map<Probe> map;
    for (int id = 1; id <= 5; ++id) add(map, at(0x40000000, id));
    Map<Probe>::IteratorConst it(&map, at(0x40000000, 2));
    Item<Probe>* current = it.ptr();
    for (int id : c.remove) EXPECT_TRUE(map.memberDel(at(0x40000000, id)));
    bool const gone = std::find(c.remove.begin(), c.remove.end(), 2) != c.remove.end();
    EXPECT_EQ(it.ptr(), current) << c.what;
    // The map's count and the iterator's make 2. After the removal only the iterator's is left,
    // and it is what keeps the pointer compared above valid.
    EXPECT_EQ(it->references(), gone ? 1u : 2u) << c.what << ": the iterator keeps its member";
    // A removed member has lost its link, so the walk goes on by place: with 2 and 3 gone, the
    // first member after (0x40000000, 2) is 4.
    it.advance();
    std::vector<int> rest;
    for (; it; it.advance()) rest.push_back(it->fwkKey().id);
    EXPECT_EQ(rest, c.rest) << c.what;
  }

  // A range-for goes on in the same way when its body removes members: the
  // element stays valid, and the walk resumes from its place.
  {
    Map<Probe> map;
    for (int id = 1; id <= 5; ++id) add(map, at(0x40000000, id));
    std::vector<int> visited;
    for (Item<Probe>& m : map) {
      if (m.fwkKey().id == 2) {
        // The returned pointer is dropped at once, so m lives on only through the count of the
        // loop's hidden iterator; it is read again below.
        map.memberDel(at(0x40000000, 2));
        map.memberDel(at(0x40000000, 3));
      }
      visited.push_back(m.fwkKey().id);
    }
    // 2 is listed because it was removed during its own visit, 3 is not because it went before the
    // walk reached it.
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 4, 5}));
  }
  static_assert(std::ranges::input_range<Map<Probe>>);
  static_assert(std::ranges::input_range<Map<Probe>::IteratorConst>);
  static_assert(std::ranges::input_range<Map<Probe>::Iterator>);

  // Removed and put back: the walk goes on from the member's place.
  Map<Probe> map;
  for (int id = 1; id <= 3; ++id) add(map, at(0x40000000, id));
  Map<Probe>::IteratorConst it(&map, at(0x40000000, 1));
  // The same object goes back in, so the iterator stands on a member that was unlinked and linked
  // again. It must not be visited twice.
  Ptr<Item<Probe>> m = map.memberDel(at(0x40000000, 1));
  map.newMember(m.get(), Map<Probe>::reversedHash(m->fwkKey()));
  it.advance();
  EXPECT_EQ(it->fwkKey(), at(0x40000000, 2));
}

TEST_F(HashMapIteratorTest, HasBookmark) {
  Map<std::uint16_t> numbers;
  add<std::uint16_t>(numbers, 0);
  add<std::uint16_t>(numbers, 7);
  Map<String8> names;
  add(names, String8());
  add(names, String8("eth0"));
  Map<Probe> probes;
  add(probes, Probe{});
  add(probes, Probe{0, 1});

  EXPECT_FALSE(Map<std::uint16_t>::IteratorConst().hasBookmark());
  // The iterator does stand on a member here, but its key is the default one, which does not count
  // as a bookmark.
  EXPECT_FALSE(Map<std::uint16_t>::IteratorConst(&numbers, 0).hasBookmark());
  EXPECT_TRUE(Map<std::uint16_t>::IteratorConst(&numbers, 7).hasBookmark());
  // 7 reverses to 0xE0000000 and 15 to 0xF0000000, so the start lies after the last member and the
  // iterator is done.
  EXPECT_FALSE(Map<std::uint16_t>::IteratorConst(&numbers, 15).hasBookmark()) << "past the last member";
  EXPECT_FALSE(Map<String8>::IteratorConst(&names, String8()).hasBookmark());
  EXPECT_TRUE(Map<String8>::IteratorConst(&names, String8("eth0")).hasBookmark());
  EXPECT_FALSE(Map<Probe>::IteratorConst(&probes, Probe{}).hasBookmark());
  // The hash is 0 as for Probe{}, yet the key is not the default, so the key decides and not the
  // hash.
  EXPECT_TRUE(Map<Probe>::IteratorConst(&probes, Probe{0, 1}).hasBookmark());

  // A member removed outside a delete-all still marks a place to resume at.
  Map<std::uint16_t>::IteratorConst seven(&numbers, 7);
  // The pointer keeps the member so that the same object can be put back below, before the
  // delete-all part needs it in the map.
  Ptr<Item<std::uint16_t>> held = numbers.memberDel(7);
  EXPECT_TRUE(seven.hasBookmark());
  numbers.newMember(held.get(), Map<std::uint16_t>::reversedHash(7));

  // While a delete-all runs, a writable iterator standing on a member it has
  // removed has no bookmark, and has one again once the delete-all has
  // ended; a read iterator keeps the ordinary rule throughout, and so does
  // the deleting walker, which already stands on the next member.
  Map<std::uint16_t>::Iterator writer(&numbers, 7);
  RecordingIterator<std::uint16_t> all(&numbers);
  struct Seen {
    bool reader, writer, walker;
    bool operator==(Seen const&) const = default;
  };
  std::vector<Seen> seen;
  // Samples all three iterators while the delete-all is still running, at the moment 7 is reported
  // as removed.
  all.onNotify = [&](Item<std::uint16_t>* m) {
    if (m->fwkKey() == 7) seen.push_back({seven.hasBookmark(), writer.hasBookmark(), all.hasBookmark()});
  };
  ASSERT_EQ(numbers.startAtHash(0)->fwkKey(), 0) << "0 comes first, 7 last";
  all.deleteAll();
  // The walker has no bookmark for an ordinary reason: 7 was the last member, so it has already
  // moved to the end.
  EXPECT_EQ(seen, (std::vector<Seen>{{true, false, false}}));
  EXPECT_TRUE(seven.hasBookmark());
  EXPECT_TRUE(writer.hasBookmark());
}

using HashMapDeleteAllTest = HashMapTest;

TEST_F(HashMapDeleteAllTest, RemovesAndReportsEachMemberOnceInOrder) {
  struct Case {
    char const* what;
    std::size_t startIndex;  // into the iteration order; past the end for a done iterator
  };
  for (Case c : {Case{"from the first", 0}, Case{"from the middle", 150}, Case{"from the last", 299},
                 Case{"done iterator", 300}}) {
    destroyed = 0;
    Map<std::uint16_t> map;
    for (std::uint16_t k = 1; k <= 300; ++k) add(map, k);
    std::vector<std::uint16_t> const order = keys(map);
    std::size_t const buckets = map.buckets();
    std::uint32_t const changes = map.changeCount();
    RecordingIterator<std::uint16_t> it(&map);
    // With 300 steps over 300 members the iterator ends up done, and deleteAll must then remove
    // nothing.
    for (std::size_t i = 0; i < c.startIndex; ++i) it.advance();

    it.deleteAll();
    EXPECT_TRUE(it.done()) << c.what;
    EXPECT_FALSE(map.beingEmptied()) << c.what;
    auto const split = order.begin() + static_cast<std::ptrdiff_t>(c.startIndex);
    std::vector<std::uint16_t> const removed(split, order.end());
    EXPECT_EQ(it.notified, removed) << c.what;
    EXPECT_EQ(destroyed, static_cast<int>(removed.size())) << c.what;
    // Each removal counts as one change, so the counter shows how many members went and not merely
    // that something changed.
    EXPECT_EQ(map.changeCount(), changes + removed.size()) << c.what;
    EXPECT_EQ(keys(map), std::vector<std::uint16_t>(order.begin(), split)) << c.what;
    // Emptied, the table shrinks to its initial size; half full, it keeps it.
    EXPECT_EQ(map.buckets(), c.startIndex == 0 ? 1u : buckets) << c.what;
    EXPECT_EQ(map.auditErrors(), 0u) << c.what;
  }

  Map<std::uint16_t> empty;
  RecordingIterator<std::uint16_t> it(&empty);
  it.deleteAll();
  EXPECT_TRUE(it.notified.empty());
  EXPECT_EQ(empty.changeCount(), 0u);
  // An iterator without a map must accept the call and do nothing.
  RecordingIterator<std::uint16_t>().deleteAll();
}

TEST_F(HashMapDeleteAllTest, ObserversMayChangeTheMapMeanwhile) {
  // One chain: ids 1..6 at one position; the observer acts when told of 3.
  struct Case {
    char const* what;
    std::function<void(Map<Probe>&)> act;
    std::vector<int> notified;
    std::vector<int> left;
  };
  std::uint32_t const r = 0x70000000u;
  std::vector<Case> const cases{
      {"removes the next member", [&](Map<Probe>& m) { m.memberDel(at(r, 4)); }, {2, 3, 5, 6}, {1}},
      {"removes a member ahead", [&](Map<Probe>& m) { m.memberDel(at(r, 6)); }, {2, 3, 4, 5}, {1}},
      {"adds one ahead", [&](Map<Probe>& m) { add(m, at(r, 7)); }, {2, 3, 4, 5, 6, 7}, {1}},
      {"adds one behind", [&](Map<Probe>& m) { add(m, at(r, 0)); }, {2, 3, 4, 5, 6}, {0, 1}},
      {"re-adds the removed key", [&](Map<Probe>& m) { add(m, at(r, 3)); }, {2, 3, 4, 5, 6}, {1, 3}},
  };
  for (Case const& c : cases) {
    destroyed = 0;
    Map<Probe> map;
    for (int id = 1; id <= 6; ++id) add(map, at(r, id));
    RecordingIterator<Probe> it(&map, at(r, 2));
    // When 3 is reported it is already out of the map. If the action then removes 4, the walk goes
    // on with 5, and 4 is not reported since the delete-all did not remove it. A member added
    // behind the walk, 0 or a new 3, stays in the map.
    it.onNotify = [&](Item<Probe>* m) {
      if (m->fwkKey().id == 3) c.act(map);
    };
    it.deleteAll();
    std::vector<int> notified, left;
    for (Probe const& k : it.notified) notified.push_back(k.id);
    for (Probe const& k : keys(map)) left.push_back(k.id);
    EXPECT_EQ(notified, c.notified) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(map.auditErrors(), 0u) << c.what;
  }
}

TEST_F(HashMapDeleteAllTest, ARaisingObserverLeavesTheMapSound) {
  Map<std::uint16_t> map;
  for (std::uint16_t k = 1; k <= 40; ++k) add(map, k);
  RecordingIterator<std::uint16_t> it(&map);
  it.onNotify = [](Item<std::uint16_t>*) { throw std::runtime_error("observer"); };
  EXPECT_THROW(it.deleteAll(), std::runtime_error);
  // The mark of a running delete-all must be cleared on the way out through an exception too.
  EXPECT_FALSE(map.beingEmptied());
  // The member is unlinked before it is reported, so the one whose report threw is gone and 39 of
  // 40 remain.
  EXPECT_EQ(map.members(), 39u);
  EXPECT_EQ(map.auditErrors(), 0u);
  it.onNotify = nullptr;
  // The same iterator can be used again and removes the rest.
  it.deleteAll();
  EXPECT_EQ(map.members(), 0u);
  EXPECT_EQ(map.buckets(), 1u);
}

using HashMapLifetimeTest = HashMapTest;

TEST_F(HashMapLifetimeTest, EveryWayOutReleasesTheMapsCountOnce) {
  struct Case {
    char const* what;
    std::function<void(Map<String8>&)> act;
    int destroyed;         // while the map lives
    std::size_t members;   // left in the map
    std::uint32_t changes; // change counter advance
  };
  std::vector<Case> const cases{
      {"deleteMember", [](Map<String8>& m) { EXPECT_TRUE(m.deleteMember(m.member("k7"))); }, 1, 49, 1},
      {"memberDel, result dropped", [](Map<String8>& m) { EXPECT_TRUE(m.memberDel("k7")); }, 1, 49, 1},
      {"memberDel of an absent key", [](Map<String8>& m) { EXPECT_FALSE(m.memberDel("nope")); }, 0, 50, 0},
      {"deleteMember of a removed member",
       [](Map<String8>& m) {
         Ptr<Item<String8>> held = m.memberDel("k7");
         // The member is alive but no longer linked, so the call must report false and leave its
         // count alone. Dropping a count here would destroy the member under held.
         EXPECT_FALSE(m.deleteMember(held.get()));
         EXPECT_EQ(held->references(), 1u);
       },
       1, 49, 1},
      {"deleteAll", [](Map<String8>& m) { Map<String8>::Iterator(&m).deleteAll(); }, 50, 0, 50},
      {"deleteAllSilently", [](Map<String8>& m) { m.deleteAllSilently(); }, 50, 0, 50},
      {"destructor only", [](Map<String8>&) {}, 0, 50, 0},
  };
  for (Case const& c : cases) {
    destroyed = 0;
    {
      Map<String8> map;
      for (int i = 0; i < 50; ++i) add(map, String8("k" + std::to_string(i)));
      std::uint32_t const changes = map.changeCount();
      EXPECT_EQ(changes, 50u) << c.what;
      c.act(map);
      EXPECT_EQ(destroyed, c.destroyed) << c.what;
      EXPECT_EQ(map.members(), c.members) << c.what;
      EXPECT_EQ(map.changeCount() - changes, c.changes) << c.what;
    }
    // Whatever the case removed, the map's destructor releases the rest, and the sum must be 50:
    // fewer would be a leak, more a double release.
    EXPECT_EQ(destroyed, 50) << c.what;
    EXPECT_EQ(live, 0) << c.what;
  }
}

TEST_F(HashMapLifetimeTest, MemberDelHandsOverTheCountAndClearsTheLink) {
  Map<Probe> map;
  Item<Probe>* first = add(map, at(0x10000000, 1));
  add(map, at(0x10000000, 2));
  // Makes sure there is a link to clear; otherwise the null check after the removal would prove
  // nothing.
  ASSERT_NE(first->fwkHmNext(), nullptr);
  EXPECT_EQ(first->references(), 1u);

  Ptr<Item<Probe>> m = map.memberDel(at(0x10000000, 1));
  EXPECT_EQ(m.get(), first);
  // Still 1: the map's count has passed to the returned pointer, neither dropped nor doubled.
  EXPECT_EQ(m->references(), 1u);
  EXPECT_EQ(m->fwkHmNext(), nullptr);
  EXPECT_EQ(map.member(at(0x10000000, 1)), nullptr);

  // Unlinked, it may go in again, here into another map.
  Map<Probe> other;
  other.newMember(m.get(), Map<Probe>::reversedHash(m->fwkKey()));
  // newMember takes a count of its own and leaves the caller's in place, hence 2.
  EXPECT_EQ(m->references(), 2u);
  EXPECT_EQ(other.member(at(0x10000000, 1)), first);
}

TEST(HashMapDeathTest, BrokenInsertionInvariantsAssert) {
  struct Case {
    char const* what;
    std::function<void()> insert;
    char const* message;
  };
  std::vector<Case> const cases{
      {"a member linked in another map",
       [] {
         Map<Probe> map, other;
         // The second member follows this one in the same chain, so its link is not null, and that
         // is what the check in the other map notices.
         Item<Probe>* linked = add(map, at(0x10000000, 1));
         add(map, at(0x10000000, 2));
         other.newMember(linked, Map<Probe>::reversedHash(linked->fwkKey()));
       },
       "Kiv/HashMap:[0-9]+: assertion \"t->fwkHmNext\\(\\) == 0\" failed"},
      {"the last member of its chain, again",
       [] {
         Map<Probe> map;
         add(map, at(0x10000000, 1));
         Item<Probe>* last = add(map, at(0x10000000, 2));
         // The link of the last member is null, so the link check passes and the member is caught
         // only as a duplicate key, namely its own.
         map.newMember(last, Map<Probe>::reversedHash(last->fwkKey()));
       },
       "Kiv/HashMap:[0-9]+: assertion \"!\\(k == key\\)\" failed"},
      {"a second member with a key",
       [] {
         Map<String8> map;
         add(map, String8("eth0"));
         add(map, String8("eth0"));
       },
       "Kiv/HashMap:[0-9]+: assertion \"!\\(k == key\\)\" failed"},
  };
  // Each insertion runs in a child process, so the failed assertion ends that process and leaves
  // this one and its counters untouched.
  for (Case const& c : cases) EXPECT_DEATH(c.insert(), c.message) << c.what;
}

// The framework's uncounted walk goes in the iterator's order over sparse
// and dense tables alike, without taking counts; a change of the map under
// it is a broken invariant.
TEST_F(HashMapTest, UncountedWalkGoesInOrderWithoutCountsOverSparseTables) {
  for (std::uint16_t n : {0, 1, 7, 300}) {
    SCOPED_TRACE(n);
    Map<std::uint16_t> map(n > 100 ? 1024 : 1);  // sparse: many empty buckets
    for (std::uint16_t k = 1; k <= n; ++k) add(map, k);
    std::vector<std::uint16_t> walked;
    // A null start key means from the first member. The first callback returns true to go on, and
    // the second one, the prefetch hook, has nothing to do here.
    map.visitFrom(
        nullptr,
        [&](Item<std::uint16_t>* m) {
          // A count of 1 is the map's own, so the walk has taken none while it shows the member.
          EXPECT_EQ(m->references(), 1u);
          walked.push_back(m->fwkKey());
          return true;
        },
        [](Item<std::uint16_t> const&) {});
    EXPECT_EQ(walked, keys(map));
  }
  // In this style the child runs the test binary afresh instead of going on from a fork of the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Map<std::uint16_t> map;
        for (std::uint16_t k = 1; k <= 40; ++k) add<std::uint16_t>(map, k);
        std::uint16_t next = 41;
        map.visitFrom(
            nullptr,
            [&](Item<std::uint16_t>*) {
              // The keys start at 41, after the 40 present, so the insertion itself is valid and
              // only the walk objects to the change.
              add<std::uint16_t>(map, next++);
              return true;
            },
            [](Item<std::uint16_t> const&) {});
      },
      "Kiv/HashMap:[0-9]+: assertion \"changeCount\\(\\) == changes\" failed");
}

// Drives a map through long random sequences of changes and walks, checking
// it after every step against an ordered model of (position, key).
template <class Key>
class RandomRun {
 public:
  using M = Map<Key>;
  using Model = std::map<std::pair<std::uint32_t, Key>, Ptr<Item<Key>>>;

  // Keys and decisions all draw from this one generator, so a seed repeats the whole run.
  RandomRun(unsigned seed, std::function<Key(std::mt19937&)> randomKey)
      : rng_(seed), randomKey_(std::move(randomKey)) {}

  void run(int steps, std::size_t peak) {
    bool growing = true;
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step << ", members " << model_.size());
      // The run swings between two phases: with a peak of 3000 it grows to 3000 members, then
      // shrinks until fewer than 150 are left, and so on. This drives the table through both
      // doubling and shrinking.
      if (growing && model_.size() >= peak) growing = false;
      if (!growing && model_.size() < peak / 20) growing = true;
      unsigned op = pick(100);
      if (op < 40) {
        // pick(60) gives 0 to 59, so a growing phase inserts 1 to 60 members in a step and a
        // shrinking one 1 to 10. The removals below are weighted the other way round.
        for (unsigned n = 1 + pick(growing ? 60 : 10); n > 0; --n) insertOrReplace(randomKey_(rng_));
      } else if (op < 75) {
        for (unsigned n = 1 + pick(growing ? 8 : 60); n > 0; --n) removeOne();
      } else if (op < 77) {
        // Only op 75 in a shrinking phase empties the map from the first member; otherwise the
        // deletion starts at a random key.
        deleteAll(op == 75 && !growing);
      } else if (op < 90) {
        walk();
      } else {
        lookups();
      }
      verify();
      // A failed ASSERT leaves only the helper it stands in, so the run has to stop itself here or
      // it would go on with a map and a model that disagree.
      if (::testing::Test::HasFailure()) return;
    }
    maxBuckets_ = std::max(maxBuckets_, map_.buckets());
    EXPECT_GE(maxBuckets_, peak / 2) << "the table never grew";
    EXPECT_TRUE(shrank_) << "the table never shrank";
    while (!model_.empty()) removeOne();
    verify();
    // The map was built with the default size, so once empty it must be back at one bucket.
    EXPECT_EQ(map_.buckets(), 1u);
  }

 private:
  static std::pair<std::uint32_t, Key> position(Key const& k) { return {M::reversedHash(k), k}; }
  // Uniform over 0 to n - 1. n must be at least 1, since 0 would wrap to the largest unsigned
  // value.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  typename Model::iterator randomMember() {
    auto it = model_.begin();
    // Needs a model that is not empty. The step is linear, as map iterators cannot jump.
    std::advance(it, pick(static_cast<unsigned>(model_.size())));
    return it;
  }

  // walker: the member a walk stands on, which holds a count of its own.
  void insertOrReplace(Key const& k, Item<Key> const* walker = nullptr) {
    auto pos = position(k);
    auto found = model_.find(pos);
    std::uint32_t const changes = map_.changeCount();
    if (found == model_.end()) {
      auto m = Kiv::makePtr<Item<Key>>(k, static_cast<int>(pick(1000)));
      map_.newMember(m.get(), pos.first);
      // The model holds a count of its own, so a member can still be inspected after the map has
      // let go of it.
      model_.emplace(pos, m);
      EXPECT_EQ(map_.changeCount(), changes + 1);
    } else if (pick(2) == 0) {
      found->second->value = static_cast<int>(pick(1000));  // replaced in place
      EXPECT_EQ(map_.changeCount(), changes);
    } else {
      Ptr<Item<Key>> old = map_.memberDel(k);
      EXPECT_EQ(old, found->second);
      // The model's, the one handed over, and the walker's.
      EXPECT_EQ(old->references(), old.get() == walker ? 3u : 2u);
      auto m = Kiv::makePtr<Item<Key>>(k, static_cast<int>(pick(1000)));
      map_.newMember(m.get(), pos.first);
      found->second = m;
      // Taking the old member out and putting the new one in are two changes, even though the key
      // and the number of members stay the same.
      EXPECT_EQ(map_.changeCount(), changes + 2);
    }
  }

  void removeOne() {
    // About one call in ten, and each call on an empty model, tries a random key instead. If that
    // key is absent the removal must fail and change nothing; if present, the call does nothing.
    if (model_.empty() || pick(10) == 0) {
      Key k = randomKey_(rng_);
      if (!model_.count(position(k))) {
        std::uint32_t const changes = map_.changeCount();
        EXPECT_FALSE(map_.memberDel(k));
        EXPECT_EQ(map_.changeCount(), changes);
      }
      return;
    }
    auto it = randomMember();
    noteShrink([&] {
      if (pick(2))
        EXPECT_TRUE(map_.deleteMember(it->second.get()));
      else
        EXPECT_EQ(map_.memberDel(it->first.second), it->second);
    });
    // The model's count keeps the member alive here, even after deleteMember, so its cleared link
    // can be read.
    EXPECT_EQ(it->second->fwkHmNext(), nullptr);
    model_.erase(it);
  }

  void deleteAll(bool fromFirst) {
    Key start = randomKey_(rng_);
    RecordingIterator<Key> it = fromFirst ? RecordingIterator<Key>(&map_) : RecordingIterator<Key>(&map_, start);
    // lower_bound is the model's version of the iterator's start rule: the first member at or
    // after the key.
    auto from = fromFirst ? model_.begin() : model_.lower_bound(position(start));
    std::vector<Key> expected;
    for (auto i = from; i != model_.end(); ++i) expected.push_back(i->first.second);
    noteShrink([&] { it.deleteAll(); });
    EXPECT_EQ(it.notified, expected);
    model_.erase(from, model_.end());
  }

  // Walks from a random key; at random points removes the current member or
  // another one, or inserts, and checks that each advance lands on the first
  // member after the previous position in the model.
  void walk() {
    Key start = randomKey_(rng_);
    typename M::IteratorConst it(&map_, start);
    auto expect = model_.lower_bound(position(start));
    for (int n = 0; n < 200; ++n) {
      if (expect == model_.end()) {
        EXPECT_TRUE(it.done());
        return;
      }
      ASSERT_EQ(it.ptr(), expect->second.get());
      // A copy, not a reference: the model's entry may be erased below, and the position is still
      // needed to find the next member.
      auto here = expect->first;
      switch (pick(8)) {
        case 0:
          noteShrink([&] { map_.memberDel(here.second); });
          model_.erase(here);
          break;
        case 1:
          if (model_.size() > 1) {
            auto other = randomMember();
            // The current member is left out because case 0 covers its removal.
            if (other->first != here) {
              map_.deleteMember(other->second.get());
              model_.erase(other);
            }
          }
          break;
        case 2:
          // The random key may be that of the current member. Its replacement then has the same
          // position, so the next advance must pass over it.
          insertOrReplace(randomKey_(rng_), it.ptr());
          break;
        default:
          break;
      }
      it.advance();
      // Looked up afresh, since the entry may be gone and the old model iterator invalid.
      // upper_bound works whether or not the position is still occupied.
      expect = model_.upper_bound(here);
    }
  }

  void lookups() {
    for (int n = 0; n < 20; ++n) {
      Key k = randomKey_(rng_);
      auto found = model_.find(position(k));
      EXPECT_EQ(map_.member(k), found == model_.end() ? nullptr : found->second.get());
      auto next = model_.lower_bound(position(k));
      EXPECT_EQ(map_.startAtHash(k), next == model_.end() ? nullptr : next->second.get());
    }
  }

  template <class Fn>
  void noteShrink(Fn&& fn) {
    std::size_t const before = map_.buckets();
    maxBuckets_ = std::max(maxBuckets_, before);
    fn();
    // Only records that a shrink took place; run requires at least one before it ends.
    if (map_.buckets() < before) shrank_ = true;
  }

  void verify() {
    ASSERT_EQ(map_.members(), model_.size());
    ASSERT_EQ(map_.auditErrors(), 0u);
    // The size policy: at most one member per bucket, and at least one per
    // four buckets above the initial size.
    EXPECT_LE(map_.members(), map_.buckets());
    // A table of one bucket is exempt because it may be empty. Above that, 8 members in 32 buckets
    // pass and 7 do not.
    EXPECT_TRUE(map_.buckets() == 1 || map_.members() * 4 >= map_.buckets())
        << map_.members() << " members in " << map_.buckets() << " buckets";
    auto expect = model_.begin();
    for (typename M::IteratorConst it(&map_); it; it.advance(), ++expect) {
      ASSERT_NE(expect, model_.end());
      ASSERT_EQ(it.ptr(), expect->second.get());
      ASSERT_EQ(it->references(), 3u);  // the model's, the map's and the iterator's
    }
    // Catches a walk that ended early, while the check inside the loop catches one that went on
    // too long.
    ASSERT_EQ(expect, model_.end());
  }

  std::mt19937 rng_;
  std::function<Key(std::mt19937&)> randomKey_;
  M map_;
  Model model_;
  std::size_t maxBuckets_ = 0;
  bool shrank_ = false;
};

using HashMapRandomTest = HashMapTest;

// Probe keys: half with a full random hash, half from 2048 hashes shared by
// up to four ids, so that chains hold equal positions and positions that
// differ only in their top bits.
Probe randomProbe(std::mt19937& rng) {
  std::uint32_t r = rng();
  int id = static_cast<int>(rng() % 4);
  // Bit 0 picks the branch and is zero in the second one, so it is shifted out first; otherwise
  // only the even half of the 2048 hashes would occur.
  return Probe{(r & 1) ? r : (r >> 1) % 2048, id};
}

// With 6000 possible names and a peak of 3000 members, random names hit and miss about equally
// often near the peak.
String8 randomName(std::mt19937& rng) { return String8("Ethernet" + std::to_string(rng() % 6000)); }

TEST_F(HashMapRandomTest, ProbeKeysAgainstAModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    RandomRun<Probe>(seed, randomProbe).run(3000, 3000);
  }
}

TEST_F(HashMapRandomTest, StringKeysAgainstAModel) {
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    RandomRun<String8>(seed, randomName).run(3000, 3000);
  }
}

}  // namespace

namespace {

// The uncounted walk visits what the iterator visits, in the same order,
// from any key (present or not), stops where it is told, and leaves every
// count as it was; the prefetch hook sees members ahead of the walk only.
TEST_F(HashMapTest, AnUncountedWalkVisitsInTheIteratorsOrderFromAnyKey) {
  for (int n : {0, 1, 5, 40, 300}) {
    Map<int> map;
    for (int i = 0; i < n; ++i) add(map, i * 7 + 1);
    std::vector<int> all = keys(map);
    // The keys are 1, 8, 15 and so on, so 1, 8 and 99 are present once the map is large enough,
    // while 2 and 1000 never are. -1 stands for no start key.
    for (int start : {-1, 1, 2, 8, 99, 1000}) {
      std::vector<int> want = start < 0 ? all : keysFrom<int>(typename Map<int>::IteratorConst(&map, start));
      std::vector<int> got;
      std::size_t hinted = 0;
      Item<int>* stopped = map.visitFrom(
          start < 0 ? nullptr : &start,
          [&](Item<int>* m) {
            EXPECT_EQ(m->references(), 1u);
            got.push_back(m->fwkKey());
            return true;
          },
          [&](Item<int> const&) { ++hinted; });
      EXPECT_EQ(stopped, nullptr);
      EXPECT_EQ(got, want) << n << " from " << start;
      // The hook looks ahead of the walk, so it may be called for fewer members than are visited
      // but not for more.
      EXPECT_LE(hinted, got.size());
    }
    if (all.size() > 3) {
      std::size_t visits = 0;
      // The callback returns false on its third call, which ends the walk, and visitFrom returns
      // the member it stopped at, the third in order.
      Item<int>* stopped = map.visitFrom(nullptr, [&](Item<int>*) { return ++visits < 3; }, [](Item<int> const&) {});
      ASSERT_NE(stopped, nullptr);
      EXPECT_EQ(stopped->fwkKey(), all[2]);
    }
  }
}

}  // namespace

namespace {

// The member last linked or touched answers a look-up of its key without a
// hash, and only while it is linked: every way out of the map forgets it,
// even while the member lives on elsewhere.
TEST_F(HashMapTest, TheLastMemberAnswersOnlyWhileLinked) {
  struct Way {
    char const* name;
    std::function<void(Map<String8>&, Item<String8>*)> remove;
  };
  std::vector<Way> const ways = {
      {"memberDel", [](Map<String8>& m, Item<String8>* x) { Ptr<Item<String8>> held = m.memberDel(x->fwkKey()); }},
      {"deleteMember", [](Map<String8>& m, Item<String8>* x) { m.deleteMember(x); }},
      {"deleteAllSilently", [](Map<String8>& m, Item<String8>*) { m.deleteAllSilently(); }},
      {"Iterator::deleteAll", [](Map<String8>& m, Item<String8>*) { Map<String8>::Iterator(&m).deleteAll(); }},
  };
  for (Way const& way : ways) {
    Map<String8> map;
    add<String8>(map, String8("a"));
    Item<String8>* b = add<String8>(map, String8("b"));
    EXPECT_EQ(map.last(), b) << way.name;
    EXPECT_EQ(map.member(String8("b")), b) << way.name;
    Item<String8>* a = map.member(String8("a"));
    // Linking b made it the remembered member. touched moves that to a, so the removal below
    // concerns the very member the map remembers.
    map.touched(a);
    EXPECT_EQ(map.last(), a) << way.name;
    // Keeps a alive through the removal, so a pointer left behind in the map would still lead to a
    // real member with the right key.
    Ptr<Item<String8>> held(a);
    way.remove(map, a);
    // Null even where b is still linked: the map forgets the member and does not fall back to an
    // earlier one.
    EXPECT_EQ(map.last(), nullptr) << way.name;
    EXPECT_EQ(map.member(String8("a")), nullptr) << way.name;
  }
}

}  // namespace
