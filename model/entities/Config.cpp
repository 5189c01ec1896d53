#include "model/entities/Config.h"

#include "Kiv/Exception.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/entities/ObserverList.h"
#include "model/registry/ConfigType.h"

namespace Ntp {

// The operations that the four collections share, written once over the
// member class. Member supplies the map, the key and value types, the
// attribute id and the entity's notify function.
template <class Member>
struct CollectionOps {
  using Key = typename Member::KeyType;
  using Value = typename Member::ValueType;
  using Map = typename Member::Map;

  static Kiv::Ptr<Member> insert(Config& c, Key const& key, Value const& value) {
    Map& map = Member::kivMap(c);
    std::uint32_t position = Map::reversedHash(key);
    if (map.member(key, position)) Kiv::throwInternalException("collection already has a member with this key");
    return link(map, key, value, position);
  }

  // Makes and links a member for a key that the caller found absent at
  // position.
  // value is copied or moved (V is Value const& or Value); key may be part
  // of it.
  template <class V = Value const&>
  static Kiv::Ptr<Member> link(Map& map, Key const& key, V&& value, std::uint32_t position) {
    auto m = Kiv::makePtr<Member>(key, std::forward<V>(value));
    map.newMember(m.get(), position);
    return m;
  }

  // The observers are told the member's own key, which stays valid while
  // they run (the member is held), whatever becomes of the value passed.
  // The member is the map's last one (Kiv::HashMap::touched), so that the
  // observers' look-ups of it take no hash.
  template <class V = Value const&>
  static void set(Config& c, Key const& key, V&& value) {
    Map& map = Member::kivMap(c);
    std::uint32_t position = Map::reversedHash(key);
    Kiv::Ptr<Member> m(map.member(key, position));
    if (m) {
      if (m->value() == value) return;
      m->valueIs(value);
      map.touched(m.get());
    } else {
      m = link(map, key, std::forward<V>(value), position);
    }
    Member::notify(c, m->fwkKey(), m);
  }

  // Returns the removed member, or null (notifying nobody) when absent.
  static Kiv::Ptr<Member> del(Config& c, Key const& key) {
    Kiv::Ptr<Member> m = Member::kivMap(c).memberDel(key);
    if (m) Member::notify(c, key, m);
    return m;
  }

  // With observers, the walk holds each member while they are told of its
  // removal, and steps on from its position whatever they change. Without
  // any, nothing runs between two removals but the map's own code (telling
  // an empty list returns at once, and releasing a member runs only the
  // destructors of its key and value), so nobody could see the members go
  // one by one: the map lets them all go in one sweep of its buckets, with
  // the same result (an empty table of the initial size; a member held
  // elsewhere stays valid and unlinked; an iterator on one steps to done).
  static void delAll(Config& c) {
    if (c.notifiees_.empty()) {
      Member::kivMap(c).deleteAllSilently();
      return;
    }
    Kiv::Ptr<Config> hold(&c);
    Config::KivCollectionIterator<Member> it(hold);
    it.deleteAll();
  }

  // The member's value, or a default-made Value when key is absent.
  static Value value(Config const& c, Key const& key) {
    Member const* m = Member::kivMap(const_cast<Config&>(c)).member(key);
    return m ? m->value() : Value();
  }

