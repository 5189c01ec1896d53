// Kiv::RangeIterator and Kiv::RangeEnd: range-for, and the standard ranges
// library, over the framework's walking iterators.
//
// The framework's iterators (Kiv::HashMap's, the entities' collection
// iterators) are walks: each stands on one member, knows when it is done()
// and advance()s in the collection's order, holding a count on the member it
// stands on. Such a walk is also a range of what is left of it: its begin()
// returns a RangeIterator over a copy of the walk, its end() a RangeEnd, and
// range-for runs from where the walk stands to the end of the collection:
//
//     for (Member& m : map) ...                        // every member
//     for (auto const& [key, server] : config->serverIteratorConst(key)) ...
//
// What an element is belongs to the walk's class, through the Read policy
// (a stateless callable from the walk to the element). Changing the
// collection inside the loop is allowed exactly as with the walk itself:
// the element stays valid, since the walk holds its member, and the loop
// goes on from that member's place in the order.
//
// Ownership: a RangeIterator owns its copy of the walk; the walk's own rules
// (the collection must outlive it) hold for it.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Kiv {

// The end of every walk: a range-for stops when its walk is done().
struct RangeEnd {};

template <class Walk, class Read>
class RangeIterator {
 public:
  using difference_type = std::ptrdiff_t;
  using reference = decltype(Read{}(std::declval<Walk const&>()));
  using value_type = std::remove_cvref_t<reference>;

  RangeIterator() = default;
  explicit RangeIterator(Walk walk) : walk_(std::move(walk)) {}

  reference operator*() const { return Read{}(walk_); }
  RangeIterator& operator++() {
    walk_.advance();
    return *this;
  }
  void operator++(int) { walk_.advance(); }
  friend bool operator==(RangeIterator const& i, RangeEnd) noexcept { return i.walk_.done(); }

 private:
  Walk walk_;
};

}  // namespace Kiv
