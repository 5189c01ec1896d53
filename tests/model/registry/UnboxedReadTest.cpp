// Reading without a new interface per read: the typed read
// (attributeValue), which must give what op 0 gives, value or exception, on
// every kind of attribute, and the visiting walk (attributeMembersVisit),
// which must show what an attribute iterator shows while reusing its two
// interfaces, stay safe when the walk's callback changes the collection or
// drops the Config, and leave nothing usable behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "Outcome.h"
#include "model/Ntp.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::Ptr;
using Kiv::String8;
using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

VrfAndHost host(std::string const& name) { return VrfAndHost(Ip::VrfName("default"), String8(name)); }

Ptr<Config> sample(char const* name) {
  Ptr<Config> c = configFactory(name);
  for (char const* h : {"a.example", "b.example", "c.example"}) {
    Server s(host(h));
    s.minpollIs(5);
    c->serverIs(s);
  }
  c->symmetricKeyIs(SymmetricKey(1, md5, "one"));
  c->symmetricKeyIs(SymmetricKey(2, sha1, "two"));
  c->trustedKeysIs("1,2");
  c->doAuthenticationIs(true);
  c->defaultSourceIntfIs(VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Ethernet1")));
  c->serverModeDisabledIntfIs("Ethernet2", true);
  c->serverModeEnabledIntfIs("Ethernet4", false);
  return c;
}

// The typed read as a T, described as outcome() describes op 0: the value
// read, "= none" when nothing was read, or the exception.
template <class T>
std::function<std::string(Ptr<GenericIf> const&, Kiv::AttributeId)> typedAs() {
  return [](Ptr<GenericIf> const& g, Kiv::AttributeId id) {
    return outcome([&]() -> Ptr<GenericIf> {
      T v{};
      if (!g->attributeValue(id, v)) return nullptr;
      return over(v);
    });
  };
}

std::string boxed(Ptr<GenericIf> const& g, Kiv::AttributeId id) {
  return outcome([&] { return g->attributeOp({id, Op::kRead}, nullptr, nullptr); });
}

struct ReadCase {
  char const* what;
  Ptr<GenericIf> target;
  Kiv::AttributeId id;
  std::function<std::string(Ptr<GenericIf> const&, Kiv::AttributeId)> typed;
  // Empty: the typed read must give what op 0 gives.
  std::string expected;
};

TEST(UnboxedRead, GivesWhatOpZeroGives) {
  Server s(host("ntp.example.net"));
  s.preferIs(true);
  s.versionIs(Version(3));
  s.sourceIntfIs("Ethernet1");
  s.minpollIs(4);
  s.keyIdIs(7);
  Ptr<GenericIf> server = over(s, true);
  Ptr<GenericIf> key = over(SymmetricKey(9, sha1, "secret"));
  Ptr<GenericIf> vrfAndHost = over(host("h"));
  Ptr<GenericIf> version = over(Version(2));
  Ptr<GenericIf> keyType = over(sha1);
  Ptr<Config> c = sample("typed");
  Ptr<GenericIf> config = genericOf(c.get(), true);
  Ptr<Status> st = statusFactory("typed-status");
  st->restartsOnIntfChangesEnabledIs(true);
  Ptr<GenericIf> status = Status::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(st.get()), false);
  std::vector<ReadCase> const cases = {
      {"Server vrfAndHost", server, 2, typedAs<VrfAndHost>(), ""},
      {"Server vrf (through op 0)", server, 3, typedAs<Ip::VrfName>(), ""},
      {"Server ipOrHost (through op 0)", server, 4, typedAs<String8>(), ""},
      {"Server prefer", server, 5, typedAs<bool>(), ""},
      {"Server version", server, 6, typedAs<Version>(), ""},
      {"Server sourceIntf", server, 7, typedAs<String8>(), ""},
      {"Server minpoll", server, 10, typedAs<U8>(), "= 4"},
      {"Server keyId", server, 12, typedAs<U16>(), "= 7"},
      {"Server, the whole value", server, 0, typedAs<Server>(), ""},
      {"Server, an unknown id", server, 13, typedAs<U8>(), ""},
      {"Server minpoll as a U16", server, 10, typedAs<U16>(), "Type: wrong type or no value: minpoll"},
      {"Server vrf as a U8 (through op 0)", server, 3, typedAs<U8>(), "Type: wrong type or no value: vrf"},
      {"SymmetricKey keyType", key, 3, typedAs<KeyType>(), ""},
      {"SymmetricKey secret", key, 4, typedAs<String8>(), "= 'secret'"},
      {"VrfAndHost hash needs its argument list", vrfAndHost, 4, typedAs<U32>(),
       "Type: wrong type or no value: Kiv::GenericIf::List_"},
      {"Version value", version, 2, typedAs<U8>(), "= 2"},
      {"Version max", version, 4, typedAs<U8>(), "= 4"},
      {"KeyType value (through op 0)", keyType, 1, typedAs<KeyType>(), ""},
      {"Config trustedKeys", config, 260, typedAs<String8>(), "= '1,2'"},
      {"Config doAuthentication", config, 261, typedAs<bool>(), "= True"},
      {"Config defaultSourceIntf", config, 262, typedAs<VrfAndIntf>(), ""},
      {"Config trustedKeys as a bool", config, 260, typedAs<bool>(), "Type: wrong type or no value: trustedKeys"},
      {"Config server needs a key", config, 258, typedAs<Server>(), "Type: wrong type or no value: vrfAndHost"},
      {"Config symmetricKey needs a key", config, 259, typedAs<SymmetricKey>(), "Type: wrong type or no value: keyId"},
      {"Config serverModeDisabledIntf needs a key", config, 264, typedAs<bool>(),
       "Type: wrong type or no value: kiv_index"},
      {"Config name (the framework's)", config, 1, typedAs<String8>(), "= 'typed'"},
      {"Config isNondestructing (the framework's)", config, 6, typedAs<bool>(), "= False"},
      {"Config parent: none, so nothing is read", config, 2, typedAs<U8>(), "= none"},
      {"Config, an unknown id", config, 777, typedAs<U8>(), ""},
      {"Status restartsOnIntfChangesEnabled", status, 258, typedAs<bool>(), "= True"},
  };
  for (ReadCase const& rc : cases) {
    SCOPED_TRACE(rc.what);
    std::string got = rc.typed(rc.target, rc.id);
    if (rc.expected.empty()) {
      EXPECT_EQ(got, boxed(rc.target, rc.id));
      EXPECT_EQ(got.rfind("= ", 0), rc.id == 13 || rc.id == 777 || rc.id == 0 ? std::string::npos : 0u) << got;
    } else {
      EXPECT_EQ(got, rc.expected);
    }
  }

  // A refused read leaves the variable as it was.
  U16 untouched = 77;
  EXPECT_THROW(server->attributeValue(10, untouched), GenericIf::TypeException);
  EXPECT_EQ(untouched, 77);

  // An entity that is gone: the same exception as op 0's, before anything
  // else, for the framework's attributes too.
  c = nullptr;
  for (Kiv::AttributeId id : {260, 261, 258, 6}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(typedAs<bool>()(config, id), "Type: wrong type or no value: Config");
  }
}