  // A read iterator on the member with key, or a done one when it is absent.
  static Config::CollectionIteratorConst<Member> find(Config const& c, Key const& key) {
    Config::CollectionIteratorConst<Member> it(Kiv::Ptr<Config const>(&c), key);
    if (!it.done() && it.key() == key) return it;
    return {};
  }
};

using ServerOps = CollectionOps<Config::KivServer>;
using SymmetricKeyOps = CollectionOps<Config::KivSymmetricKey>;
using DisabledIntfOps = CollectionOps<Config::KivServerModeDisabledIntf>;
using EnabledIntfOps = CollectionOps<Config::KivServerModeEnabledIntf>;

Config::Config(Kiv::Name name) : Kiv::Entity(std::move(name)), server_(1), symmetricKey_(1),
      serverModeDisabledIntf_(1), serverModeEnabledIntf_(1) {}

Config::~Config() {
  observers::detachAll(*this);
  serverModeEnabledIntf_.deleteAllSilently();
  serverModeDisabledIntf_.deleteAllSilently();
  defaultSourceIntf_ = VrfAndIntf();
  trustedKeys_ = Kiv::String8();
  symmetricKey_.deleteAllSilently();
  server_.deleteAllSilently();
}

Kiv::Ptr<Config> Config::ConfigIs(Kiv::Name name) {
  return Kiv::validPtr(Kiv::Ptr<Config>(new Config(std::move(name)), Kiv::adoptRef));
}

Kiv::Ptr<Config> configFactory(Kiv::Name name) { return Config::ConfigIs(std::move(name)); }

void Config::notifyScalar(Kiv::AttributeId id) const {
  switch (id) {
    case kTrustedKeys:
      observers::notify(*this, id, [](NotifieeConst& n) { n.onTrustedKeys(); });
      break;
    case kDoAuthentication:
      observers::notify(*this, id, [](NotifieeConst& n) { n.onDoAuthentication(); });
      break;
    case kDefaultSourceIntf:
      observers::notify(*this, id, [](NotifieeConst& n) { n.onDefaultSourceIntf(); });
      break;
    case kServerModeEnabledDefault:
      observers::notify(*this, id, [](NotifieeConst& n) { n.onServerModeEnabledDefault(); });
      break;
    default:
      break;
  }
}

void Config::isNondestructingIs(bool b) { observers::isNondestructingIs(*this, b); }
void Config::zeroReferencesIs(bool) { observers::zeroReferences(*this); }

Kiv::KivType const* Config::fwkType() const { return _fwkType(); }

Kiv::String8 Config::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case kServer: return "server";
    case kSymmetricKey: return "symmetricKey";
    case kTrustedKeys: return "trustedKeys";
    case kDoAuthentication: return "doAuthentication";
    case kDefaultSourceIntf: return "defaultSourceIntf";
    case kServerModeEnabledDefault: return "serverModeEnabledDefault";
    case kServerModeDisabledIntf: return "serverModeDisabledIntf";
    case kServerModeEnabledIntf: return "serverModeEnabledIntf";
    default: return Kiv::Entity::attributeString(id);
  }
}

bool Config::kivHasAttrLogInterface() const { return true; }

// server

Server Config::server(VrfAndHost const& key) const { return ServerOps::value(*this, key); }
Config::ServerIteratorConst Config::serverFind(VrfAndHost const& key) const { return ServerOps::find(*this, key); }
Kiv::Ptr<Config::KivServer> Config::newServer(Server const& s) { return ServerOps::insert(*this, s.vrfAndHost(), s); }
void Config::serverIs(Server const& s) { ServerOps::set(*this, s.vrfAndHost(), s); }
void Config::serverIs(Server&& s) { ServerOps::set<Server>(*this, s.vrfAndHost(), std::move(s)); }
Server Config::serverDel(VrfAndHost const& key) {
  Kiv::Ptr<KivServer> m = ServerOps::del(*this, key);
  return m ? m->value() : Server();
}
void Config::serverDelAll() { ServerOps::delAll(*this); }
Config::ServerIterator Config::serverIterator() { return ServerIterator(Kiv::Ptr<Config>(this)); }
Config::ServerIterator Config::serverIterator(VrfAndHost const& key) {
  return ServerIterator(Kiv::Ptr<Config>(this), key);
}
Config::ServerIteratorConst Config::serverIteratorConst() const {
  return ServerIteratorConst(Kiv::Ptr<Config const>(this));
}
Config::ServerIteratorConst Config::serverIteratorConst(VrfAndHost const& key) const {
  return ServerIteratorConst(Kiv::Ptr<Config const>(this), key);
}
void Config::serverNotify(VrfAndHost const& key, Kiv::Ptr<KivServer> const&) const {
  observers::notify(*this, kServer, [&key](NotifieeConst& n) { n.onServer(key); });
}

// symmetricKey

