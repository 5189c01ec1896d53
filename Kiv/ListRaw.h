// Kiv::ListRaw<T>: an intrusive singly linked list of objects it does not own,
// and Kiv::SnapshotIterator, the counted copy of such a list that the
// notification loop walks.
//
// An entity keeps its observers in a ListRaw: the list holds the first and
// last element, a count and a change counter, and threads the elements
// through a link kept in each element (kivListNext / kivListNextIs). It takes
// no counts on them; an element must leave the list before it is destroyed.
// Every insertion and removal advances the change counter.
//
// SnapshotIterator copies the list, taking a count on each element, so that
// each element stays alive while it is visited even if its owner releases it
// meanwhile.
// Advancing drops the snapshot's count on the current element, then skips
// (and drops) the following elements that only the snapshot still holds
// (count exactly 1): their owners released them during the walk, so they are
// not visited. Elements added during a walk are not in its snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Kiv/Assert.h"
#include "Kiv/Ptr.h"

namespace Kiv {

template <class T>
class ListRaw {
 public:
  ListRaw() noexcept = default;
  ListRaw(ListRaw const&) = delete;
  ListRaw& operator=(ListRaw const&) = delete;

  T* head() const noexcept { return head_; }
  T* tail() const noexcept { return tail_; }
  std::uint32_t count() const noexcept { return count_; }
  bool empty() const noexcept { return head_ == nullptr; }
  std::uint32_t changeCount() const noexcept { return changes_; }
  static T* next(T const* t) noexcept { return static_cast<T*>(t->kivListNext()); }

  void pushFront(T* t) noexcept {
    t->kivListNextIs(head_);
    head_ = t;
    if (!tail_) tail_ = t;
    added();
  }
  void pushBack(T* t) noexcept {
    t->kivListNextIs(nullptr);
    if (tail_)
      tail_->kivListNextIs(t);
    else
      head_ = t;
    tail_ = t;
    added();
  }
  // Unlinks t, found by walking from the head; returns false (and changes
  // nothing) when t is not in the list.
  bool remove(T* t) noexcept {
    T* prev = nullptr;
    for (T* cur = head_; cur; prev = cur, cur = next(cur)) {
      if (cur != t) continue;
      T* after = next(cur);
      if (prev)
        prev->kivListNextIs(after);
      else
        head_ = after;
      if (tail_ == cur) tail_ = prev;
      cur->kivListNextIs(nullptr);
      KIV_ASSERT(count_ > 0);
      --count_;
      ++changes_;
      return true;
    }
    return false;
  }
  // Unlinks every element, calling detach(element) on each after its link is
  // cleared; the elements are neither released nor told anything else.
  template <class Fn>
  void clear(Fn&& detach) noexcept {
    for (T* cur = head_; cur;) {
      T* after = next(cur);
      cur->kivListNextIs(nullptr);
      detach(cur);
      cur = after;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    ++changes_;
  }

 private:
  void added() noexcept {
    ++count_;
    ++changes_;
  }
  T* head_ = nullptr;
  T* tail_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t changes_ = 0;
};

template <class List>
class SnapshotIterator;

template <class T>
class SnapshotIterator<ListRaw<T>> {
 public:
  // Observer lists are short; up to kInline elements the snapshot lives in the
  // iterator itself and the walk allocates nothing. It is a plain array of
  // pointers, each carrying one count that the snapshot took, so that the
  // loop over it keeps its index in a register and compiles to a few
  // instructions per element.
  static constexpr std::size_t kInline = 16;

  explicit SnapshotIterator(ListRaw<T> const& list) : size_(list.count()) {
    items_ = size_ <= kInline ? inline_ : new T*[size_];
    std::size_t k = 0;
    for (T* t = list.head(); t && k < size_; t = ListRaw<T>::next(t)) {
      t->newRef();
      items_[k++] = t;
    }
    size_ = k;
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  ~SnapshotIterator() {
    for (std::size_t i = index_; i < size_; ++i) items_[i]->deleteRef();
    if (items_ != inline_) delete[] items_;
  }

  bool done() const noexcept { return index_ >= size_; }
  T* get() const noexcept { return items_[index_]; }
  T* operator->() const noexcept { return get(); }

  // Drops the count on the current element and moves past it and past the
  // elements that only the snapshot still holds (dropping them too).
  void advance() noexcept {
    items_[index_]->deleteRef();
    for (++index_; index_ < size_ && items_[index_]->references() == 1; ++index_) items_[index_]->deleteRef();
  }

  // Advances when that destroys nothing and leaves an element to visit: the
  // current element and the next are both held by others too. Otherwise it
  // returns false without moving, and the caller advances where destroying an
  // element is allowed (the notification loop: outside its callback guard).
  bool advanceIfNothingDies() noexcept {
    std::size_t next = index_ + 1;
    if (next >= size_ || items_[next]->references() == 1 || !items_[index_]->deleteRefUnlessLast()) return false;
    index_ = next;
    return true;
  }

 private:
  T** items_;
  std::size_t size_;
  std::size_t index_ = 0;
  T* inline_[kInline];
};

}  // namespace Kiv
