// Ntp::Config::GenericIf_: the generic interface of a live Ntp::Config, and
// its adapter Ntp::Config::GenericIf_::GenericIf_Adapter_, the observer
// that turns the Config's typed callbacks into generic notifications.
//
// Made by Config's descriptor (genericIf_ over a Config, genericIf from an
// argument list, genericIfFromStrep from a reference text) and by clone(),
// always with notification on. It reads by copying and writes through the
// Config's own setters and mutators, so the Config's observers and its
// replication see a reflective change exactly as a typed one. See
// Kiv/GenericIfEntity.h for what happens when the Config goes away and for
// the framework's attributes (isNondestructing and the rest).
//
// Attributes (op 0 read, 128 write or add, 129 delete, 1 member count (U32),
// 2 change counter (U32), 3 contains key (bool)):
//   scalars      260 trustedKeys (Kiv::String), 261 doAuthentication (bool),
//                262 defaultSourceIntf (Ntp::VrfAndIntf),
//                263 serverModeEnabledDefault (bool): ops 0 and 128
//   collections  258 server (Ntp::Server by Ntp::VrfAndHost, key name
//                "vrfAndHost"), 259 symmetricKey (Ntp::SymmetricKey by U16,
//                "keyId"), 264 serverModeDisabledIntf and 265
//                serverModeEnabledIntf (bool by Kiv::String, "kiv_index"):
//                ops 0, 1, 2, 3, 128, 129
// Op 0 on a collection gives the member at the key in arg (the default
// Server, the default SymmetricKey (id 0, md5, no secret) or false when
// there is none); 128 adds or replaces: a server or a symmetric key from
// value (arg must be empty), an interface's flag from value under the key in
// arg; 129 deletes the member at the key and returns what the deletion
// returns (the removed Server or SymmetricKey, the default when none was
// there, or the flag's bool). Results carry this interface's read-only flag.
//
// attributeOp checks, in order:
//   a modifying op (128 to 255) on a read-only interface
//       const "attempting to modify a const instance"
//   an id that is not the Config's own  the framework's (Kiv/GenericIfEntity.h)
//   the Config is gone                  type "Config"
//   a key given for a scalar            bad index, the attribute's name
//   a key given to add a server or key  bad index "server" / "symmetricKey"
//   a key missing for a collection op   type "vrfAndHost", "keyId", "kiv_index"
//   a value missing for a write or add  type, the attribute's name
//   a key or value of another type      that operand's own type exception
//   any other op                        op-not-supported (name, op, false)
// Failures of the Config's setters propagate unchanged; nothing changes
// before a check has passed.
//
// Attribute iterators (Kiv::GenericIf::AttributeIteratorConst) walk the four
// collections in their order: iterObj gives the member's value, iterKey a
// read-only interface over its key, both empty past the end; the iterator
// keeps the Config alive. attributeIteratorKeyConst stands on the member
// with the key, or is exhausted when there is none. attributeMembersVisit
// walks a collection in the same order, showing two interfaces made once
// per walk over each member: a Server, SymmetricKey or VrfAndHost in place,
// a bool, U16 or string as a copy (model/registry/MemberView.h).
//
// Generic notifications: a scalar change reaches onAttribute(id); a member's
// change onAttribute(id, key) with a read-only interface over its key; a
// change of isNondestructing reaches no generic observer. While the thread
// defers (Kiv/Deferral.h) the adapter remembers each collection's last key
// and counts its changes (saturating at 255), and the replay gives each
// deferred scalar one onAttribute(id), a collection changed once its keyed
// notification, and a collection changed more than once (or any collection
// when the replay is of every attribute collection-wide) one onAttribute(id).
// The replay of every attribute runs, in this order: isNondestructing,
// server, symmetricKey, trustedKeys, doAuthentication, defaultSourceIntf,
// serverModeEnabledDefault, serverModeDisabledIntf, serverModeEnabledIntf.
#pragma once

#include <cstdint>
#include <span>

