/*
 * Supplies the default behaviour of observers: each holds a pointer to its notifier and, unless
 * the reference is weak, one count on it. Assignment, a switch between weak and strong, and
 * destruction all keep that count in step with the flag. The handlers do nothing until overridden,
 * except that the exception handlers pass on to their on... counterparts.
 */
#include "Kiv/Notifiee.h"

namespace Kiv {

PtrInterface::NotifieeConst::NotifieeConst() noexcept
    : VFPtrInterface(kNotifieeMarker | 1u), bits_(1u << kInitialBit) {}

PtrInterface::NotifieeConst::~NotifieeConst() {
  // A weak observer took no count, so it has none to give back.
  if (notifier_ && !weak_) notifier_->deleteRef();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) noexcept {
  if (weak == weak_) return;
  weak_ = weak;
  if (!notifier_) return;
  // The notifier stays the same while the count moves: going weak gives up the count held so far,
  // going strong takes a new one. Without a notifier only the flag changes, and it decides what
  // notifierIs does later.
  if (weak)
    notifier_->deleteRef();
  else
    notifier_->newRef();
}

PtrInterface const* PtrInterface::NotifieeConst::kivReactor() const { return this; }
PtrInterface const* PtrInterface::NotifieeConst::kivRawReactor() const { return kivReactor(); }
bool PtrInterface::NotifieeConst::isStreamAdapter() const { return false; }
void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool b) const { registered_ = b; }
void PtrInterface::NotifieeConst::kiv_bitSetIs(Kiv_BitSet bits) { bits_ = bits; }
String8 PtrInterface::NotifieeConst::name() const { return String8(); }

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  PtrInterface const* old = notifier_;
  if (n.get() == old) return;
  // The new count is taken and the new pointer stored before the old count is dropped, since
  // dropping it may destroy the old notifier and run code that looks at this observer.
  if (n && !weak_) n->newRef();
  notifier_ = n.get();
  if (old && !weak_) old->deleteRef();
}

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig*) {}
void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId, bool) {}
void PtrInterface::NotifieeConst::onAttribute(AttributeId) {}
void PtrInterface::NotifieeConst::onNotification() {}
void PtrInterface::NotifieeConst::onCollectionNotification(String8) {}
void PtrInterface::NotifieeConst::onNotificationException() {}
void PtrInterface::NotifieeConst::onNotificationException(AttributeId) {}
void PtrInterface::NotifieeConst::handleNotificationException(AttributeId id) { onNotificationException(id); }
void PtrInterface::NotifieeConst::handleNotificationException() { onNotificationException(); }
void PtrInterface::NotifieeConst::onZeroReferences() {}
Activity* PtrInterface::NotifieeConst::activityPtr() const { return nullptr; }
Activity* PtrInterface::NotifieeConst::kivFwkActivity() { return nullptr; }
Activity const* PtrInterface::NotifieeConst::kivFwkActivity() const { return nullptr; }
Activity* PtrInterface::NotifieeConst::actsm() { return nullptr; }

Entity::NotifieeConst::~NotifieeConst() = default;
void Entity::NotifieeConst::onParent() {}
void Entity::NotifieeConst::onVersion() {}

}  // namespace Kiv