Kiv::Ptr<Config::KivSymmetricKey> Config::newSymmetricKey(SymmetricKey const& k) {
  return SymmetricKeyOps::insert(*this, k.keyId(), k);
}
void Config::symmetricKeyIs(SymmetricKey const& k) { SymmetricKeyOps::set(*this, k.keyId(), k); }
Config::SymmetricKeyIteratorConst Config::symmetricKeyFind(std::uint16_t keyId) const {
  return SymmetricKeyOps::find(*this, keyId);
}
SymmetricKey Config::symmetricKeyDel(std::uint16_t keyId) {
  Kiv::Ptr<KivSymmetricKey> m = SymmetricKeyOps::del(*this, keyId);
  return m ? m->value() : SymmetricKey();
}
void Config::symmetricKeyDelAll() { SymmetricKeyOps::delAll(*this); }
Config::SymmetricKeyIterator Config::symmetricKeyIterator() { return SymmetricKeyIterator(Kiv::Ptr<Config>(this)); }
Config::SymmetricKeyIterator Config::symmetricKeyIterator(std::uint16_t keyId) {
  return SymmetricKeyIterator(Kiv::Ptr<Config>(this), keyId);
}
Config::SymmetricKeyIteratorConst Config::symmetricKeyIteratorConst() const {
  return SymmetricKeyIteratorConst(Kiv::Ptr<Config const>(this));
}
Config::SymmetricKeyIteratorConst Config::symmetricKeyIteratorConst(std::uint16_t keyId) const {
  return SymmetricKeyIteratorConst(Kiv::Ptr<Config const>(this), keyId);
}
void Config::symmetricKeyNotify(std::uint16_t keyId, Kiv::Ptr<KivSymmetricKey> const&) const {
  observers::notify(*this, kSymmetricKey, [keyId](NotifieeConst& n) { n.onSymmetricKey(keyId); });
}

// serverModeDisabledIntf

bool Config::serverModeDisabledIntf(Kiv::String8 const& name) const { return DisabledIntfOps::value(*this, name); }
Config::ServerModeDisabledIntfIteratorConst Config::serverModeDisabledIntfFind(Kiv::String8 const& name) const {
  return DisabledIntfOps::find(*this, name);
}
Kiv::Ptr<Config::KivServerModeDisabledIntf> Config::newServerModeDisabledIntf(Kiv::String8 const& name, bool value) {
  return DisabledIntfOps::insert(*this, name, value);
}
void Config::serverModeDisabledIntfIs(Kiv::String8 const& name, bool value) {
  DisabledIntfOps::set(*this, name, value);
}
bool Config::serverModeDisabledIntfDel(Kiv::String8 const& name) {
  Kiv::Ptr<KivServerModeDisabledIntf> m = DisabledIntfOps::del(*this, name);
  return m && m->value();
}
void Config::serverModeDisabledIntfDelAll() { DisabledIntfOps::delAll(*this); }
Config::ServerModeDisabledIntfIterator Config::serverModeDisabledIntfIterator() {
  return ServerModeDisabledIntfIterator(Kiv::Ptr<Config>(this));
}
Config::ServerModeDisabledIntfIterator Config::serverModeDisabledIntfIterator(Kiv::String8 const& name) {
  return ServerModeDisabledIntfIterator(Kiv::Ptr<Config>(this), name);
}
Config::ServerModeDisabledIntfIteratorConst Config::serverModeDisabledIntfIteratorConst() const {
  return ServerModeDisabledIntfIteratorConst(Kiv::Ptr<Config const>(this));
}
Config::ServerModeDisabledIntfIteratorConst Config::serverModeDisabledIntfIteratorConst(
    Kiv::String8 const& name) const {
  return ServerModeDisabledIntfIteratorConst(Kiv::Ptr<Config const>(this), name);
}
void Config::serverModeDisabledIntfNotify(Kiv::String8 const& name,
                                          Kiv::Ptr<KivServerModeDisabledIntf> const&) const {
  observers::notify(*this, kServerModeDisabledIntf, [&name](NotifieeConst& n) { n.onServerModeDisabledIntf(name); });
}

