// Ntp::Config: the NTP configuration entity.
//
// One named object that holds everything an operator configures for NTP: the
// servers, the authentication keys and which of them are trusted, whether
// authentication is on, the default source interface, and on which
// interfaces the device answers as an NTP server.
//
// Every change goes through a setter or a collection mutator. A setter given
// the value already stored does nothing; otherwise it stores the value and
// then tells every registered observer (Config::NotifieeConst) through the
// attribute's callback, state agents first (the most recently attached
// first), then the other observers in the order in which they registered.
// An observer's exception goes to its onNotificationException(attribute id)
// and the other observers are still told (Kiv/Notify.h). A rejected value is
// rejected when it is made (by the value types), so a setter never stores
// half a change.
//
// Ownership: a Config is reference counted; make it with ConfigIs (or
// Ntp::configFactory) and hold it in a Kiv::Ptr<Config>. It owns the members
// of its four collections and its strings. It does not own its observers:
// they link themselves into its list, and a non-weak observer holds a count
// on the Config. When the Config is destroyed, observers still in its list
// are detached without being told, and its members are released without
// notifications.
//
// Attribute ids: server 258, symmetricKey 259, trustedKeys 260,
// doAuthentication 261, defaultSourceIntf 262, serverModeEnabledDefault 263,
// serverModeDisabledIntf 264, serverModeEnabledIntf 265; the framework's
// isNondestructing 6 and zero references 5.
#pragma once

#include <cstdint>

#include "Kiv/Entity.h"
#include "Kiv/HashMap.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/ListRaw.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"
#include "Kiv/Range.h"
#include "model/entities/CollectionMember.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace Ntp {

class NTP_EXPORT Config : public Kiv::Entity {
 public:
  static constexpr Kiv::AttributeId kServer = 258;
  static constexpr Kiv::AttributeId kSymmetricKey = 259;
  static constexpr Kiv::AttributeId kTrustedKeys = 260;
  static constexpr Kiv::AttributeId kDoAuthentication = 261;
  static constexpr Kiv::AttributeId kDefaultSourceIntf = 262;
  static constexpr Kiv::AttributeId kServerModeEnabledDefault = 263;
  static constexpr Kiv::AttributeId kServerModeDisabledIntf = 264;
  static constexpr Kiv::AttributeId kServerModeEnabledIntf = 265;

  class NotifieeConst;
  class Notifiee;
  class _Type;
  // The state agent (model/replication/ConfigAgent.h).
  class KivNboAttrLogSa;
  class GenericIf_;

  // Collection members.
  class KivServer;
  class KivSymmetricKey;
  class KivServerModeDisabledIntf;
  class KivServerModeEnabledIntf;
  using ServerMap = Kiv::HashMap<KivServer, VrfAndHost>;
  using SymmetricKeyMap = Kiv::HashMap<KivSymmetricKey, std::uint16_t>;
  using ServerModeDisabledIntfMap = Kiv::HashMap<KivServerModeDisabledIntf, Kiv::String8>;
  using ServerModeEnabledIntfMap = Kiv::HashMap<KivServerModeEnabledIntf, Kiv::String8>;

  // Iterators over the collections (defined below the class).
  template <class Member>
  class KivCollectionIterator;
  template <class Member>
  class CollectionIterator;
  template <class Member>
  class CollectionIteratorConst;
  using KivServerIterator = KivCollectionIterator<KivServer>;
  using ServerIterator = CollectionIterator<KivServer>;
  using ServerIteratorConst = CollectionIteratorConst<KivServer>;
  using KivSymmetricKeyIterator = KivCollectionIterator<KivSymmetricKey>;
  using SymmetricKeyIterator = CollectionIterator<KivSymmetricKey>;
  using SymmetricKeyIteratorConst = CollectionIteratorConst<KivSymmetricKey>;
  using KivServerModeDisabledIntfIterator = KivCollectionIterator<KivServerModeDisabledIntf>;
  using ServerModeDisabledIntfIterator = CollectionIterator<KivServerModeDisabledIntf>;
  using ServerModeDisabledIntfIteratorConst = CollectionIteratorConst<KivServerModeDisabledIntf>;
  using KivServerModeEnabledIntfIterator = KivCollectionIterator<KivServerModeEnabledIntf>;
  using ServerModeEnabledIntfIterator = CollectionIterator<KivServerModeEnabledIntf>;
  using ServerModeEnabledIntfIteratorConst = CollectionIteratorConst<KivServerModeEnabledIntf>;

