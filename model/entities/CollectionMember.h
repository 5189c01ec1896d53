// Ntp::CollectionMember: the member object of an entity's keyed collection.
//
// A member is a counted object (allocated through the framework's sized
// allocator) that holds its own copy of the key and of the value, and the
// link to the next member of its hash chain, null until the collection links
// it. The collection (Kiv::HashMap) holds one count on each linked member;
// iterators and callers that keep a member hold further counts, so a member
// removed from its collection stays valid for them.
//
// The value is what callers see (a Ntp::Server for the server collection, a
// bool for the interface sets). Its key is kept beside it, so that look-ups
// read the key without going through the value's accessors.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "Kiv/PtrInterface.h"

namespace Ntp {

template <class Self, class Key, class Value>
class CollectionMember : public Kiv::VFPtrInterface {
 public:
  using KeyType = Key;
  using ValueType = Value;

  CollectionMember(Key const& key, Value const& value) : key_(key), value_(value) {}
  // key may be part of value: it is copied before value is moved.
  CollectionMember(Key const& key, Value&& value) : key_(key), value_(std::move(value)) {}

  Key const& fwkKey() const noexcept { return key_; }
  Value const& value() const noexcept { return value_; }
  // Overwrites the value in place; the key, and so the member's place in its
  // collection, stays.
  void valueIs(Value const& v) { value_ = v; }

  Self* fwkHmNext() const noexcept { return next_; }
  void fwkHmNextIs(Self* n) noexcept { next_ = n; }
  // The member's position in its collection, kept by the collection when it
  // links the member so that the key is not hashed again.
  std::uint32_t fwkHmPosition() const noexcept { return position_; }
  void fwkHmPositionIs(std::uint32_t p) noexcept { position_ = p; }

 private:
  // The position fills the padding after the reference word, and the link
  // follows it: walking and splitting chains reads only these two, from the
  // member's first cache line.
  std::uint32_t position_ = 0;
  Self* next_ = nullptr;
  Key key_;
  Value value_;
};

// What range-for over a collection iterator yields: the key and the value of
// the member it stands on, as references into that member, which the loop's
// iterator holds until it steps past it (copy them to keep them longer).
template <class Key, class Value>
using CollectionEntry = std::pair<Key const&, Value const&>;

struct ReadCollectionEntry {
  template <class Walk>
  auto operator()(Walk const& walk) const noexcept {
    using Key = std::remove_cvref_t<decltype(walk.key())>;
    using Value = std::remove_cvref_t<decltype(walk.value())>;
    return CollectionEntry<Key, Value>(walk.key(), walk.value());
  }
};

}  // namespace Ntp
