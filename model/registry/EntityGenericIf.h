// What the generic interfaces of Ntp::Config and Ntp::Status share, written
// once over the entity class: the interface part (construction, attachment
// to the entity, the read-only check, scalar attributes by table, valuePtr,
// attribute ids by name, clone, the zombie hook, the handlers of scalar
// changes and the replay skeleton) and the adapter part (the back pointer,
// the notification switch, and the callbacks every entity observer has).
// Internal to the model; model/registry/ConfigGenericIf.h and
// StatusGenericIf.h are the interfaces.
//
// Ownership: the interface owns its adapter through a counted pointer; the
// adapter's back pointer does not count, and the interface clears it when
// it is destroyed, after detaching the adapter from the entity, so no
// callback reaches a destroyed interface. The adapter is a weak, registered
// observer of the entity: it never keeps the entity alive, and the entity's
// teardown detaches it, which is how the interface learns that the entity
// is gone (Kiv/GenericIfEntity.h).
#pragma once

#include <span>

#include "Kiv/Builtin.h"
#include "Kiv/GenericIfEntity.h"
#include "Kiv/KivAttr.h"
#include "Kiv/TextForm.h"

namespace Ntp::registry {

// A new interface over a copy of v, through the descriptor of v's type.
template <class T>
Kiv::Ptr<Kiv::GenericIf> readValue(T const& v, bool readOnly) {
  return Kiv::GenericIf::typeOnce<T>()->genericIf(static_cast<void const*>(&v), readOnly);
}

// One scalar attribute of entity E: op 0 reads it, op 128 calls its setter
// with the value taken as the attribute's type.
template <class E>
struct EntityScalar {
  Kiv::AttributeId id;
  char const* name;
  Kiv::Ptr<Kiv::GenericIf> (*read)(E const& entity, bool readOnly);
  void (*write)(E& entity, Kiv::GenericIf const& value);
  // The typed read: stores the attribute in out when type is its type's
  // descriptor; false otherwise.
  bool (*get)(E const& entity, Kiv::KivType const* type, void* out);
};

template <class E, class T, auto Get, auto Set>
constexpr EntityScalar<E> scalar(Kiv::AttributeId id, char const* name) {
  return {id, name, [](E const& e, bool ro) { return readValue<T>((e.*Get)(), ro); },
          [](E& e, Kiv::GenericIf const& v) { (e.*Set)(v.valueAs<T>()); },
          [](E const& e, Kiv::KivType const* type, void* out) {
            return Kiv::GenericIf::valueStored<T>((e.*Get)(), type, out);
          }};
}

// The adapter part. G is the interface class; E::Notifiee the observer
// class it derives from.
template <class E, class G>
class EntityAdapter : public E::Notifiee {
 public:
  explicit EntityAdapter(G* genericIf) noexcept : genericIf_(genericIf) {}

  G* genericIf() const noexcept { return genericIf_; }
  void genericIfIs(G* g) noexcept { genericIf_ = g; }
  bool hasNotificationActive() const noexcept { return active_; }
  // Whether a callback goes on to the interface.
  bool forwards() const noexcept { return genericIf_ && active_; }

  // Standard, then the same on the interface unless the adapter is marked
  // for deletion. Only a change is passed on, which ends the exchange with
  // the interface (that passes every call to its adapter).
  void hasNotificationActiveIs(bool b) override {
    if (b == active_) return;
    active_ = b;
    if (genericIf_ && !this->kivMarkedForDeletion()) genericIf_->hasNotificationActiveIs(b);
  }
  Kiv::PtrInterface const* kivReactor() const override { return genericIf_; }
  Kiv::PtrInterface const* kivRawReactor() const override { return genericIf_; }
  void onNotificationException(Kiv::AttributeId id) override {
    if (genericIf_) genericIf_->onNotificationException(id);
  }
  void onZeroReferences() override {
    if (genericIf_) genericIf_->onZeroReferences();
    hasNotificationActiveIs(false);
  }
  void onIsNondestructing() override {
    if (forwards()) genericIf_->onIsNondestructingChanged();
  }
  // The zombie hook's reaction: marked turns notification off, unmarked on,
  // when the state changes and the adapter observes an entity. The switch
  // is thrown while the adapter is not marked, so that it reaches the
  // interface both ways: off before the mark, on after it is cleared.
  void kivDoZombieReactors(bool marked) {
    bool reacts = marked != this->kivMarkedForDeletion() && this->notifierRaw();
    if (marked && reacts) hasNotificationActiveIs(false);
    this->kivMarkedForDeletionIs(marked);
    if (!marked && reacts) hasNotificationActiveIs(true);
  }