#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/registry/ConfigType.h"
#include "model/registry/EntityGenericIf.h"

namespace Ntp {

namespace registry {
class ConfigAdapter;
}

class NTP_EXPORT Config::GenericIf_ final
    : public registry::EntityGenericIf<Config, Config::GenericIf_, registry::ConfigAdapter> {
 public:
  using GenericIf_Adapter_ = registry::ConfigAdapter;
  // A collection's cursor for attribute iterators.
  template <class Member>
  class Cursor;

  static constexpr char const* kTypeName = "Config";
  static constexpr Kiv::AttributeId kReplayOrder[] = {
      Kiv::Entity::kIsNondestructingId, kServer, kSymmetricKey, kTrustedKeys, kDoAuthentication,
      kDefaultSourceIntf, kServerModeEnabledDefault, kServerModeDisabledIntf, kServerModeEnabledIntf};
  static std::span<registry::EntityScalar<Config> const> scalars() noexcept;

  // Over config (which may be null: the interface then has no entity); holds
  // a count on it when holds is set.
  GenericIf_(Kiv::Ptr<Config> const& config, bool readOnly, bool holds = false);
  ~GenericIf_() override;

  Kiv::Ptr<GenericIf> attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                  Kiv::Ptr<GenericIf> const& value) override;

  AttributeIteratorConst attributeIteratorConst(Kiv::AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(Kiv::AttributeId id,
                                                   Kiv::Ptr<GenericIf const> const& key) const override;
  using GenericIf::attributeIterator_iterObj;
  Kiv::Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) const override;
  Kiv::Ptr<GenericIf> attributeIterator_iterInc(AttributeIteratorConst& it) const override;
  Kiv::Ptr<GenericIf> attributeIterator_iterKey(AttributeIteratorConst const& it) const override;
  AttributeIteratorConst attributeIterator_iterClone(AttributeIteratorConst const& it) const override;
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override;
  Kiv::Ptr<GenericIf> attributeIterator_iterDel(AttributeIteratorConst& it) const override;
  std::size_t attributeMembersVisit(Kiv::AttributeId id, MemberVisitor visit) const override;

  // Handlers of the adapter's keyed callbacks and of the key-less
  // collection callbacks.
  template <class Member>
  void onMemberChanged(typename Member::KeyType const& key);
  void onCollectionChanged(Kiv::AttributeId id);

  // The replay of one collection; false for an id that is none.
  bool replayCollection(Kiv::AttributeId id, bool collectionWide);
  // Sets every collection's change count to 0.
  void deferredChangesDelAll() noexcept;

 private:
  template <class Member>
  Kiv::Ptr<GenericIf> collectionOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                   Kiv::Ptr<GenericIf> const& value);
  template <class Member>
  Cursor<Member>& cursorOf(AttributeIteratorConst const& it) const;
};

// Config::GenericIf_::GenericIf_Adapter_. Not exported: only the library makes
// and calls it (through Config::GenericIf_), so it is no part of the ABI.
class registry::ConfigAdapter final : public registry::EntityAdapter<Config, Config::GenericIf_> {
 public:
  using EntityAdapter::EntityAdapter;
  ~ConfigAdapter() override;

  void onServer(VrfAndHost const& key) override;
  void onServer() override;
  void onSymmetricKey(unsigned short keyId) override;
  void onSymmetricKey() override;
  void onTrustedKeys() override;
  void onDoAuthentication() override;
  void onDefaultSourceIntf() override;
  void onServerModeEnabledDefault() override;
  void onServerModeDisabledIntf(Kiv::String8 name) override;
  void onServerModeDisabledIntf() override;
  void onServerModeEnabledIntf(Kiv::String8 name) override;
  void onServerModeEnabledIntf() override;

  // The deferred-notification members of one collection: its last changed
  // key and its change count.
  template <class Member>
  struct Deferred {
    typename Member::KeyType& lastKey;
    std::uint8_t& changes;
  };
  template <class Member>
  Deferred<Member> deferred() noexcept;
};

}  // namespace Ntp