  explicit Config(Kiv::Name name);
  ~Config() override;

  // Allocates and constructs a Config; the returned pointer holds its only
  // reference.
  static Kiv::Ptr<Config> ConfigIs(Kiv::Name name);

  // Scalar attributes. The setters are inline: an unchanged value, and a
  // change without observers, cost a compare and a store.
  Kiv::String8 const& trustedKeys() const noexcept { return trustedKeys_; }
  void trustedKeysIs(Kiv::String8 const& v) {
    if (trustedKeys_ == v) return;
    trustedKeys_ = v;
    if (!notifiees_.empty()) notifyScalar(kTrustedKeys);
  }
  bool doAuthentication() const noexcept { return doAuthentication_; }
  void doAuthenticationIs(bool v) {
    if (doAuthentication_ == v) return;
    doAuthentication_ = v;
    if (!notifiees_.empty()) notifyScalar(kDoAuthentication);
  }
  VrfAndIntf const& defaultSourceIntf() const noexcept { return defaultSourceIntf_; }
  void defaultSourceIntfIs(VrfAndIntf const& v) {
    if (defaultSourceIntf_ == v) return;
    defaultSourceIntf_ = v;
    if (!notifiees_.empty()) notifyScalar(kDefaultSourceIntf);
  }
  bool serverModeEnabledDefault() const noexcept { return serverModeEnabledDefault_; }
  void serverModeEnabledDefaultIs(bool v) {
    if (serverModeEnabledDefault_ == v) return;
    serverModeEnabledDefault_ = v;
    if (!notifiees_.empty()) notifyScalar(kServerModeEnabledDefault);
  }

  // server (258): Ntp::Server values keyed by their vrfAndHost.
  // server(key) gives the default Server when key is absent; serverContains
  // tells the two apart, and serverFind gives a read iterator on the member
  // with the key, done when there is none (as in each collection below).
  Server server(VrfAndHost const& key) const;
  bool serverContains(VrfAndHost const& key) const noexcept { return server_.contains(key); }
  ServerIteratorConst serverFind(VrfAndHost const& key) const;
  // Inserts without notifying; no member may have the key (the assertion of
  // Kiv/HashMap guards against a member linked twice; a second member with an
  // equal key is refused with Kiv::InternalException).
  Kiv::Ptr<KivServer> newServer(Server const& s);
  // Inserts or replaces; notifies onServer(key) unless the value is unchanged.
  void serverIs(Server const& s);
  // The same, moving s into a new member rather than copying it (its
  // strings change owner without a count each).
  void serverIs(Server&& s);
  // Removes the member and notifies; returns its value, or the default Server
  // (not one with the key asked for) when absent, notifying nobody.
  Server serverDel(VrfAndHost const& key);
  // Removes every member, notifying each removal in iteration order.
  void serverDelAll();
  ServerIterator serverIterator();
  ServerIterator serverIterator(VrfAndHost const& key);
  ServerIteratorConst serverIteratorConst() const;
  ServerIteratorConst serverIteratorConst(VrfAndHost const& key) const;
  void serverNotify(VrfAndHost const& key, Kiv::Ptr<KivServer> const& member) const;
  std::size_t servers() const noexcept { return server_.members(); }

