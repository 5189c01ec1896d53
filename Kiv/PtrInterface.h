// Kiv::PtrInterface: the base of every reference-counted framework object.
//
// The object carries its reference word right after the virtual table
// pointer. The word holds:
//   - the reference count in its low 29 bits (a new object starts at 1: the
//     creator's reference, which a Kiv::Ptr adopts or which the creator drops);
//   - the static marker: a top byte of 0x1F marks a non-destructing object,
//     which counting never destroys. The marker takes bits 24 to 28, so while
//     it is set the count lives in the low 24 bits;
//   - the notifiee marker, bit 29, set in every observer (notifiee);
//   - the marked-for-deletion flag, the top bit, set while the framework tears
//     an object down on purpose.
// Counting is atomic once the process has started a second thread, so that
// counted pointers may be copied on any thread; before that it costs no
// atomic operation (Kiv/Counting.h says why the change of mode is sound).
// Everything else about an object is used from the one thread that drives it.
// When the count falls to zero, handleZeroRef() destroys the object.
//
// A non-destructing object goes on counting: references taken and dropped
// while the marker is set are counted like any other, so clearing the marker
// leaves the true count and no sequence of marker changes and Ptr copies
// frees an object that is still referenced. While the marker is set the
// count stops at zero (a release beyond the references taken does nothing)
// and at 2^24 - 1: an object that reaches that many references while
// non-destructing, or is marked with more, is pinned. Its count no longer
// moves and clearing its marker is ignored, since the true count is no longer
// known; it is never destroyed. An object whose count reaches zero while it is
// non-destructing is not destroyed when the marker is cleared (whoever clears
// it holds it by a plain pointer); a reference taken and dropped later
// destroys it.
//
// Kiv::VFPtrInterface adds the framework's sized allocation: objects derived
// from it come from Kiv::KivMemPool and go back to it on delete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Kiv/Counting.h"
#include "Kiv/Export.h"

class Kiv_BitSet;

namespace Kiv {

using AttributeId = std::int32_t;
class KivType;

class KIV_EXPORT PtrInterface {
 public:
  static constexpr std::uint32_t kCountMask = 0x1FFFFFFFu;
  static constexpr std::uint32_t kStaticMarker = 0x1F000000u;
  static constexpr std::uint32_t kNotifieeMarker = 0x20000000u;
  static constexpr std::uint32_t kMarkedForDeletion = 0x80000000u;

  class NotifieeConst;

  PtrInterface() noexcept : ref_(1) {}
  // Copying an object never copies its references: the copy is a new object.
  PtrInterface(PtrInterface const&) noexcept : ref_(1) {}
  PtrInterface& operator=(PtrInterface const&) noexcept { return *this; }

  // Once a second thread exists both directions are a compare-and-swap loop
  // that tests the word before it changes it. An unconditional fetch_add (or
  // fetch_sub) after a test of a word read first cannot be kept off the
  // markers: a thread that has read a destructible word with a small count
  // may stand between that read and its add while other threads take 2^24
  // references and the object is made non-destructing, and its add then
  // lands on a pinned word and carries into the notifiee bit. No guard band
  // on the count read first closes that window, and the loop's extra cost
  // (one load and a branch beside the locked instruction) is below the
  // benchmarks' spread.
  void newRef() const noexcept {
    std::uint32_t w = ref_.load(std::memory_order_relaxed);
    do {
      if (isPinned(w)) return;
    } while (!countExchange(ref_, w, w + 1, std::memory_order_relaxed));
  }
  void deleteRef() const noexcept {
    std::uint32_t w = ref_.load(std::memory_order_relaxed);
    for (;;) {
      if (isStatic(w)) {
        if ((w & kStaticCountMask) == 0 || isPinned(w)) return;
        if (countExchange(ref_, w, w - 1, std::memory_order_release)) return;
      } else if (countExchange(ref_, w, w - 1, std::memory_order_acq_rel)) {
        if ((w & kCountMask) == 1) handleZeroRef();
        return;
      }
    }
  }
  // Drops a reference unless it is the last one (the count is 1), which
  // returns false and changes nothing, so that the caller can drop it where
  // destroying the object is allowed; it never destroys. A non-destructing
  // object counts as deleteRef says, and is left alone at a count of 1 too.
  // For loops that release many references in a row (the notification
  // loop's snapshot): the test and the release read the word once.
  bool deleteRefUnlessLast() const noexcept {
    std::uint32_t w = ref_.load(std::memory_order_relaxed);
    for (;;) {
      std::uint32_t count = w & (isStatic(w) ? kStaticCountMask : kCountMask);
      if (count == 1) return false;
      if (isStatic(w) && (count == 0 || isPinned(w))) return true;
      if (countExchange(ref_, w, w - 1, std::memory_order_release)) return true;
    }
  }
  // Takes a reference unless the count has already reached zero (the object
  // is being destroyed); used by look-ups that find objects through plain
  // pointers. Returns whether a reference was taken.
  bool tryNewRef() const noexcept;

  // The count, without the markers.
  std::uint32_t references() const noexcept {
    std::uint32_t w = ref_.load(std::memory_order_relaxed);
    return w & (isStatic(w) ? kStaticCountMask : kCountMask);
  }
  std::uint32_t referenceWord() const noexcept { return ref_.load(std::memory_order_relaxed); }
  bool isNondestructing() const noexcept { return isStatic(ref_.load(std::memory_order_relaxed)); }
  bool kivMarkedForDeletion() const noexcept { return ref_.load(std::memory_order_relaxed) & kMarkedForDeletion; }
  // A flag of the object, not of its value: const objects (collection
  // members seen through const paths) are marked too. Marking leaves the
  // static marker and the count as they are.
  void kivMarkedForDeletionIs(bool b) const noexcept;

  // Virtual operations, in slot order.
  virtual void hasNotificationActiveIs(bool);
  virtual unsigned kivAuditErrors(unsigned level) const;
  virtual unsigned auditErrors(unsigned level) const;
  // Sets or clears the static marker, keeping the count (see above: a count
  // beyond 24 bits pins the object, and a pinned object keeps its marker).
  virtual void isNondestructingIs(bool b);
  // A framework event; the base does nothing. Entities tell their observers.
  virtual void zeroReferencesIs(bool);
  virtual KivType const* fwkType() const;
  virtual ~PtrInterface();

  // The framework's descriptor of counted objects, "Kiv::PtrInterface".
  static KivType const* _fwkType();

 protected:
  // For notifiees, whose word starts with the notifiee marker.
  explicit PtrInterface(std::uint32_t word) noexcept : ref_(word) {}

 private:
  static constexpr std::uint32_t kStaticCountMask = 0x00FFFFFFu;
  // Only the five marker bits count: a static object stays static when it
  // is marked for deletion or carries the notifiee marker.
  static constexpr bool isStatic(std::uint32_t w) noexcept { return (w & kStaticMarker) == kStaticMarker; }
  // A non-destructing word whose count is full: it no longer counts.
  static constexpr bool isPinned(std::uint32_t w) noexcept {
    return (w & (kStaticMarker | kStaticCountMask)) == (kStaticMarker | kStaticCountMask);
  }
  void handleZeroRef() const noexcept;

  mutable std::atomic<std::uint32_t> ref_;
};

// A counted object allocated through the framework's sized allocator.
class KIV_EXPORT VFPtrInterface : public PtrInterface {
 public:
  using PtrInterface::PtrInterface;

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

}  // namespace Kiv