// serverModeEnabledIntf

bool Config::serverModeEnabledIntf(Kiv::String8 const& name) const { return EnabledIntfOps::value(*this, name); }
Config::ServerModeEnabledIntfIteratorConst Config::serverModeEnabledIntfFind(Kiv::String8 const& name) const {
  return EnabledIntfOps::find(*this, name);
}
Kiv::Ptr<Config::KivServerModeEnabledIntf> Config::newServerModeEnabledIntf(Kiv::String8 const& name, bool value) {
  return EnabledIntfOps::insert(*this, name, value);
}
void Config::serverModeEnabledIntfIs(Kiv::String8 const& name, bool value) { EnabledIntfOps::set(*this, name, value); }
bool Config::serverModeEnabledIntfDel(Kiv::String8 const& name) {
  Kiv::Ptr<KivServerModeEnabledIntf> m = EnabledIntfOps::del(*this, name);
  return m && m->value();
}
void Config::serverModeEnabledIntfDelAll() { EnabledIntfOps::delAll(*this); }
Config::ServerModeEnabledIntfIterator Config::serverModeEnabledIntfIterator() {
  return ServerModeEnabledIntfIterator(Kiv::Ptr<Config>(this));
}
Config::ServerModeEnabledIntfIterator Config::serverModeEnabledIntfIterator(Kiv::String8 const& name) {
  return ServerModeEnabledIntfIterator(Kiv::Ptr<Config>(this), name);
}
Config::ServerModeEnabledIntfIteratorConst Config::serverModeEnabledIntfIteratorConst() const {
  return ServerModeEnabledIntfIteratorConst(Kiv::Ptr<Config const>(this));
}
Config::ServerModeEnabledIntfIteratorConst Config::serverModeEnabledIntfIteratorConst(Kiv::String8 const& name) const {
  return ServerModeEnabledIntfIteratorConst(Kiv::Ptr<Config const>(this), name);
}
void Config::serverModeEnabledIntfNotify(Kiv::String8 const& name, Kiv::Ptr<KivServerModeEnabledIntf> const&) const {
  observers::notify(*this, kServerModeEnabledIntf, [&name](NotifieeConst& n) { n.onServerModeEnabledIntf(name); });
}

// Observers

Config::NotifieeConst::NotifieeConst() = default;
Config::NotifieeConst::~NotifieeConst() { observers::destroyed<Config>(*this); }
Config::Notifiee::~Notifiee() = default;

void Config::NotifieeConst::isRegisteredNotifieeIs(bool b) const { observers::registeredIs<Config>(*this, b); }

Kiv::String8 Config::NotifieeConst::name() const {
  Config const* c = static_cast<Config const*>(notifierRaw());
  return c ? c->name() : Kiv::String8();
}

void Config::NotifieeConst::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
  observers::notifierIs<Config>(*this, n);
}

void Config::NotifieeConst::onIsNondestructing() {}
void Config::NotifieeConst::onServer(VrfAndHost const&) {}
void Config::NotifieeConst::onServerkivImmediate() {}
void Config::NotifieeConst::onServer() {}
void Config::NotifieeConst::onSymmetricKey(unsigned short) {}
void Config::NotifieeConst::onSymmetricKeykivImmediate() {}
void Config::NotifieeConst::onSymmetricKey() {}
void Config::NotifieeConst::onTrustedKeys() {}
void Config::NotifieeConst::onDoAuthentication() {}
void Config::NotifieeConst::onDefaultSourceIntf() {}
void Config::NotifieeConst::onServerModeEnabledDefault() {}
void Config::NotifieeConst::onServerModeDisabledIntf(Kiv::String8) {}
void Config::NotifieeConst::onServerModeDisabledIntfkivImmediate() {}
void Config::NotifieeConst::onServerModeDisabledIntf() {}
void Config::NotifieeConst::onServerModeEnabledIntf(Kiv::String8) {}
void Config::NotifieeConst::onServerModeEnabledIntfkivImmediate() {}
void Config::NotifieeConst::onServerModeEnabledIntf() {}

}  // namespace Ntp