 private:
  G* genericIf_;
  bool active_ = false;
};

// The interface part. Self is the interface class; it provides
//   static constexpr char const* kTypeName;           the short type name
//   static std::span<EntityScalar<E> const> scalars(); the scalar attributes
//   static constexpr Kiv::AttributeId kReplayOrder[];  the replay of every attribute
//   bool replayCollection(Kiv::AttributeId id, bool collectionWide);
//   void deferredChangesDelAll() noexcept;            forgets the counted changes
// and calls attach() at the end of its constructor.
template <class E, class Self, class Adapter>
class EntityGenericIf : public Kiv::GenericIfEntity {
 public:
  ~EntityGenericIf() override {
    isWeakReferenceIs(false);
    if (adapter_) {
      adapter_->notifierIs(nullptr);
      adapter_->genericIfIs(nullptr);
      adapter_ = nullptr;
    }
  }

  Adapter* adapter() const noexcept { return adapter_.get(); }
  E* entityOf() const noexcept { return static_cast<E*>(entityRaw()); }

  // Standard, then the same on the adapter.
  void hasNotificationActiveIs(bool b) override {
    GenericIf::hasNotificationActiveIs(b);
    if (adapter_) adapter_->hasNotificationActiveIs(b);
  }
  // Moves the adapter first, then records the entity. An object of another
  // class raises the type exception with the type's name and changes
  // nothing.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
    if (n && !dynamic_cast<E const*>(n.get())) throwTypeException(Self::kTypeName);
    if (adapter_) adapter_->notifierIs(n);
    GenericIfEntity::notifierIs(n);
  }
  Kiv::KivType const* valueType() const override { return E::_fwkType(); }
  void const* valuePtr(Kiv::KivType const* type) const override {
    if (type == E::_fwkType()) return static_cast<E const*>(&live());
    if (type == Kiv::Entity::_fwkType()) return static_cast<Kiv::Entity const*>(&live());
    if (type == Kiv::PtrInterface::_fwkType()) return static_cast<Kiv::PtrInterface const*>(&live());
    throwTypeException(Self::kTypeName);
  }
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override {
    if (Kiv::Ptr<Kiv::KivAttr const> a = E::_fwkType()->typeAttr()->attr(name)) return a->id();
    return GenericIfEntity::attributeId(name);
  }
  void kivZombieIs(bool marked) override {
    if (marked == kivMarkedForDeletion()) return;
    if (adapter_) adapter_->kivDoZombieReactors(marked);
    kivMarkedForDeletionIs(marked);
  }
  Kiv::Ptr<GenericIf> clone() const override {
    auto g = Kiv::makePtr<Self>(Kiv::Ptr<E>(&live()), readOnly(), holdsEntity());
    g->hasNotificationActiveIs(true);
    return g;
  }

  // Handlers of the adapter's callbacks.
  void onIsNondestructingChanged() {
    if (!kivOnAttribute(Kiv::Entity::kIsNondestructingId, nullptr)) actsm();
  }
  void onScalarChanged(Kiv::AttributeId id) {
    if (kivOnAttribute(id, nullptr)) return;
    actsm();
    onAttribute(id);
  }

  // The typed read serves the scalars, with op 0's checks in op 0's
  // order; every other attribute goes through op 0.
  bool attributeValueRead(Kiv::AttributeId id, Kiv::KivType const* type, void* out) const override {
    EntityScalar<E> const* s = scalarOf(id);
    if (!s) return false;
    E const& e = live();
    if (!s->get(e, type, out)) throwTypeException(s->name);
    return true;
  }

  // The replay of what was deferred. Nothing of an entity that is gone is
  // replayed, however much was deferred, and its counted changes are
  // forgotten.
  void handleNotification(Kiv::ActivityConfig* config) override {
    Kiv::AttributeId id = pendingAttributeId();
    pendingAttributeIdIs(0);
    if (!entityRaw()) {
      static_cast<Self*>(this)->deferredChangesDelAll();
      return;
    }
    Kiv::Activity* activity = actsm();
    if (id == kAllAttributes || id == kAllAttributesCollectionWide) {
      pendingAttributeIdIs(id);
      GenericIfEntity::handleNotification(config);
      bool first = true;
      for (Kiv::AttributeId step : Self::kReplayOrder) {
        if (!first && !redispatch(activity)) break;
        first = false;
        replayAttribute(step, id == kAllAttributesCollectionWide);
      }
      return;
    }
    if (id != 0 && replayAttribute(id, false)) return;
    pendingAttributeIdIs(id);
    GenericIfEntity::handleNotification(config);
  }

