// Kiv::HashMap<Member, Key>: the framework's keyed collection of counted
// member objects, with a total order over its members that iteration follows
// and that survives every resize of the table.
//
// Each member carries its own key and the link to the next member of its
// chain, so the map allocates nothing per member: the table is one array of
// member pointers. A member class derives from Kiv::PtrInterface and provides
//   Key const& fwkKey() const noexcept;
//   Member* fwkHmNext() const noexcept;
//   void fwkHmNextIs(Member*) noexcept;
// Its link must be null while it is not in a map. Keys compare with == and
// order with <; their hash comes from Kiv::HashMapKeyTraits<Key>.
//
// Order: a member's position is the bit reversal of its key hash; members are
// kept and visited in ascending (position, key) order. Hashes that differ only
// in their lowest bit therefore land far apart, and members with the same
// position follow key order whatever the order they were inserted in. The
// table layout, the resize policy and the removal paths are in
// Kiv/HashMapGeneric.h. Range-for over a map, or over an iterator (from
// where it stands), visits the members in this order (Kiv/Range.h).
//
// Ownership: the map holds exactly one count on each member it links
// (newMember takes it), and drops it when the member leaves, except for
// memberDel, which hands it to the caller. The destructor releases every
// member and calls nobody. An iterator holds a count on its current member,
// so that member stays valid when it is removed from the map, and the walk
// goes on from the member's position rather than from its (cleared) link.
// Iterators hold a plain pointer to their map, which must outlive them.
// The framework's own walks, in which no other code runs between two steps,
// use visitFrom instead, which takes no count per member.
//
// Broken invariants end in an assertion ("Kiv/HashMap"): inserting a member
// whose link is set, or one whose key is already in the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "Kiv/Assert.h"
#include "Kiv/HashMapGeneric.h"
#include "Kiv/MemPool.h"
#include "Kiv/Ptr.h"
#include "Kiv/Range.h"
#include "Kiv/String8.h"

namespace Kiv {

// The hash of a key before reversal, and whether a key is its type's default
// (an iterator on a member with the default key has no bookmark). A class key
// provides hash() and operator!, which is true for its default value.
template <class Key>
struct HashMapKeyTraits {
  static std::uint32_t hash(Key const& k) noexcept { return static_cast<std::uint32_t>(k.hash()); }
  static bool isDefault(Key const& k) noexcept { return !k; }
};

// Integral and enumeration keys hash to their own value; 0 is the default.
template <class Key>
  requires(std::is_integral_v<Key> || std::is_enum_v<Key>)
struct HashMapKeyTraits<Key> {
  static std::uint32_t hash(Key const& k) noexcept { return static_cast<std::uint32_t>(k); }
  static bool isDefault(Key const& k) noexcept { return k == Key{}; }
};

// Strings hash with the framework's string hash; the empty string is the
// default.
template <>
struct HashMapKeyTraits<String8> {
  static std::uint32_t hash(String8 const& k) noexcept { return k.hash(); }
  static bool isDefault(String8 const& k) noexcept { return k.empty(); }
};

// The member operations of one instantiation, through which the generic base
// works. One table per instantiation, made on first use and never freed, so
// that it outlives every map of its type, static ones included.
// The position of a linked member. A member class may keep its position
// (fwkHmPosition(), set through fwkHmPositionIs by newMember), which spares
// hashing its key again on every chain walk, split and successor search;
// otherwise the position is computed from the key.
template <class Member, class Key>
std::uint32_t hmPosition(Member const* m) noexcept {
  if constexpr (requires { m->fwkHmPosition(); })
    return m->fwkHmPosition();
  else
    return bitReverse(HashMapKeyTraits<Key>::hash(m->fwkKey()));
}

template <class Member, class Key>
struct HashMapVTable : HashMapGeneric::VTable {
  static HashMapVTable const& instance() {
    static HashMapVTable const* const table = new (KivMemPool::alloc(sizeof(HashMapVTable))) HashMapVTable();
    return *table;
  }

 private:
  HashMapVTable() noexcept : VTable{&hashOf, &keyEquals, &keyLessThan, &setNext, &getNext, &release} {}

