// Kiv::GenericIfEntity: the framework's part of the generic interface of an
// entity, and Kiv::GenericIfEntity::NotifieeConst, the generic observer that
// learns of an entity's changes by attribute id through such an interface.
//
// An entity interface refers to a live entity; it reads by copying and
// writes through the entity's own setters, so observers and replication see
// a reflective change as an ordinary one. The concrete interface of an
// entity class (Ntp::Config::GenericIf_) derives from this one and owns an
// adapter: a weak, registered observer of the entity that turns its typed
// callbacks into the generic notifications below.
//
// The entity. The interface does not keep the entity alive: it records it in
// notifierIs and watches it through the adapter (entityWatchIs); whoever
// uses the interface keeps its own reference to the entity. When the entity
// is destroyed its teardown detaches the adapter, and from then on entity()
// is empty, strRep() is "None", every operation that needs the entity
// (attribute operations, valuePtr, clone, new attribute iterators) raises
// the type exception with the type's short name ("wrong type or no value:
// Config"), the generic observers hear nothing more, and nothing deferred is
// replayed. The one exception is an interface that made its entity (a
// descriptor's construction from an argument list): it holds a count on it
// (entityHeldIs), since nothing else does. An attribute iterator holds the
// entity it walks for as long as it lives.
//
// The framework's attributes. attributeId and attributeOp here serve the
// attributes that every entity has: 1 "name" (read: Kiv::String), 2 "parent"
// (read: an interface over the parent, or empty when there is none; like
// every entity interface it does not keep the parent alive, and it shows
// the gone state above once the parent is destroyed), 6 "isNondestructing"
// (read: bool), 154 "kivHasAttrLogInterface" (read: bool); 5
// "zeroReferences" and 153 "kivNboAttrLogSaForMsgChannel" take no
// operation. isNondestructing is not written reflectively: set, it keeps the
// entity from ever being freed by its references, a decision for the code
// that owns the entity rather than for a program that reaches it by name.
// The checks, in order:
// a modifying op on a read-only interface (the const exception); an id that
// is none of these (the framework's default, Kiv/GenericIf.h); no entity
// (the type exception); a key in arg (the bad-index exception with the
// attribute's name); any op but a read (op-not-supported).
//
// Generic notifications. The interface's handlers (in the concrete class)
// offer each change to the framework first: kivOnAttribute(id, counter)
// returns true when the thread's activity defers it (Kiv/Deferral.h), false
// when it is to be delivered now, after actsm(). Delivered, a change reaches
// onAttribute(id) (a scalar, or a collection as a whole) or onAttribute(id,
// key) (one member of a collection, with an interface over its key, always
// read-only); both tell every registered generic observer, in the order in
// which they registered, each in its own exception guard (Kiv/Notify.h), and
// nothing while the interface's notification is off. handleNotification
// replays what was deferred; this part takes the pending id, resets it, and
// delivers onAttribute(id) for an id that the concrete class did not handle
// (the two all-attributes ids deliver nothing here, nor does any id once the
// entity is gone). redispatch(activity) sits between the steps of a replay
// of every attribute and tells whether to go on: not once the interface's
// notification is off or its entity is gone.
//
// Generic observers. Derive from GenericIfEntity::NotifieeConst, override
// the two onAttribute callbacks, make it with Kiv::makePtr, set its notifier
// to the interface (notifierIs) and register it (isRegisteredNotifieeIs), in
// either order. A non-weak observer holds a count on the interface; when
// the interface is destroyed, observers still registered are detached
// without being told.
//
// Everything runs on the thread that drives the entity.
#pragma once

#include <cstdint>

#include "Kiv/Deferral.h"
#include "Kiv/Entity.h"
#include "Kiv/GenericIf.h"
#include "Kiv/ListRaw.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"

namespace Kiv {

class KIV_EXPORT GenericIfEntity : public GenericIf {
 public:
  class NotifieeConst;

  static constexpr AttributeId kAllAttributesCollectionWide = Activity::kAllAttributesCollectionWide;
  static constexpr AttributeId kAllAttributes = Activity::kAllAttributes;

  explicit GenericIfEntity(bool readOnly) noexcept : GenericIf(readOnly) {}
  ~GenericIfEntity() override;

  // The entity, or null once it is gone (destroyed or detached).
  Entity* entityRaw() const noexcept;
  virtual Ptr<Entity> entity();
  virtual Ptr<Entity const> entity() const;
  bool holdsEntity() const noexcept { return holds_; }

  // The attribute id whose notification waits for a replay (0: none).
  AttributeId pendingAttributeId() const noexcept { return pending_; }
  void pendingAttributeIdIs(AttributeId id) noexcept { pending_ = id; }

  // Records the entity (null detaches); the interface itself does not
  // observe (its adapter does), so it stays unregistered. An object that is
  // not an entity raises the type exception with the type's short name and
  // changes nothing.
  void notifierIs(Ptr<PtrInterface const> const& n) override;
  AttributeId attributeId(String8 const& name) const override;
  Ptr<GenericIf> attributeOp(AttributeOp op, Ptr<GenericIf const> const& arg, Ptr<GenericIf> const& value) override;
  // The reference form of the entity, None once it is gone.
  String8 strRep() const override;

  // Deferral and delivery.
  void handleNotification(ActivityConfig* config) override;
  Activity* actsm() override;
  void onAttribute(AttributeId id) override;
  virtual void onAttribute(AttributeId id, Ptr<GenericIf> const& key);
  bool kivOnAttribute(AttributeId id, std::uint8_t* counter);
  bool redispatch(Activity* activity);
  // Tells the generic observers of every attribute, through the replay:
  // queued while the thread defers, replayed at once otherwise.
  void allAttributesNotify(bool collectionWide);

  ListRaw<NotifieeConst>& kivGenericNotifieeList() const noexcept { return observers_; }

 protected:
  // The registered observer of the entity whose notifier tells whether the
  // entity is still there; the concrete interface's adapter.
  void entityWatchIs(PtrInterface::NotifieeConst const* watch) noexcept { watch_ = watch; }
  // Holds (or stops holding) a count on the entity, now and after notifierIs.
  void entityHeldIs(bool b) noexcept;
  // The entity, for an operation; raises the type exception with the type's
  // short name when it is gone.
  Entity& liveEntity() const;

 private:
  friend class Activity;

  Entity* entity_ = nullptr;
  PtrInterface::NotifieeConst const* watch_ = nullptr;
  Ptr<Entity> held_;
  bool holds_ = false;
  AttributeId pending_ = 0;
  Activity* queuedOn_ = nullptr;
  mutable ListRaw<NotifieeConst> observers_;
};

class KIV_EXPORT GenericIfEntity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  NotifieeConst() noexcept = default;
  // Leaves the interface's list.
  ~NotifieeConst() override;

  Ptr<GenericIfEntity const> notifier() const noexcept { return static_cast<GenericIfEntity const*>(notifierRaw()); }

  void isRegisteredNotifieeIs(bool b) const override;
  // Observes n, which must be an entity interface (anything else detaches,
  // as null does).
  void notifierIs(Ptr<PtrInterface const> const& n) override;

  // An attribute changed (a scalar, or a collection as a whole).
  void onAttribute(AttributeId id) override;
  // The member of a collection at key changed (added, changed or removed).
  virtual void onAttribute(AttributeId id, Ptr<GenericIf> const& key);
};

}  // namespace Kiv
