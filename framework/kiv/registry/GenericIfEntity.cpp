/*
 * Presents an entity's framework attributes through the generic interface and relays its changes
 * to generic observers. Reads go through attributeOp, which needs a live entity and wraps each
 * result as a generic value. A change goes first to kivOnAttribute, which either lets it be
 * delivered at once or merges it into pending_ and queues this interface on the thread's activity.
 * The activity later calls handleNotification, which takes the pending id and passes it to the
 * observers. Observers keep themselves in the notifier's list as their registration or notifier
 * changes.
 */
#include "Kiv/GenericIfEntity.h"

#include "Kiv/Builtin.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/Notify.h"
#include "Kiv/TextForm.h"

namespace Kiv {

namespace {

// The framework's attributes that an entity interface serves, by id.
char const* frameworkAttributeName(AttributeId id) noexcept {
  switch (id) {
    case Entity::kNameId: return "name";
    case Entity::kParentId: return "parent";
    case Entity::kZeroReferencesId: return "zeroReferences";
    case Entity::kIsNondestructingId: return "isNondestructing";
    case Entity::kNboAttrLogSaForMsgChannelId: return "kivNboAttrLogSaForMsgChannel";
    case Entity::kHasAttrLogInterfaceId: return "kivHasAttrLogInterface";
    default: return nullptr;
  }
}

template <class T>
Ptr<GenericIf> readValue(T const& v, bool readOnly) {
  return TypeOf<T>::type()->genericIf(static_cast<void const*>(&v), readOnly);
}

}  // namespace

// Both steps cut pointers that would outlive this object: the activity's queue or running batch
// refers to it, and so does each registered observer, which is told to forget it.
GenericIfEntity::~GenericIfEntity() {
  if (queuedOn_) queuedOn_->withdraw(this);
  observers_.clear([](auto* n) { n->kivNotifierForget(); });
}

// entity_ alone does not show that the entity still exists. It counts only while watch_ has the
// same notifier, so a watch that is missing or has let go yields null. The cast makes both sides
// pointers to the same base.
Entity* GenericIfEntity::entityRaw() const noexcept {
  if (!entity_ || !watch_ || watch_->notifierRaw() != static_cast<PtrInterface const*>(entity_)) return nullptr;
  return entity_;
}

Ptr<Entity> GenericIfEntity::entity() { return entityRaw(); }
Ptr<Entity const> GenericIfEntity::entity() const { return entityRaw(); }

// Switches between owning a count through held_ and merely observing. The choice is remembered in
// holds_, so notifierIs applies it to the next entity as well.
void GenericIfEntity::entityHeldIs(bool b) noexcept {
  holds_ = b;
  held_ = b ? entity_ : nullptr;
}

// For operations that cannot go on without an entity; the reference is valid only while something
// keeps the entity alive.
Entity& GenericIfEntity::liveEntity() const {
  Entity* e = entityRaw();
  if (!e) throwTypeException(valueType()->name());
  return *e;
}

void GenericIfEntity::notifierIs(Ptr<PtrInterface const> const& n) {
  auto const* e = dynamic_cast<Entity const*>(n.get());
  // A notifier that is not an entity is refused before any member changes, while null is accepted
  // and clears the entity.
  if (n && !e) throwTypeException(valueType()->name());
  entity_ = const_cast<Entity*>(e);
  if (holds_) held_ = entity_;
  isRegisteredNotifieeIs(false);
}

// Declared attributes come first, then two names matched by hand, and the base finally throws for
// the rest.
AttributeId GenericIfEntity::attributeId(String8 const& name) const {
  if (Ptr<KivAttr const> a = Entity::_fwkType()->typeAttr()->attr(name)) return a->id();
  if (name.view() == "isNondestructing") return Entity::kIsNondestructingId;
  if (name.view() == "kivHasAttrLogInterface") return Entity::kHasAttrLogInterfaceId;
  return GenericIf::attributeId(name);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp op, Ptr<GenericIf const> const& arg,
                                            Ptr<GenericIf> const& value) {
  // The order of the checks decides which exception a caller sees. A write through a read-only
  // interface is refused first, even for an unknown id or a vanished entity; an unknown id comes
  // before the entity is needed; index and operation are judged last.
  if (op.isModifying() && readOnly()) throwConstException(kConstText);
  char const* name = frameworkAttributeName(op.attrId);
  if (!name) return GenericIf::attributeOp(op, arg, value);
  Entity& e = liveEntity();
  if (arg) throwBadIndexAttrException(name);
  if (op.opId != AttributeOp::kRead) throwOpNotSupportedException(name, op.opId, false);
  switch (op.attrId) {
    case Entity::kNameId:
      return readValue<String8>(e.name(), readOnly());
    case Entity::kParentId: {
      // Over the parent without holding it: once the parent is gone, the
      // result's operations raise the type exception and its entity() is
      // empty, as for any entity interface.
      Ptr<Entity> parent = e.parent();
      // An entity without a parent gives an empty result, not an exception.
      if (!parent) return nullptr;
      return Entity::_fwkType()->genericIf(static_cast<PtrInterface*>(parent.get()), readOnly());
    }
    case Entity::kIsNondestructingId:
      return readValue<bool>(e.isNondestructing(), readOnly());
    case Entity::kHasAttrLogInterfaceId:
      return readValue<bool>(e.kivHasAttrLogInterface(), readOnly());
    // Reached by ids that have a name but no readable value here, such as zeroReferences.
    default:
      throwOpNotSupportedException(name, op.opId, false);
  }
}

String8 GenericIfEntity::strRep() const { return valueToStrepOfRawPtr(entityRaw(), typeid(Entity)); }

// The pending id is cleared before observers run, so a change they cause starts a new one and is
// not wiped afterwards. Only a single attribute's id is passed on; nothing pending, either of the
// merged ids, or a vanished entity ends the call quietly.
void GenericIfEntity::handleNotification(ActivityConfig*) {
  AttributeId id = pending_;
  pending_ = 0;
  if (id == 0 || id == kAllAttributes || id == kAllAttributesCollectionWide || !entityRaw()) return;
  onAttribute(id);
}

Activity* GenericIfEntity::actsm() { return &Activity::current(); }

void GenericIfEntity::onAttribute(AttributeId id) {
  if (!hasNotificationActive()) return;
  notifyAll(observers_, id, [id](NotifieeConst& n) { n.onAttribute(id); });
}

void GenericIfEntity::onAttribute(AttributeId id, Ptr<GenericIf> const& key) {
  if (!hasNotificationActive()) return;
  notifyAll(observers_, id, [id, &key](NotifieeConst& n) { n.onAttribute(id, key); });
}

// True means the change was queued and the caller must not deliver it now; false means it should
// go on at once. Without an activity nothing can be deferred, and none is made just to ask. While
// this interface is itself being replayed, its changes are not queued again.
bool GenericIfEntity::kivOnAttribute(AttributeId id, std::uint8_t* counter) {
  Activity* current = Activity::currentIfAny();
  if (!current) return false;
  if (!current->deferring()) {
    // What this interface still waits to replay is older than the change.
    if (queuedOn_) queuedOn_->replayAhead(this);
    return false;
  }
  if (current->replaying() == this) return false;
  Activity& a = *current;
  // Repeats collapse: 5 followed by 5 stays 5, whereas 5 followed by 7 becomes kAllAttributes,
  // provided neither is the collection-wide id. The interface is queued only once, however many
  // changes it gathers.
  pending_ = Activity::merged(pending_, id);
  if (counter) Activity::counted(*counter);
  if (!queuedOn_) a.enqueue(this);
  return true;
}

bool GenericIfEntity::redispatch(Activity*) { return hasNotificationActive() && entityRaw(); }

void GenericIfEntity::allAttributesNotify(bool collectionWide) {
  AttributeId id = collectionWide ? kAllAttributesCollectionWide : kAllAttributes;
  // When the change is not deferred, the rest does what a replay would do, but immediately: set
  // the pending id and let handleNotification consume it.
  if (kivOnAttribute(id, nullptr)) return;
  pending_ = Activity::merged(pending_, id);
  ActivityConfig config(actsm());
  handleNotification(&config);
}

// Generic observers.

GenericIfEntity::NotifieeConst::~NotifieeConst() {
  // The downcast holds because notifierIs stores only a GenericIfEntity or null. Leaving the list
  // has to happen here, before the base destructor may drop the last count on the notifier.
  auto const* g = static_cast<GenericIfEntity const*>(notifierRaw());
  if (g && isRegisteredNotifiee()) g->observers_.remove(this);
}

void GenericIfEntity::NotifieeConst::isRegisteredNotifieeIs(bool b) const {
  // Returning when nothing changes keeps the observer from being listed twice. Without a notifier
  // only the flag is stored, and notifierIs does the listing later.
  if (b == isRegisteredNotifiee()) return;
  PtrInterface::NotifieeConst::isRegisteredNotifieeIs(b);
  auto const* g = static_cast<GenericIfEntity const*>(notifierRaw());
  if (!g) return;
  auto* self = const_cast<NotifieeConst*>(this);
  if (b)
    g->observers_.pushBack(self);
  else
    g->observers_.remove(self);
}

void GenericIfEntity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) {
  // A notifier of another type becomes null here, which detaches the observer.
  auto const* next = dynamic_cast<GenericIfEntity const*>(n.get());
  auto const* old = static_cast<GenericIfEntity const*>(notifierRaw());
  if (next == old) return;
  // Storing the new notifier drops the count on the old one, which may be
  // the last: hold it until this observer has left its list.
  Ptr<GenericIfEntity const> keepOld(old);
  PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const>(next));
  if (!isRegisteredNotifiee()) return;
  auto* self = const_cast<NotifieeConst*>(this);
  if (old) old->observers_.remove(self);
  if (next) next->observers_.pushBack(self);
}

void GenericIfEntity::NotifieeConst::onAttribute(AttributeId) {}
void GenericIfEntity::NotifieeConst::onAttribute(AttributeId, Ptr<GenericIf> const&) {}

}  // namespace Kiv