  static Member const* of(void const* m) noexcept { return static_cast<Member const*>(m); }
  static Member* of(void* m) noexcept { return static_cast<Member*>(m); }

  static std::uint32_t hashOf(void const* m) noexcept { return hmPosition<Member, Key>(of(m)); }
  static bool keyEquals(void const* key, void const* m) noexcept {
    return *static_cast<Key const*>(key) == of(m)->fwkKey();
  }
  static bool keyLessThan(void const* key, void const* m) noexcept {
    return !key || *static_cast<Key const*>(key) < of(m)->fwkKey();
  }
  static void setNext(void* m, void* next) noexcept { of(m)->fwkHmNextIs(of(next)); }
  static void* getNext(void const* m) noexcept { return of(m)->fwkHmNext(); }
  static void release(void* m) noexcept { of(m)->deleteRef(); }
};

template <class Member, class Key>
class HashMap : public HashMapGeneric {
 public:
  class IteratorConst;
  class Iterator;

  // initial: the bucket count to start with and never to shrink below.
  explicit HashMap(unsigned initial = 1) : HashMapGeneric(initial) { vtable(); }
  ~HashMap() { emptyAllBucketsG(vtable()); }

  // Made (allocated) by the constructor's call, so no later call can fail.
  static VTable const& vtable() { return HashMapVTable<Member, Key>::instance(); }
  // A key's position.
  static std::uint32_t reversedHash(Key const& k) noexcept { return bitReverse(HashMapKeyTraits<Key>::hash(k)); }

  // The member with the key, or null. The member last linked or touched
  // is tried first, by its key alone.
  Member* member(Key const& key) const noexcept {
    if (Member* l = static_cast<Member*>(last()); l && l->fwkKey() == key) return l;
    return member(key, reversedHash(key));
  }
  // The same, for a caller that has the key's position already (to insert
  // the key next without hashing it twice).
  Member* member(Key const& key, std::uint32_t r) const noexcept {
    for (Member* m = first(bucketOf(r)); m; m = m->fwkHmNext()) {
      // With kept positions the chain's order lets the walk skip members
      // without touching their keys, and stop once past the key's position.
      if constexpr (requires { m->fwkHmPosition(); }) {
        std::uint32_t p = m->fwkHmPosition();
        if (p < r) continue;
        if (p > r) break;
      }
      if (m->fwkKey() == key) return m;
    }
    return nullptr;
  }

  // Whether a member has the key.
  bool contains(Key const& key) const noexcept { return member(key) != nullptr; }
  // A read iterator on the member with the key, or a done one when no member
  // has it (IteratorConst(map, key) stands on the next member instead).
  IteratorConst find(Key const& key) const;

  // Range-for over every member, in the map's order (Kiv/Range.h); the
  // elements are the members (Member&).
  auto begin() const { return IteratorConst(this).begin(); }
  RangeEnd end() const noexcept { return {}; }

  // The first member at or after the key's place in the order: the member
  // with the key, else the first one after it; null when none follows.
  Member* startAtHash(Key const& key) const noexcept { return startAt(key).member; }