// "KEY=VALUE" texts of a walk through an attribute iterator.
std::vector<std::string> iterated(GenericIf const& g, Kiv::AttributeId id) {
  std::vector<std::string> out;
  for (auto it = g.attributeIteratorConst(id); it.nonNull(); it.inc())
    out.push_back(it.key()->strRep().str() + "=" + it.obj()->strRep().str());
  return out;
}

TEST(UnboxedRead, VisitShowsWhatTheIteratorShowsWithReusedInterfaces) {
  Ptr<Config> c = sample("visit");
  Ptr<GenericIf> g = genericOf(c.get());
  for (Kiv::AttributeId id : {258, 259, 264, 265}) {
    SCOPED_TRACE(id);
    std::vector<std::string> seen;
    std::set<GenericIf const*> keys, members;
    std::size_t n = g->attributeMembersVisit(id, [&](GenericIf const& key, GenericIf const& member) {
      seen.push_back(key.strRep().str() + "=" + member.strRep().str());
      keys.insert(&key);
      members.insert(&member);
      EXPECT_TRUE(key.readOnly());
      EXPECT_TRUE(member.readOnly());
    });
    EXPECT_EQ(seen, iterated(*g, id));
    EXPECT_EQ(n, seen.size());
    // One interface of each kind for the whole walk.
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(members.size(), 1u);
  }

  // The member interface serves reads, typed and boxed, and refuses writes.
  std::vector<std::string> reads;
  g->attributeMembersVisit(258, [&](GenericIf const& key, GenericIf const& member) {
    U8 minpoll = 0;
    EXPECT_TRUE(member.attributeValue(10, minpoll));
    String8 ipOrHost;
    EXPECT_TRUE(key.attributeValue(3, ipOrHost));
    reads.push_back(ipOrHost.str() + ":" + std::to_string(minpoll));
    auto& writable = const_cast<GenericIf&>(member);
    EXPECT_EQ(outcome([&] { return writable.attributeOp({10, Op::kRead}, nullptr, nullptr); }), "= 5");
    U8 one = 1;
    EXPECT_EQ(outcome([&] { return writable.attributeOp({10, Op::kWrite}, nullptr, over(one)); }),
              "Const: attempting to modify a const instance");
    EXPECT_EQ(outcome([&] { return writable.attributeOp({0, Op::kEqual}, over(c->server(key.valueAs<VrfAndHost>())),
                                                          nullptr); }),
              "= True");
  });
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{"a.example:5", "b.example:5", "c.example:5"}));

  // Returning false ends the walk after that member.
  std::size_t calls = 0;
  EXPECT_EQ(g->attributeMembersVisit(258, [&](GenericIf const&, GenericIf const&) { return ++calls < 2; }), 2u);
  EXPECT_EQ(calls, 2u);

  // Errors, as the attribute iterator's.
  auto refused = [&](Kiv::AttributeId id) {
    return outcome([&]() -> Ptr<GenericIf> {
      g->attributeMembersVisit(id, [](GenericIf const&, GenericIf const&) {});
      return nullptr;
    });
  };
  EXPECT_EQ(refused(260), "OpNotSupported: operation 0 not supported on an iterator of trustedKeys");
  EXPECT_EQ(refused(777), "UnknownAttr: unknown attribute: 777 of Config");
  Ptr<GenericIf> value = over(Server(host("x")));
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> {
              value->attributeMembersVisit(5, [](GenericIf const&, GenericIf const&) {});
              return nullptr;
            }),
            "OpNotSupported: operation 0 not supported on an iterator of prefer");
  c = nullptr;
  EXPECT_EQ(refused(258), "Type: wrong type or no value: Config");
}