 protected:
  using GenericIfEntity::GenericIfEntity;

  // The second half of construction, once Self is complete: make the
  // adapter, register it on the entity as a weak observer with notification
  // on, then record the entity.
  void attach(Kiv::Ptr<E> const& entity, bool holds) {
    auto adapter = Kiv::makePtr<Adapter>(static_cast<Self*>(this));
    adapter->isRegisteredNotifieeIs(true);
    adapter->notifierIs(entity);
    adapter->isWeakReferenceIs(true);
    adapter->hasNotificationActiveIs(true);
    adapter_ = adapter;
    entityWatchIs(adapter.get());
    entityHeldIs(holds);
    notifierIs(entity);
  }

  E& live() const { return static_cast<E&>(liveEntity()); }

  EntityScalar<E> const* scalarOf(Kiv::AttributeId id) const noexcept {
    for (EntityScalar<E> const& s : Self::scalars())
      if (s.id == id) return &s;
    return nullptr;
  }

  // A scalar attribute's operation, after the read-only check.
  Kiv::Ptr<GenericIf> scalarOp(EntityScalar<E> const& s, AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                               Kiv::Ptr<GenericIf> const& value) {
    E& e = live();
    if (arg) throwBadIndexAttrException(s.name);
    if (op.opId == AttributeOp::kRead) return s.read(e, readOnly());
    if (op.opId == AttributeOp::kWrite) {
      if (!value) throwTypeException(s.name);
      s.write(e, *value);
      return nullptr;
    }
    throwOpNotSupportedException(s.name, op.opId, false);
  }

 private:
  // One attribute's replay; false for an id that is not the entity's.
  bool replayAttribute(Kiv::AttributeId id, bool collectionWide) {
    if (id == Kiv::Entity::kIsNondestructingId) {
      onIsNondestructingChanged();
      return true;
    }
    if (scalarOf(id)) {
      onScalarChanged(id);
      return true;
    }
    return static_cast<Self*>(this)->replayCollection(id, collectionWide);
  }

  Kiv::Ptr<Adapter> adapter_;
};

// The descriptor operations that make an entity interface G over an entity
// of class E.

// Over object, which must be an E: a null object, or one of another class,
// raises the type exception with E's short name and makes nothing.
template <class G, class E>
Kiv::Ptr<Kiv::GenericIf> genericIfOver(Kiv::PtrInterface* object, bool readOnly) {
  auto* entity = dynamic_cast<E*>(object);
  if (!entity) Kiv::GenericIf::throwTypeException(G::kTypeName);
  auto g = Kiv::makePtr<G>(Kiv::Ptr<E>(entity), readOnly, false);
  g->hasNotificationActiveIs(true);
  return g;
}

// Over a new entity made by factory from the argument list ["name"]; the
// interface is writable and holds the entity, which nothing else does. The
// checks, in order: not a list (type "Kiv::GenericIf::List_"), no name or a
// null one (type "name"), a name of another type (its own type exception),
// more members (unknown argument, E's short name).
template <class G, class E>
Kiv::Ptr<Kiv::GenericIf> genericIfFromArguments(Kiv::GenericIf const* arguments,
                                                Kiv::Ptr<E> (*factory)(Kiv::Name)) {
  if (!dynamic_cast<Kiv::GenericIf::List_ const*>(arguments))
    Kiv::GenericIf::throwTypeException("Kiv::GenericIf::List_");
  Kiv::GenericIf::List list = arguments->valueAs<Kiv::GenericIf::List>();
  if (list.empty() || !list[0]) Kiv::GenericIf::throwTypeException("name");
  Kiv::Name name = list[0]->valueAs<Kiv::String8>();
  if (list.size() > 1) Kiv::GenericIf::throwUnknownArgException(G::kTypeName);
  auto g = Kiv::makePtr<G>(factory(name), false, true);
  g->hasNotificationActiveIs(true);
  return g;
}

// Over the live entity that the reference text names; None, like a null
// object, raises the type exception with E's short name. Parse and look-up
// errors propagate.
template <class G, class E>
Kiv::Ptr<Kiv::GenericIf> genericIfFromText(Kiv::String8 const& text, bool readOnly) {
  Kiv::Ptr<E> entity = Kiv::strepToValue<Kiv::Ptr<E>>(text);
  return genericIfOver<G, E>(entity.get(), readOnly);
}

}  // namespace Ntp::registry