  // Visits the members in the map's order from the member with the key
  // `from` (or the first one after it; from the first member when from is
  // null), without taking counts: visit(member) returns false to stop.
  // Returns the member it stopped at, or null after the last one. For walks
  // that read every member: no atomic count per member, and the walk runs a
  // few members ahead of the visits, asking the cache for each member when
  // it is found and, through prefetch(member), for what it points to
  // halfway to its visit. Members and their strings sit at random places
  // and would otherwise be waited for one by one. The map must not change
  // during the walk: a change under it is a broken invariant and ends in an
  // assertion ("Kiv/HashMap") at the next step.
  template <class Visit, class Prefetch>
  Member* visitFrom(Key const* from, Visit&& visit, Prefetch&& prefetch) const {
    constexpr unsigned kAhead = 16;
    std::uint32_t const changes = changeCount();
    Member* last = nullptr;
    std::ptrdiff_t bucket = -1;
    bool started = false;
    // The member after the last one found; it reads the last one's link,
    // which was asked for a step earlier.
    auto find = [&]() -> Member* {
      if (!started) {
        started = true;
        Start s{nullptr, -1};
        if (from) {
          s = startAt(*from);
        } else {
          Found f = headAfter(-1);
          s = {static_cast<Member*>(f.member), f.bucket};
        }
        last = s.member;
        bucket = s.bucket;
      } else if (last) {
        KIV_ASSERT(changeCount() == changes);
        if (Member* next = last->fwkHmNext()) {
          last = next;
        } else {
          Found f = headAfter(bucket);
          last = static_cast<Member*>(f.member);
          bucket = f.bucket;
        }
      }
      if (last) {
        // A member may straddle two cache lines (pool blocks are not
        // line-aligned); the next step reads its link and the prefetch
        // halfway to its visit reads its fields, so both lines are asked
        // for: the last byte's line as well as the first's.
        __builtin_prefetch(last);
        __builtin_prefetch(reinterpret_cast<char const*>(last) + sizeof(Member) - 1);
      }
      return last;
    };
    Member* ring[kAhead];
    for (Member*& r : ring) r = find();
    for (unsigned i = 0;; i = (i + 1) % kAhead) {
      Member* m = ring[i];
      if (!m) return nullptr;
      ring[i] = find();
      if (Member const* half = ring[(i + kAhead / 2) % kAhead]) prefetch(*half);
      if (!visit(m)) return m;
    }
  }

  // Links t, whose position (reversedHash(t->fwkKey())) the caller has
  // computed, and takes a count on it. t must not be linked anywhere and no
  // member may have its key. t becomes the map's last member (last()).
  void newMember(Member* t, std::uint32_t position) noexcept;
  // Makes m, a member linked in this map, its last member: for a caller
  // that has just changed m, whose observers look it up next.
  void touched(Member* m) noexcept { lastIs(m); }

  // Unlinks the member with the key and returns it with the count the map
  // held; null when there is none.
  Ptr<Member> memberDel(Key const& key) noexcept {
    return Ptr<Member>(static_cast<Member*>(memberDelG(vtable(), reversedHash(key), &key)), adoptRef);
  }

  // Unlinks m and drops the map's count on it. Returns false, and does
  // nothing, when m is not in this map.
  bool deleteMember(Member* m) noexcept { return deleteMemberG(vtable(), m, hmPosition<Member, Key>(m)); }

  // Releases every member without telling anybody (for tearing an entity
  // down, and for a delete-all that has nobody to tell) and shrinks the
  // table to its initial size. Iterators standing on a member step to done.
  void deleteAllSilently() noexcept {
    emptyAllBucketsG(vtable());
    maybeShrinkG(vtable());
  }

  // The number of broken invariants found by walking the whole table: a
  // member in the wrong bucket, out of (position, key) order, or a count that
  // differs from the members linked. 0 for a sound map; for tests and audits.
  unsigned auditErrors() const noexcept;

 private:
  struct Start {
    Member* member;
    std::ptrdiff_t bucket;
  };

  Member* first(std::size_t bucket) const noexcept { return static_cast<Member*>(head(bucket)); }

  // The head of the first non-empty bucket after the given one (-1 to start
  // at bucket 0), as findNextBucketG. At a load of at most 1 most chains are
  // followed by a non-empty bucket within a few, so those are scanned here,
  // inline in the walk, before the out-of-line search.
  Found headAfter(std::ptrdiff_t bucket) const noexcept {
    static constexpr std::size_t kInlineScan = 4;
    std::size_t const n = buckets();
    std::size_t b = static_cast<std::size_t>(bucket + 1);
    for (std::size_t stop = n - b < kInlineScan ? n : b + kInlineScan; b < stop; ++b)
      if (void* h = head(b)) return {h, static_cast<std::ptrdiff_t>(b)};
    return b < n ? findNextBucketG(static_cast<std::ptrdiff_t>(b) - 1) : Found{nullptr, -1};
  }