TEST(UnboxedRead, WhatAVisitorKeepsIsSafe) {
  Ptr<Config> c = sample("kept");
  Ptr<GenericIf> g = genericOf(c.get());
  Ptr<GenericIf const> keptKey, keptMember, copy;
  g->attributeMembersVisit(258, [&](GenericIf const& key, GenericIf const& member) {
    keptKey = Ptr<GenericIf const>(&key);
    keptMember = Ptr<GenericIf const>(&member);
    copy = member.clone();
    return false;
  });
  ASSERT_TRUE(keptMember && copy);
  // The reused interfaces stand over nothing once the walk is over.
  std::string const nothing = "Type: wrong type or no value: Server";
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> { return Ptr<GenericIf>(nullptr), keptMember->strRep(), nullptr; }),
            nothing);
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> { return keptMember->valueAs<Server>(), nullptr; }), nothing);
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> { return keptMember->clone(); }), nothing);
  U8 minpoll = 0;
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> { return keptMember->attributeValue(10, minpoll), nullptr; }), nothing);
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> { return keptKey->strRep(), nullptr; }),
            "Type: wrong type or no value: VrfAndHost");
  // The clone is a copy of its own, read-only, that outlives the Config.
  c = nullptr;
  g = nullptr;
  EXPECT_TRUE(copy->readOnly());
  EXPECT_EQ(copy->valueAs<Server>().minpoll(), 5);
  EXPECT_EQ(copy->valueAs<Server>().vrfAndHost().ipOrHost().str().substr(1), ".example");
}

TEST(UnboxedRead, AVisitorMayChangeTheCollectionOrDropTheConfig) {
  // Every member deleted from the first call on: the current one is
  // still shown in full, and no deleted member is visited after.
  {
    Ptr<Config> c = sample("delete");
    Ptr<GenericIf> g = genericOf(c.get());
    std::vector<std::string> seen;
    std::size_t n = g->attributeMembersVisit(258, [&](GenericIf const& key, GenericIf const& member) {
      std::vector<VrfAndHost> all;
      for (auto it = c->serverIteratorConst(); !it.done(); ++it) all.push_back(it.key());
      for (VrfAndHost const& k : all) c->serverDel(k);
      seen.push_back(key.strRep().str() + "=" + member.strRep().str());
    });
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("minpoll': 5"), std::string::npos) << seen[0];
    EXPECT_EQ(c->servers(), 0u);
  }
  // Members replaced and added during the walk: the walk ends, every
  // original member seen at most once.
  {
    Ptr<Config> c = sample("add");
    Ptr<GenericIf> g = genericOf(c.get());
    std::vector<std::string> hosts;
    int added = 0;
    g->attributeMembersVisit(258, [&](GenericIf const& key, GenericIf const&) {
      VrfAndHost k = key.valueAs<VrfAndHost>();
      hosts.push_back(k.ipOrHost().str());
      Server changed(k);
      changed.minpollIs(9);
      c->serverIs(changed);
      if (added < 100) c->serverIs(Server(host("new" + std::to_string(added++) + ".example")));
    });
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(std::adjacent_find(hosts.begin(), hosts.end()), hosts.end());
    for (char const* h : {"a.example", "b.example", "c.example"})
      EXPECT_EQ(c->server(host(h)).minpoll(), 9) << h;
  }
  // The last reference to the Config dropped by the visitor: the walk
  // holds it to the end.
  {
    Ptr<Config> c = sample("dropped");
    Ptr<GenericIf> g = genericOf(c.get());
    std::size_t n = g->attributeMembersVisit(259, [&](GenericIf const&, GenericIf const& member) {
      c = nullptr;
      EXPECT_EQ(member.strRep().str().find("Value('Ntp::SymmetricKey'"), 0u);
    });
    EXPECT_EQ(n, 2u);
  }
}

}  // namespace
}  // namespace Ntp
