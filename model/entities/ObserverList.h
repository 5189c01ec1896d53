// How an entity's notifiees join and leave its observer list; shared by the
// notifiee classes of Config and Status. Internal to the model.
//
// E is the entity class; E::NotifieeConst its notifiee class; the entity
// exposes its list as kivNotifieeList().
#pragma once

#include "Kiv/ListRaw.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/Notify.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"

namespace Ntp::observers {

// State agents' adapters go to the head, so that replication sees a change
// before any other observer and the latest agent is called first; every
// other notifiee is appended and called in the order it joined.
template <class E>
void join(E const& entity, typename E::NotifieeConst const* n) {
  auto* self = const_cast<typename E::NotifieeConst*>(n);
  if (dynamic_cast<Kiv::Entity::KivNboAttrLogSa const*>(n->kivReactor()))
    entity.kivNotifieeList().pushFront(self);
  else
    entity.kivNotifieeList().pushBack(self);
}

template <class E>
void leave(E const& entity, typename E::NotifieeConst const* n) {
  entity.kivNotifieeList().remove(const_cast<typename E::NotifieeConst*>(n));
}

template <class E>
void registeredIs(typename E::NotifieeConst const& n, bool b) {
  if (b == n.isRegisteredNotifiee()) return;
  n.Kiv::PtrInterface::NotifieeConst::isRegisteredNotifieeIs(b);
  auto const* entity = static_cast<E const*>(n.notifierRaw());
  if (!entity) return;
  if (b)
    join(*entity, &n);
  else
    leave(*entity, &n);
}

template <class E>
void notifierIs(typename E::NotifieeConst& n, Kiv::Ptr<Kiv::PtrInterface const> const& p) {
  auto const* next = dynamic_cast<E const*>(p.get());
  auto const* old = static_cast<E const*>(n.notifierRaw());
  if (next == old) return;
  // Storing the new notifier drops the count on the old one, which may be
  // the last; hold the old one until this notifiee has left its list.
  Kiv::Ptr<E const> keepOld(old);
  n.Kiv::PtrInterface::NotifieeConst::notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(next));
  if (!n.isRegisteredNotifiee()) return;
  if (old) leave(*old, &n);
  if (next) join(*next, &n);
}

// The notifiee's destructor: leave the list unless the framework is tearing
// the notifiee down on purpose (marked for deletion).
template <class E>
void destroyed(typename E::NotifieeConst const& n) {
  auto const* entity = static_cast<E const*>(n.notifierRaw());
  if (entity && n.isRegisteredNotifiee() && !n.kivMarkedForDeletion()) leave(*entity, &n);
}

// The entity's teardown: every notifiee still in the list is unlinked and
// forgets the entity, without being told or released.
template <class E>
void detachAll(E const& entity) {
  entity.kivNotifieeList().clear([](auto* n) { n->kivNotifierForget(); });
}

// The notification loop over the entity's observers.
template <class E, class Fn>
void notify(E const& entity, Kiv::AttributeId id, Fn&& call) {
  Kiv::notifyAll(entity.kivNotifieeList(), id, std::forward<Fn>(call));
}

// The framework attributes that every entity has: isNondestructing (id 6)
// is told only when it changes (a pinned entity keeps its marker: see
// Kiv/PtrInterface.h); zero references (id 5) every time.
template <class E>
void isNondestructingIs(E& entity, bool b) {
  if (b == entity.isNondestructing()) return;
  entity.Kiv::PtrInterface::isNondestructingIs(b);
  if (b != entity.isNondestructing()) return;
  notify(entity, Kiv::Entity::kIsNondestructingId, [](auto& n) { n.onIsNondestructing(); });
}

template <class E>
void zeroReferences(E const& entity) {
  notify(entity, Kiv::Entity::kZeroReferencesId, [](auto& n) { n.onZeroReferences(); });
}

}  // namespace Ntp::observers