  Start startAt(Key const& key) const noexcept {
    std::uint32_t r = reversedHash(key);
    std::size_t b = bucketOf(r);
    for (Member* m = first(b); m; m = m->fwkHmNext()) {
      Key const& k = m->fwkKey();
      if (k == key) return {m, static_cast<std::ptrdiff_t>(b)};
      std::uint32_t p = hmPosition<Member, Key>(m);
      if (p > r || (p == r && key < k)) return {m, static_cast<std::ptrdiff_t>(b)};
    }
    Found f = findNextBucketG(static_cast<std::ptrdiff_t>(b));
    return {static_cast<Member*>(f.member), f.bucket};
  }
};

// The read iterator. It stands on one member (done() when on none) and
// advances in the map's order. While the map is unchanged it follows links;
// after any insertion or removal it finds its successor from its member's
// position, so it stays correct when its member, or any other, was removed or
// the table was resized.
template <class Member, class Key>
class HashMap<Member, Key>::IteratorConst {
 public:
  IteratorConst() = default;
  // At the first member.
  explicit IteratorConst(HashMap const* map) : map_(map) { reset(); }
  // At startAtHash(key).
  IteratorConst(HashMap const* map, Key const& key) : map_(map) {
    if (!map) return;
    Start s = map->startAt(key);
    if (s.member) at(s.member, s.bucket);
  }

  // Back to the first member.
  void reset() {
    current_ = nullptr;
    bucket_ = -1;
    changes_ = 0;
    if (!map_) return;
    Found f = map_->headAfter(-1);
    current_ = static_cast<Member*>(f.member);
    bucket_ = f.bucket;
    changes_ = map_->changeCount();
  }

  void advance() {
    Member* cur = current_.get();
    if (!cur) return;
    if (map_->changeCount() != changes_) {
      Key const& key = cur->fwkKey();
      Found f = map_->findNextG(vtable(), reversedHash(key), &key);
      changes_ = map_->changeCount();
      moveTo(static_cast<Member*>(f.member), f.bucket);
    } else if (Member* next = cur->fwkHmNext()) {
      current_ = next;
    } else {
      nextBucket();
    }
  }

  Member* ptr() const noexcept { return current_.get(); }
  Member* operator->() const noexcept { return current_.get(); }
  bool done() const noexcept { return !current_; }

  // Range-for from the current member to the end of the map (Kiv/Range.h);
  // the elements are the members.
  struct ReadMember {
    Member& operator()(IteratorConst const& it) const noexcept { return *it.ptr(); }
  };
  RangeIterator<IteratorConst, ReadMember> begin() const { return RangeIterator<IteratorConst, ReadMember>(*this); }
  RangeEnd end() const noexcept { return {}; }
  explicit operator bool() const noexcept { return static_cast<bool>(current_); }
  HashMap const* map() const noexcept { return map_; }

  // Whether the walk can be resumed later from the current key: false on no
  // member and on a member with the key type's default key. A member removed
  // from the map still marks a place to resume at. (The writable iterator
  // adds one case: see Iterator::hasBookmark.)
  bool hasBookmark() const {
    Member* m = current_.get();
    return m && !HashMapKeyTraits<Key>::isDefault(m->fwkKey());
  }

 private:
  void at(Member* m, std::ptrdiff_t bucket) {
    current_ = m;
    bucket_ = bucket;
    changes_ = map_->changeCount();
  }
  void moveTo(Member* m, std::ptrdiff_t bucket) {
    current_ = m;
    bucket_ = m ? bucket : -1;
  }
  void nextBucket() {
    Found f = map_->headAfter(bucket_);
    moveTo(static_cast<Member*>(f.member), f.bucket);
  }

  HashMap const* map_ = nullptr;
  Ptr<Member> current_;
  std::ptrdiff_t bucket_ = -1;
  std::uint32_t changes_ = 0;
};

// The writable iterator: a read iterator over a map it may change. Entities
// derive from it and override deleteNotify to tell their observers of each
// member that deleteAll removes.
template <class Member, class Key>
class HashMap<Member, Key>::Iterator : public IteratorConst {
 public:
  Iterator() = default;
  explicit Iterator(HashMap* map) : IteratorConst(map) {}
  Iterator(HashMap* map, Key const& key) : IteratorConst(map, key) {}
  Iterator(Iterator const&) = default;
  Iterator& operator=(Iterator const&) = default;
  virtual ~Iterator() = default;

