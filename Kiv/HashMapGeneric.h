// Kiv::HashMapGeneric: the type-independent half of the framework's keyed
// hash collection, Kiv::HashMap (Kiv/HashMap.h).
//
// The map keeps an array of 2^k bucket heads. Each member sits at its
// position, the bit reversal of its key hash (Kiv::bitReverse), in the bucket
// given by the top k bits of that position, and every chain is sorted by
// (position, key). Walking the buckets in index order therefore visits all
// members in ascending (position, key) order, and resizing the array (which
// only splits or concatenates neighbouring chains) never changes that order.
// Iterators rely on this: a member's position tells where the walk goes on,
// even after the member has left the map.
//
// This class owns the bucket array, the member count and the change counter,
// and does everything that does not need the member type in a hot loop:
// resizing, finding the member after a position, removing and emptying. It
// sees members as void* through a HashMapGeneric::VTable, one static table per
// HashMap instantiation. The typed HashMap does look-up, insertion and
// positioning itself, directly on its member type.
//
// Ownership: the map holds exactly one count on each linked member. Removing
// a member clears its link and drops that count, except memberDelG, which
// hands the count to its caller. The bucket array belongs to the map; a map of
// a single bucket keeps it inline and allocates nothing.
//
// Size policy: the array doubles when an insertion leaves more members than
// buckets (load factor above 1). After a removal that leaves fewer members
// than a quarter of the buckets, it shrinks to the smallest size that holds
// the members at a load of at most 1/2, so that neither direction is taken
// again until the count doubles or halves. It never shrinks below the size
// the map was made with. While a delete-all is in progress the map is marked
// as being emptied and does not shrink; the delete-all shrinks once at its
// end. If memory for a new array cannot be had, the map keeps its current
// array: a resize is an optimisation, never needed for correctness, so
// insertion and removal never fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kiv/Export.h"

namespace Kiv {

// Swaps bit 0 with bit 31, bit 1 with bit 30, and so on.
constexpr std::uint32_t bitReverse(std::uint32_t x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(x);
}

class KIV_EXPORT HashMapGeneric {
 public:
  // The operations on members of one instantiation. A member is passed as a
  // pointer to the member object, a key as a pointer to a key object.
  struct VTable {
    // The member's position: the bit reversal of its key hash.
    std::uint32_t (*hash)(void const* member) noexcept;
    bool (*keyEquals)(void const* key, void const* member) noexcept;
    // A null key counts as less than every member.
    bool (*keyLessThan)(void const* key, void const* member) noexcept;
    void (*setNext)(void* member, void* next) noexcept;
    void* (*getNext)(void const* member) noexcept;
    // Drops the map's count on a member that has just left the map.
    void (*release)(void* member) noexcept;
  };

  // A member and the bucket it was found in; bucket -1 with no member.
  struct Found {
    void* member;
    std::ptrdiff_t bucket;
  };

  // The largest array is 2^kMaxLog buckets.
  static constexpr unsigned kMaxLog = 31;

  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;

  std::size_t members() const noexcept { return members_; }
  bool empty() const noexcept { return members_ == 0; }
  // Advanced by every insertion and every removal, so that an iterator can
  // tell whether its member's link may still be followed.
  std::uint32_t changeCount() const noexcept { return changes_; }
  std::size_t buckets() const noexcept { return std::size_t{1} << log_; }
  // The size the map was made with, below which it never shrinks.
  std::size_t minBuckets() const noexcept { return std::size_t{1} << minLog_; }
  // True while a delete-all runs over this map.
  bool beingEmptied() const noexcept { return emptying_ != 0; }
  // The member most recently linked or touched (HashMap::touched), or null.
  // Every removal and every emptying clears it, so that it only ever names
  // a linked member; it holds no count. A change usually looks its member
  // up again soon after (its observers, the collection transfer's marks),
  // and a look-up of this member's key then needs no hash.
  void* last() const noexcept { return last_; }

  // The bucket of a position: its top k bits (0 with a single bucket).
  std::size_t bucketOf(std::uint32_t position) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{position} << log_) >> 32);
  }

  // The first member after the position (position, key) in the map's order,
  // whether or not a member with that key is in the map now; a null key
  // stands for the start of the position, so (0, null) gives the first
  // member. Null (bucket -1) when no member follows.
  Found findNextG(VTable const& vt, std::uint32_t position, void const* key) const noexcept;
  // The head of the first non-empty bucket after the given one (-1 to start
  // at bucket 0); null (bucket -1) when there is none.
  Found findNextBucketG(std::ptrdiff_t bucket) const noexcept;

  // The resize policy above; called after insertions and removals.
  void maybeGrowG(VTable const& vt) noexcept;
  void maybeShrinkG(VTable const& vt) noexcept;

  // Unlinks the member with the key, found in the bucket of the position, and
  // returns it with the map's count, which the caller now owns. Null, and
  // nothing changes, when there is no such member.
  void* memberDelG(VTable const& vt, std::uint32_t position, void const* key) noexcept;
  // Unlinks the member (the object itself, at the given position) and drops
  // the map's count. Returns false, and changes nothing, when that object is
  // not linked in this map, for example because it was removed already.
  bool deleteMemberG(VTable const& vt, void* member, std::uint32_t position) noexcept;
  // Unlinks every member and drops each one's count, without shrinking. The
  // map is empty and consistent before the first member is released, so a
  // member's destructor may use the map.
  void emptyAllBucketsG(VTable const& vt) noexcept;

  // Brackets a delete-all: removals inside do not shrink the array; the
  // outermost end applies the shrink policy once. Brackets may nest.
  void emptyingBegin() noexcept { ++emptying_; }
  void emptyingEnd(VTable const& vt) noexcept;

 protected:
  // initial: the bucket count to start with and the least one to keep,
  // rounded up to a power of two (0 counts as 1). Raises std::bad_alloc when
  // that array cannot be had.
  explicit HashMapGeneric(unsigned initial);
  // Frees the bucket array. The members must have been released already
  // (the typed map's destructor does it, since only it knows their type).
  ~HashMapGeneric();

  void* head(std::size_t bucket) const noexcept { return buckets_[bucket]; }
  void headIs(std::size_t bucket, void* member) noexcept { buckets_[bucket] = member; }
  // member must be linked in this map.
  void lastIs(void* member) noexcept { last_ = member; }
  // Counts a member the typed map has just linked and applies the growth
  // policy.
  void insertedG(VTable const& vt) noexcept;

 private:
  template <class Matches>
  void* unlinkFirst(VTable const& vt, std::uint32_t position, Matches&& matches) noexcept;
  void removedG(VTable const& vt) noexcept;
  // Moves the chains to an array of 2^log buckets, one level larger or any
  // number of levels smaller. Keeps the current array when memory is short.
  void resizeG(VTable const& vt, unsigned log) noexcept;
  static void** allocBuckets(unsigned log);
  void freeBuckets() noexcept;

  void** buckets_;
  std::size_t members_ = 0;
  std::uint32_t changes_ = 0;
  std::uint8_t log_ = 0;
  std::uint8_t minLog_ = 0;
  std::uint16_t emptying_ = 0;
  // The array of a single-bucket map.
  void* single_ = nullptr;
  void* last_ = nullptr;
};

}  // namespace Kiv