  // symmetricKey (259): keys by key id; read through symmetricKeyFind or the
  // iterator.
  bool symmetricKeyContains(std::uint16_t keyId) const noexcept { return symmetricKey_.contains(keyId); }
  SymmetricKeyIteratorConst symmetricKeyFind(std::uint16_t keyId) const;
  Kiv::Ptr<KivSymmetricKey> newSymmetricKey(SymmetricKey const& k);
  void symmetricKeyIs(SymmetricKey const& k);
  SymmetricKey symmetricKeyDel(std::uint16_t keyId);
  void symmetricKeyDelAll();
  SymmetricKeyIterator symmetricKeyIterator();
  SymmetricKeyIterator symmetricKeyIterator(std::uint16_t keyId);
  SymmetricKeyIteratorConst symmetricKeyIteratorConst() const;
  SymmetricKeyIteratorConst symmetricKeyIteratorConst(std::uint16_t keyId) const;
  void symmetricKeyNotify(std::uint16_t keyId, Kiv::Ptr<KivSymmetricKey> const& member) const;
  std::size_t symmetricKeys() const noexcept { return symmetricKey_.members(); }

  // serverModeDisabledIntf (264): interface names with a flag. A name present
  // with false reads like an absent one; it differs in ...Contains and
  // ...Find, in iteration and in the notification of its removal.
  bool serverModeDisabledIntf(Kiv::String8 const& name) const;
  bool serverModeDisabledIntfContains(Kiv::String8 const& name) const noexcept {
    return serverModeDisabledIntf_.contains(name);
  }
  ServerModeDisabledIntfIteratorConst serverModeDisabledIntfFind(Kiv::String8 const& name) const;
  Kiv::Ptr<KivServerModeDisabledIntf> newServerModeDisabledIntf(Kiv::String8 const& name, bool value);
  void serverModeDisabledIntfIs(Kiv::String8 const& name, bool value);
  bool serverModeDisabledIntfDel(Kiv::String8 const& name);
  void serverModeDisabledIntfDelAll();
  ServerModeDisabledIntfIterator serverModeDisabledIntfIterator();
  ServerModeDisabledIntfIterator serverModeDisabledIntfIterator(Kiv::String8 const& name);
  ServerModeDisabledIntfIteratorConst serverModeDisabledIntfIteratorConst() const;
  ServerModeDisabledIntfIteratorConst serverModeDisabledIntfIteratorConst(Kiv::String8 const& name) const;
  void serverModeDisabledIntfNotify(Kiv::String8 const& name,
                                    Kiv::Ptr<KivServerModeDisabledIntf> const& member) const;
  std::size_t serverModeDisabledIntfs() const noexcept { return serverModeDisabledIntf_.members(); }

  // serverModeEnabledIntf (265): as serverModeDisabledIntf.
  bool serverModeEnabledIntf(Kiv::String8 const& name) const;
  bool serverModeEnabledIntfContains(Kiv::String8 const& name) const noexcept {
    return serverModeEnabledIntf_.contains(name);
  }
  ServerModeEnabledIntfIteratorConst serverModeEnabledIntfFind(Kiv::String8 const& name) const;
  Kiv::Ptr<KivServerModeEnabledIntf> newServerModeEnabledIntf(Kiv::String8 const& name, bool value);
  void serverModeEnabledIntfIs(Kiv::String8 const& name, bool value);
  bool serverModeEnabledIntfDel(Kiv::String8 const& name);
  void serverModeEnabledIntfDelAll();
  ServerModeEnabledIntfIterator serverModeEnabledIntfIterator();
  ServerModeEnabledIntfIterator serverModeEnabledIntfIterator(Kiv::String8 const& name);
  ServerModeEnabledIntfIteratorConst serverModeEnabledIntfIteratorConst() const;
  ServerModeEnabledIntfIteratorConst serverModeEnabledIntfIteratorConst(Kiv::String8 const& name) const;
  void serverModeEnabledIntfNotify(Kiv::String8 const& name, Kiv::Ptr<KivServerModeEnabledIntf> const& member) const;
  std::size_t serverModeEnabledIntfs() const noexcept { return serverModeEnabledIntf_.members(); }