  // Removes the current member and every member after it. For each one in
  // order: holds it, steps past it, removes it and calls deleteNotify with
  // it; a member that is already gone when its turn comes (an observer
  // removed it) is skipped and not reported again. On an iterator that is
  // done it does nothing and reports nothing.
  void deleteAll();

  // Called once for each member deleteAll removes, after it has left the
  // map; the member is valid during the call. The default does nothing.
  virtual void deleteNotify(Member*) const {}

  // As for the read iterator, and also false while a delete-all runs over
  // the map and this iterator stands on a member that it has removed: a
  // writer must not resume a walk at a place that is being emptied. Read
  // iterators keep their ordinary answer.
  bool hasBookmark() const {
    Member* m = this->ptr();
    if (m && this->map()->beingEmptied() && this->map()->member(m->fwkKey()) != m) return false;
    return IteratorConst::hasBookmark();
  }
};

template <class Member, class Key>
typename HashMap<Member, Key>::IteratorConst HashMap<Member, Key>::find(Key const& key) const {
  IteratorConst it(this, key);
  if (!it.done() && it->fwkKey() == key) return it;
  return IteratorConst();
}

template <class Member, class Key>
void HashMap<Member, Key>::Iterator::deleteAll() {
  if (this->done()) return;
  HashMap* map = const_cast<HashMap*>(this->map());  // made from a non-const map
  VTable const& vt = vtable();
  map->emptyingBegin();
  // Ends the bracket even when a deleteNotify raises.
  struct Emptying {
    HashMap* map;
    VTable const& vt;
    ~Emptying() { map->emptyingEnd(vt); }
  } emptying{map, vt};
  while (Member* m = this->ptr()) {
    Ptr<Member> held(m);
    this->advance();
    if (map->deleteMemberG(vt, m, hmPosition<Member, Key>(m))) deleteNotify(m);
  }
}

template <class Member, class Key>
unsigned HashMap<Member, Key>::auditErrors() const noexcept {
  unsigned errors = 0;
  std::size_t linked = 0;
  Member const* prev = nullptr;
  std::uint32_t prevPosition = 0;
  for (std::size_t b = 0, n = buckets(); b < n; ++b) {
    for (Member const* m = first(b); m; m = m->fwkHmNext()) {
      ++linked;
      std::uint32_t p = reversedHash(m->fwkKey());
      if (p != hmPosition<Member, Key>(m)) ++errors;
      if (bucketOf(p) != b) ++errors;
      if (prev && (p < prevPosition || (p == prevPosition && !(prev->fwkKey() < m->fwkKey())))) ++errors;
      prev = m;
      prevPosition = p;
    }
  }
  if (linked != members()) ++errors;
  return errors;
}

// The walk stops at the first member that sorts after t, which keeps the
// chain in (position, key) order. Meeting t's own key on the way means the
// caller broke the one-member-per-key rule, and meeting t itself means t was
// linked already (as the last of its chain, so its link looked clear). The
// members passed are hashed again; at a load of at most 1 that is about one
// member per insertion.
template <class Member, class Key>
void HashMap<Member, Key>::newMember(Member* t, std::uint32_t position) noexcept {
  KIV_ASSERT(t->fwkHmNext() == 0);
  Key const& key = t->fwkKey();
  std::size_t b = bucketOf(position);
  Member* prev = nullptr;
  Member* cur = first(b);
  for (; cur; prev = cur, cur = cur->fwkHmNext()) {
    Key const& k = cur->fwkKey();
    std::uint32_t p = hmPosition<Member, Key>(cur);
    if (p < position) continue;
    if (p > position || key < k) break;
    KIV_ASSERT(!(k == key));
  }
  if constexpr (requires { t->fwkHmPositionIs(position); }) t->fwkHmPositionIs(position);
  t->newRef();
  t->fwkHmNextIs(cur);
  if (prev)
    prev->fwkHmNextIs(t);
  else
    headIs(b, t);
  lastIs(t);
  insertedG(vtable());
}

}  // namespace Kiv
