#include "Kiv/PtrInterface.h"

#include "Kiv/KivType.h"
#include "Kiv/Notifiee.h"

namespace Kiv {

PtrInterface::~PtrInterface() = default;

void PtrInterface::handleZeroRef() const noexcept { delete this; }

bool PtrInterface::tryNewRef() const noexcept {
  std::uint32_t w = ref_.load(std::memory_order_relaxed);
  for (;;) {
    if (isPinned(w)) return true;
    // A non-destructing object is alive whatever its count.
    if (!isStatic(w) && (w & kCountMask) == 0) return false;
    if (ref_.compare_exchange_weak(w, w + 1, std::memory_order_relaxed)) return true;
  }
}

void PtrInterface::kivMarkedForDeletionIs(bool b) const noexcept {
  if (b)
    ref_.fetch_or(kMarkedForDeletion, std::memory_order_relaxed);
  else
    ref_.fetch_and(~kMarkedForDeletion, std::memory_order_relaxed);
}

void PtrInterface::hasNotificationActiveIs(bool) {}
unsigned PtrInterface::kivAuditErrors(unsigned) const { return 0; }
unsigned PtrInterface::auditErrors(unsigned level) const { return kivAuditErrors(level); }

void PtrInterface::isNondestructingIs(bool b) {
  // The marker takes the notifiee bit's place in the top byte (0x1F), so a
  // notifiee gets that bit back when the marker is cleared. The mark for
  // deletion stays as it is in both directions; the count moves between its
  // two widths.
  std::uint32_t notifiee = !b && dynamic_cast<NotifieeConst const*>(this) ? kNotifieeMarker : 0u;
  std::uint32_t w = ref_.load(std::memory_order_relaxed);
  for (;;) {
    if (b == isStatic(w)) return;
    std::uint32_t next;
    if (b) {
      std::uint32_t count = w & kCountMask;
      next = (w & kMarkedForDeletion) | kStaticMarker | (count < kStaticCountMask ? count : kStaticCountMask);
    } else {
      if (isPinned(w)) return;
      next = (w & kMarkedForDeletion) | notifiee | (w & kStaticCountMask);
    }
    if (ref_.compare_exchange_weak(w, next, std::memory_order_relaxed)) return;
  }
}

void PtrInterface::zeroReferencesIs(bool) {}
KivType const* PtrInterface::fwkType() const { return nullptr; }

KivType const* PtrInterface::_fwkType() {
  static KivType* const type = [] {
    auto* t = new KivType("PtrInterface", "Kiv", nullptr);
    t->isNondestructingIs(true);
    KivType::typeNodeIs(t, t->fullName());
    return t;
  }();
  return type;
}

// VFPtrInterface's operator new and delete are in MemPool.cpp, beside the
// allocator they call.

}  // namespace Kiv
