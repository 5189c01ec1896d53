/*
 * Implements the Status entity and its observer base class as thin wrappers over the shared
 * templates in ObserverList.h. The inline setter stores a changed flag and then calls the notify
 * method here, which walks the observer list. An observer is in that list only while it is
 * registered and has a notifier, whichever was set first.
 */
#include "model/entities/Status.h"

#include "model/entities/ObserverList.h"
#include "model/entities/StatusNotifiee.h"
#include "model/registry/StatusType.h"

namespace Ntp {

Status::Status(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

// Runs before the members are destroyed, so notifiees_ still exists while each observer is
// unlinked.
Status::~Status() { observers::detachAll(*this); }

Kiv::Ptr<Status> Status::StatusIs(Kiv::Name name) {
  return Kiv::validPtr(Kiv::Ptr<Status>(new Status(std::move(name)), Kiv::adoptRef));
}

Kiv::Ptr<Status> statusFactory(Kiv::Name name) { return Status::StatusIs(std::move(name)); }

void Status::notifyRestartsOnIntfChangesEnabled() const {
  // The callback carries no value; observers read the flag, already stored, through their
  // notifier.
  observers::notify(*this, kRestartsOnIntfChangesEnabled,
                    [](NotifieeConst& n) { n.onRestartsOnIntfChangesEnabled(); });
}

void Status::isNondestructingIs(bool b) { observers::isNondestructingIs(*this, b); }
void Status::zeroReferencesIs(bool) { observers::zeroReferences(*this); }

Kiv::KivType const* Status::fwkType() const { return _fwkType(); }

Kiv::String8 Status::attributeString(Kiv::AttributeId id) const {
  if (id == kRestartsOnIntfChangesEnabled) return "restartsOnIntfChangesEnabled";
  return Kiv::Entity::attributeString(id);
}

bool Status::kivHasAttrLogInterface() const { return true; }

Status::NotifieeConst::NotifieeConst() = default;
// The notifier is still readable here because the base class is destroyed after this body.
Status::NotifieeConst::~NotifieeConst() { observers::destroyed<Status>(*this); }
Status::Notifiee::~Notifiee() = default;

// Repeating the current value returns early, so registering twice cannot link the observer twice.
void Status::NotifieeConst::isRegisteredNotifieeIs(bool b) const { observers::registeredIs<Status>(*this, b); }

Kiv::String8 Status::NotifieeConst::name() const {
  // The cast relies on notifierIs storing only a Status or null.
  Status const* s = static_cast<Status const*>(notifierRaw());
  return s ? s->name() : Kiv::String8();
}

void Status::NotifieeConst::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
  observers::notifierIs<Status>(*this, n);
}

void Status::NotifieeConst::onIsNondestructing() {}
void Status::NotifieeConst::onRestartsOnIntfChangesEnabled() {}

}  // namespace Ntp
