// Kiv::Entity: the base of every named, observable model object.
//
// An entity has a name, an optional parent (held by a counted pointer, so a
// child keeps its parent alive) and numbered attributes. Its observers are
// notifiees (Kiv/Notifiee.h) that the concrete entity keeps in a
// Kiv::ListRaw and calls through Kiv::notifyAll (Kiv/Notify.h).
//
// Every entity is entered in a process-wide table of live entities while it
// exists, so that a text reference (type name and full name) can be resolved
// back to the entity without ever carrying a memory address: liveEntity()
// hands out only pointers to entities that are alive at the time of the call.
//
// Attribute ids: the framework numbers its own attributes below 258
// (zero references 5, isNondestructing 6, kivHasAttrLogInterface 154); model
// attributes start at 258.
//
// The framework's entity type (_fwkType(), "Kiv::Entity") carries the
// attributes that every entity type copies when it is registered, in this
// order (id, name, type, flags as low/high words, introspection):
//   1   "name"                          Kiv::Name    0x00220001/0x00000400  2
//   2   "parent"                        Kiv::Entity  0x00220001/0x00000400  0
//   5   "zeroReferences"                bool         0x00002001/0x01000000  0
//   153 "kivNboAttrLogSaForMsgChannel"  Kiv::PtrInterface  0x00000001/0x00000400  0
// An entity type that is a descriptor derived from it is enqueued among its
// derived types by the type that derives.
#pragma once

#include "Kiv/BitSet.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT Entity : public VFPtrInterface {
 public:
  static constexpr AttributeId kNameId = 1;
  static constexpr AttributeId kParentId = 2;
  static constexpr AttributeId kZeroReferencesId = 5;
  static constexpr AttributeId kIsNondestructingId = 6;
  static constexpr AttributeId kNboAttrLogSaForMsgChannelId = 153;
  static constexpr AttributeId kHasAttrLogInterfaceId = 154;
  static constexpr AttributeId kFirstModelAttributeId = 258;

  class NotifieeConst;
  class KivNboAttrLogSa;

  explicit Entity(Name name);
  Entity(Entity const&) = delete;
  Entity& operator=(Entity const&) = delete;
  ~Entity() override;

  // The framework's entity type, the base of every entity type.
  static KivType const* _fwkType();
  KivType const* fwkType() const override;

  // Virtual operations, in slot order after those of PtrInterface.
  virtual Name name() const;
  virtual Ptr<Entity const> parent() const;
  virtual Ptr<Entity> parent();
  // Raises Kiv::RangeException "Entity::parent cycle not allowed", changing
  // nothing, when this entity is p or one of p's ancestors.
  virtual void parentIs(Ptr<Entity> const& p);
  // The name of the parent's attribute that holds this entity, or empty.
  virtual String8 parentAttr() const;
  virtual AttributeId parentAttrId() const;
  virtual void parentAttrIdIs(AttributeId id);
  // "/" followed by the full name.
  virtual String8 uriPath() const;
  // The names from the root down, separated by "/"; the name alone for an
  // entity without parent.
  virtual String8 fullName() const;
  // The framework's names of its own attributes; "attribute(N)" for any id it
  // does not know.
  virtual String8 attributeString(AttributeId id) const;
  virtual void kivNotifieeAdapterIs(Ptr<Entity const> const& adapter);
  virtual void handleParent(Ptr<Entity> const& p);
  // The state agents (Kiv/NboAttrLogSa.h), one per attribute-log output.
  // The base replicates nothing: it finds, makes and removes no agent
  // (kivNboAttrLogSaIs gives null). The const form calls the other one.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  virtual bool kivHasAttrLogInterface() const;
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const& other) const;
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv_BitSet bits, unsigned arg, Ptr<NboAttrLog::Out> const& out,
                                                 PtrInterface* owner);
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);

  // The live entity whose type descriptor is the one filed under typeName
  // (Kiv::KivType::typeNode) and
  // whose fullName() is fullName. Raises Kiv::RangeException when no live
  // entity matches ("no entity ..."), or when several do ("ambiguous entity
  // reference ..."). May run on any thread: an entity that another thread is
  // destroying is never handed out. An entity enters the table in this base's
  // constructor, before its derived parts exist, so it must be fully
  // constructed before another thread resolves its name.
  static Ptr<Entity> liveEntity(String8 const& typeName, String8 const& fullName);

 private:
  Name name_;
  Ptr<Entity> parent_;
  AttributeId parentAttrId_ = 0;
};

}  // namespace Kiv