  // Framework attributes and operations.
  void isNondestructingIs(bool b) override;
  // Tells every observer onZeroReferences(), whatever the argument; stores
  // nothing.
  void zeroReferencesIs(bool b) override;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const override;
  // The model's attribute names for 258 to 265, the framework's otherwise.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  bool kivHasAttrLogInterface() const override;
  // The state agents, one per attribute-log output
  // (model/replication/ConfigAgent.h).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv_BitSet bits, unsigned arg,
                                                           Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                           Kiv::PtrInterface* owner) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaDel(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;

  // The observer list; used by Config::NotifieeConst to join and leave.
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

  // The registered attributes, by name in the descriptor's table, kept from
  // load to unload (model/registry/Registration.cpp). Any of them may be
  // EMPTY: all are when the type registry was not ready while the library
  // loaded, or the registration failed, and kivNboAttrLogSaForMsgChannelAttr_
  // is whatever the framework's entity type provides. Every user must accept
  // an empty handle.
  static Kiv::Ptr<Kiv::KivAttr const> isNondestructingAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> kivNboAttrLogSaForMsgChannelAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> kivHasAttrLogInterfaceAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> serverAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> symmetricKeyAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> trustedKeysAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> doAuthenticationAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> defaultSourceIntfAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> serverModeEnabledDefaultAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> serverModeDisabledIntfAttr_;
  static Kiv::Ptr<Kiv::KivAttr const> serverModeEnabledIntfAttr_;

 private:
  template <class Member>
  friend struct CollectionOps;

  // Tells the observers of a change of the scalar attribute id.
  void notifyScalar(Kiv::AttributeId id) const;

  ServerMap server_;
  SymmetricKeyMap symmetricKey_;
  Kiv::String8 trustedKeys_;
  bool doAuthentication_ = false;
  VrfAndIntf defaultSourceIntf_;
  bool serverModeEnabledDefault_ = false;
  ServerModeDisabledIntfMap serverModeDisabledIntf_;
  ServerModeEnabledIntfMap serverModeEnabledIntf_;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

NTP_EXPORT Kiv::Ptr<Config> configFactory(Kiv::Name name);

class Config::KivServer final : public CollectionMember<KivServer, VrfAndHost, Server> {
 public:
  using CollectionMember::CollectionMember;
  static constexpr Kiv::AttributeId kId = kServer;
  using Map = ServerMap;
  static Map& kivMap(Config& c) noexcept { return c.server_; }
  static void notify(Config const& c, VrfAndHost const& key, Kiv::Ptr<KivServer> const& m) { c.serverNotify(key, m); }
};

class Config::KivSymmetricKey final : public CollectionMember<KivSymmetricKey, std::uint16_t, SymmetricKey> {
 public:
  using CollectionMember::CollectionMember;
  static constexpr Kiv::AttributeId kId = kSymmetricKey;
  using Map = SymmetricKeyMap;
  static Map& kivMap(Config& c) noexcept { return c.symmetricKey_; }
  static void notify(Config const& c, std::uint16_t key, Kiv::Ptr<KivSymmetricKey> const& m) {
    c.symmetricKeyNotify(key, m);
  }
};

class Config::KivServerModeDisabledIntf final
    : public CollectionMember<KivServerModeDisabledIntf, Kiv::String8, bool> {
 public:
  using CollectionMember::CollectionMember;
  static constexpr Kiv::AttributeId kId = kServerModeDisabledIntf;
  using Map = ServerModeDisabledIntfMap;
  static Map& kivMap(Config& c) noexcept { return c.serverModeDisabledIntf_; }
  static void notify(Config const& c, Kiv::String8 const& key, Kiv::Ptr<KivServerModeDisabledIntf> const& m) {
    c.serverModeDisabledIntfNotify(key, m);
  }
};

class Config::KivServerModeEnabledIntf final
    : public CollectionMember<KivServerModeEnabledIntf, Kiv::String8, bool> {
 public:
  using CollectionMember::CollectionMember;
  static constexpr Kiv::AttributeId kId = kServerModeEnabledIntf;
  using Map = ServerModeEnabledIntfMap;
  static Map& kivMap(Config& c) noexcept { return c.serverModeEnabledIntf_; }
  static void notify(Config const& c, Kiv::String8 const& key, Kiv::Ptr<KivServerModeEnabledIntf> const& m) {
    c.serverModeEnabledIntfNotify(key, m);
  }
};

// The writable iterator of one collection, holding the entity: deleteAll()
// through it reports each removal to the entity's observers.
template <class Member>
class Config::KivCollectionIterator : public Member::Map::Iterator {
 public:
  KivCollectionIterator() = default;
  KivCollectionIterator(Kiv::Ptr<Config> const& config, typename Member::KeyType const& key)
      : Member::Map::Iterator(&Member::kivMap(*config), key), config_(config) {}
  explicit KivCollectionIterator(Kiv::Ptr<Config> const& config)
      : Member::Map::Iterator(&Member::kivMap(*config)), config_(config) {}

  void deleteNotify(Member* m) const override { Member::notify(*config_, m->fwkKey(), Kiv::Ptr<Member>(m)); }

  Kiv::Ptr<Config> const& config() const noexcept { return config_; }

 private:
  Kiv::Ptr<Config> config_;
};

// The public iterators are also ranges of what is left of their walk:
// range-for over one runs from where it stands to the end of the collection,
// and yields each member's key and value as a CollectionEntry, so that
//     for (auto const& [key, server] : config->serverIteratorConst()) ...
// walks every server, and serverIteratorConst(key) walks from a key on.

// The public writable iterator: yields each member's key and value.
template <class Member>
class Config::CollectionIterator : public KivCollectionIterator<Member> {
 public:
  using KivCollectionIterator<Member>::KivCollectionIterator;
  typename Member::KeyType const& key() const noexcept { return this->ptr()->fwkKey(); }
  typename Member::ValueType const& value() const noexcept { return this->ptr()->value(); }
  typename Member::ValueType const& operator*() const noexcept { return value(); }
  CollectionIterator& operator++() {
    this->advance();
    return *this;
  }
  Kiv::RangeIterator<CollectionIterator, ReadCollectionEntry> begin() const {
    return Kiv::RangeIterator<CollectionIterator, ReadCollectionEntry>(*this);
  }
  Kiv::RangeEnd end() const noexcept { return {}; }
};

// The public read iterator: yields each member's key and value and keeps the
// entity alive.
template <class Member>
class Config::CollectionIteratorConst : public Member::Map::IteratorConst {
 public:
  CollectionIteratorConst() = default;
  CollectionIteratorConst(Kiv::Ptr<Config const> const& config, typename Member::KeyType const& key)
      : Member::Map::IteratorConst(&Member::kivMap(const_cast<Config&>(*config)), key), config_(config) {}
  explicit CollectionIteratorConst(Kiv::Ptr<Config const> const& config)
      : Member::Map::IteratorConst(&Member::kivMap(const_cast<Config&>(*config))), config_(config) {}

  typename Member::KeyType const& key() const noexcept { return this->ptr()->fwkKey(); }
  typename Member::ValueType const& value() const noexcept { return this->ptr()->value(); }
  typename Member::ValueType const& operator*() const noexcept { return value(); }
  CollectionIteratorConst& operator++() {
    this->advance();
    return *this;
  }
  Kiv::RangeIterator<CollectionIteratorConst, ReadCollectionEntry> begin() const {
    return Kiv::RangeIterator<CollectionIteratorConst, ReadCollectionEntry>(*this);
  }
  Kiv::RangeEnd end() const noexcept { return {}; }

 private:
  Kiv::Ptr<Config const> config_;
};

}  // namespace Ntp
