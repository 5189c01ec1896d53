// The four collections of Ntp::Config: insert or replace, look-up, delete,
// delete-all, iteration and one notification per changed member.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <ranges>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"
#include "tests/model/entities/Recorder.h"

namespace Ntp {
namespace {

using testing::ConfigRecorder;
using testing::Log;
using testing::observe;

VrfAndHost host(char const* ip, char const* vrf = "default") { return VrfAndHost(Ip::VrfName(vrf), ip); }

class ConfigCollections : public ::testing::Test {
 protected:
  Kiv::Ptr<Config> config = Config::ConfigIs("cfg");
  Log log;
  Kiv::Ptr<ConfigRecorder> a = observe<ConfigRecorder>(config, "a", log);
  Kiv::Ptr<ConfigRecorder> b = observe<ConfigRecorder>(config, "b", log);
};

TEST_F(ConfigCollections, ServerInsertReplaceAndUnchanged) {
  Server s(host("10.0.0.1"));
  config->serverIs(s);
  EXPECT_EQ(log, (Log{"a.onServer(10.0.0.1)", "b.onServer(10.0.0.1)"}));
  EXPECT_EQ(config->server(s.vrfAndHost()), s);
  Config::KivServer* member = config->serverIterator(s.vrfAndHost()).ptr();

  log.clear();
  config->serverIs(s);
  EXPECT_TRUE(log.empty());

  s.preferIs(true);
  config->serverIs(s);
  EXPECT_EQ(log, (Log{"a.onServer(10.0.0.1)", "b.onServer(10.0.0.1)"}));
  EXPECT_TRUE(config->server(s.vrfAndHost()).prefer());
  // Replaced in place: the same member object, still one member.
  EXPECT_EQ(config->serverIterator(s.vrfAndHost()).ptr(), member);
  EXPECT_EQ(config->servers(), 1u);
}

// A server moved in is stored whole and told under its key, though the
// value it came from is left empty, on insertion and on replacement alike.
TEST_F(ConfigCollections, AServerMovedInIsStoredAndToldUnderItsKey) {
  Server s(host("10.0.0.1", "mgmt"));
  s.sourceIntfIs("Ethernet1");
  Server const expected = s;
  config->serverIs(std::move(s));
  EXPECT_EQ(log, (Log{"a.onServer(10.0.0.1)", "b.onServer(10.0.0.1)"}));
  EXPECT_EQ(config->server(expected.vrfAndHost()), expected);

  log.clear();
  Server changed = expected;
  changed.preferIs(true);
  Server const want = changed;
  config->serverIs(std::move(changed));
  EXPECT_EQ(log, (Log{"a.onServer(10.0.0.1)", "b.onServer(10.0.0.1)"}));
  EXPECT_EQ(config->server(want.vrfAndHost()), want);
  EXPECT_EQ(config->servers(), 1u);
}

TEST_F(ConfigCollections, ServerLookupAndDeleteOfAbsentKey) {
  VrfAndHost absent = host("192.0.2.1", "mgmt");
  EXPECT_EQ(config->server(absent), Server());
  Server removed = config->serverDel(absent);
  // The default server, not one carrying the key asked for.
  EXPECT_EQ(removed.vrfAndHost(), VrfAndHost());
  EXPECT_TRUE(!removed);
  EXPECT_TRUE(log.empty());
}

TEST_F(ConfigCollections, ServerDeleteNotifiesAfterRemoval) {
  Server s(host("10.0.0.1"));
  s.keyIdIs(9);
  config->serverIs(s);
  log.clear();
  bool presentDuringCallback = true;
  a->during = [&](std::string const&) { presentDuringCallback = config->server(s.vrfAndHost()) == s; };
  EXPECT_EQ(config->serverDel(s.vrfAndHost()), s);
  EXPECT_FALSE(presentDuringCallback);
  EXPECT_EQ(log, (Log{"a.onServer(10.0.0.1)", "b.onServer(10.0.0.1)"}));
  EXPECT_EQ(config->servers(), 0u);
}

TEST_F(ConfigCollections, DeleteAllNotifiesEachMemberInIterationOrder) {
  for (char const* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) config->serverIs(Server(host(ip)));
  Log order;
  for (auto it = config->serverIteratorConst(); it; ++it) order.push_back(it.key().ipOrHost().str());
  log.clear();
  config->serverDelAll();
  Log expected;
  for (auto const& ip : order)
    for (char const* who : {"a", "b"}) expected.push_back(std::string(who) + ".onServer(" + ip + ")");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(config->servers(), 0u);

  log.clear();
  config->serverDelAll();
  EXPECT_TRUE(log.empty());
}

TEST_F(ConfigCollections, SymmetricKeys) {
  SymmetricKey k(7, KeyType::sha1, "secret");
  config->symmetricKeyIs(k);
  config->symmetricKeyIs(k);
  config->symmetricKeyIs(SymmetricKey(7, KeyType::md5, "secret"));
  EXPECT_EQ(log, (Log{"a.onSymmetricKey(7)", "b.onSymmetricKey(7)", "a.onSymmetricKey(7)", "b.onSymmetricKey(7)"}));
  auto it = config->symmetricKeyIteratorConst(7);
  ASSERT_TRUE(it);
  EXPECT_EQ(it.key(), 7);
  EXPECT_EQ(it.value().keyType(), KeyType::md5);

  log.clear();
  EXPECT_EQ(config->symmetricKeyDel(8), SymmetricKey());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(config->symmetricKeyDel(7), SymmetricKey(7, KeyType::md5, "secret"));
  EXPECT_EQ(log, (Log{"a.onSymmetricKey(7)", "b.onSymmetricKey(7)"}));
}

// The two interface sets behave alike; a member whose flag is false reads
// like an absent name but is still a member.
TEST_F(ConfigCollections, InterfaceSets) {
  struct Set {
    char const* callback;
    void (Config::*is)(Kiv::String8 const&, bool);
    bool (Config::*get)(Kiv::String8 const&) const;
    bool (Config::*del)(Kiv::String8 const&);
    void (Config::*delAll)();
    std::size_t (Config::*count)() const noexcept;
  } sets[] = {
      {"onServerModeDisabledIntf", &Config::serverModeDisabledIntfIs, &Config::serverModeDisabledIntf,
       &Config::serverModeDisabledIntfDel, &Config::serverModeDisabledIntfDelAll, &Config::serverModeDisabledIntfs},
      {"onServerModeEnabledIntf", &Config::serverModeEnabledIntfIs, &Config::serverModeEnabledIntf,
       &Config::serverModeEnabledIntfDel, &Config::serverModeEnabledIntfDelAll, &Config::serverModeEnabledIntfs},
  };
  Config& c = *config;
  for (auto const& s : sets) {
    SCOPED_TRACE(s.callback);
    std::string call = std::string(s.callback) + "(Ethernet1)";
    log.clear();
    (c.*s.is)("Ethernet1", false);
    EXPECT_EQ(log, (Log{"a." + call, "b." + call}));
    EXPECT_EQ((c.*s.count)(), 1u);
    EXPECT_FALSE((c.*s.get)("Ethernet1"));
    EXPECT_FALSE((c.*s.get)("Ethernet2"));
    (c.*s.is)("Ethernet1", false);
    EXPECT_EQ(log.size(), 2u);
    (c.*s.is)("Ethernet1", true);
    EXPECT_TRUE((c.*s.get)("Ethernet1"));
    EXPECT_EQ(log.size(), 4u);

    log.clear();
    EXPECT_FALSE((c.*s.del)("Ethernet2"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE((c.*s.del)("Ethernet1"));
    EXPECT_EQ(log, (Log{"a." + call, "b." + call}));

    (c.*s.is)("Ethernet3", true);
    (c.*s.is)("Ethernet4", false);
    log.clear();
    (c.*s.delAll)();
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ((c.*s.count)(), 0u);
  }
}

TEST_F(ConfigCollections, NewServerInsertsWithoutNotifying) {
  Kiv::Ptr<Config::KivServer> m = config->newServer(Server(host("10.0.0.1")));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(m->references(), 2u);  // the collection's and ours
  EXPECT_EQ(config->servers(), 1u);
  EXPECT_THROW(config->newServer(Server(host("10.0.0.1"))), Kiv::InternalException);
  EXPECT_EQ(config->servers(), 1u);
}

TEST_F(ConfigCollections, IteratorPositionedAtAKey) {
  std::vector<VrfAndHost> keys;
  for (int i = 0; i < 20; ++i) {
    Server s(host(("10.0.0." + std::to_string(i)).c_str()));
    config->serverIs(s);
  }
  for (auto it = config->serverIteratorConst(); it; ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 20u);
  // From every member's key the iterator starts at that member and walks the
  // rest in order.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::vector<VrfAndHost> rest;
    for (auto it = config->serverIteratorConst(keys[i]); it; ++it) rest.push_back(it.key());
    EXPECT_EQ(rest, std::vector<VrfAndHost>(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end()));
  }
}

TEST_F(ConfigCollections, IteratorSurvivesRemovalOfItsMember) {
  for (int i = 0; i < 10; ++i) config->serverIs(Server(host(("10.0.1." + std::to_string(i)).c_str())));
  std::vector<VrfAndHost> all;
  for (auto it = config->serverIteratorConst(); it; ++it) all.push_back(it.key());
  std::vector<VrfAndHost> seen;
  for (auto it = config->serverIterator(); it; ++it) {
    seen.push_back(it.key());
    config->serverDel(it.key());  // the iterator holds the removed member
    EXPECT_EQ(it.value().vrfAndHost(), seen.back());
  }
  EXPECT_EQ(seen, all);
  EXPECT_EQ(config->servers(), 0u);
}

// What a walk of a collection iterator yields, and what a range-for over it
// yields, as (key, value) copies.
template <class It>
auto walked(It it) {
  std::vector<std::pair<std::remove_cvref_t<decltype(it.key())>, std::remove_cvref_t<decltype(it.value())>>> v;
  for (; it; ++it) v.emplace_back(it.key(), it.value());
  return v;
}
template <class It>
auto ranged(It const& it) {
  decltype(walked(it)) v;
  for (auto const& [key, value] : it) v.emplace_back(key, value);
  return v;
}

TEST_F(ConfigCollections, RangeForYieldsWhatTheIteratorWalksFromWhereItStands) {
  for (char const* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) config->serverIs(Server(host(ip)));
  config->symmetricKeyIs(SymmetricKey(1, KeyType::md5, "one"));
  config->symmetricKeyIs(SymmetricKey(7, KeyType::sha1, "seven"));
  config->serverModeDisabledIntfIs("Ethernet1", false);
  config->serverModeDisabledIntfIs("Ethernet2", true);
  config->serverModeEnabledIntfIs("Ethernet3", true);
  Config const& c = *config;

  EXPECT_EQ(ranged(c.serverIteratorConst()), walked(c.serverIteratorConst()));
  EXPECT_EQ(ranged(config->serverIterator()), walked(config->serverIterator()));
  EXPECT_EQ(ranged(c.symmetricKeyIteratorConst()), walked(c.symmetricKeyIteratorConst()));
  EXPECT_EQ(ranged(config->symmetricKeyIterator()), walked(config->symmetricKeyIterator()));
  EXPECT_EQ(ranged(c.serverModeDisabledIntfIteratorConst()), walked(c.serverModeDisabledIntfIteratorConst()));
  EXPECT_EQ(ranged(config->serverModeDisabledIntfIterator()), walked(config->serverModeDisabledIntfIterator()));
  EXPECT_EQ(ranged(c.serverModeEnabledIntfIteratorConst()), walked(c.serverModeEnabledIntfIteratorConst()));
  EXPECT_EQ(ranged(config->serverModeEnabledIntfIterator()), walked(config->serverModeEnabledIntfIterator()));
  EXPECT_EQ(ranged(c.serverIteratorConst()).size(), 4u);
  EXPECT_EQ(ranged(c.serverModeDisabledIntfIteratorConst()).size(), 2u);

  // From a key: that member and the rest; the iterator itself stays put.
  auto all = walked(c.serverIteratorConst());
  auto from = c.serverIteratorConst(all[2].first);
  EXPECT_EQ(ranged(from), decltype(all)(all.begin() + 2, all.end()));
  EXPECT_EQ(from.key(), all[2].first);
  static_assert(std::ranges::input_range<Config::ServerIteratorConst>);
  static_assert(std::ranges::input_range<Config::ServerModeEnabledIntfIterator>);

  // The body may remove the member it stands on, and others: the key and
  // value it holds stay valid, and the walk goes on with what is left.
  log.clear();
  std::vector<VrfAndHost> seen;
  for (auto const& [key, server] : c.serverIteratorConst()) {
    seen.push_back(key);
    config->serverDel(key);
    if (seen.size() == 1) config->serverDel(all[1].first);
    EXPECT_EQ(server.vrfAndHost(), key);
  }
  EXPECT_EQ(seen, (std::vector<VrfAndHost>{all[0].first, all[2].first, all[3].first}));
  EXPECT_EQ(config->servers(), 0u);
  EXPECT_EQ(log.size(), 8u);
}

TEST_F(ConfigCollections, ContainsAndFindTellAnAbsentKeyApart) {
  for (char const* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) config->serverIs(Server(host(ip)));
  std::vector<VrfAndHost> keys;
  for (auto const& [key, server] : config->serverIteratorConst()) keys.push_back(key);

  for (VrfAndHost const& key : keys) {
    EXPECT_TRUE(config->serverContains(key));
    auto found = config->serverFind(key);
    ASSERT_FALSE(found.done());
    EXPECT_EQ(found.key(), key);
    EXPECT_EQ(found.value(), config->server(key));
  }
  // An absent key: not the default Server that server(key) gives, and no
  // member, where the iterator at that key stands on the next one.
  for (VrfAndHost const& absent : {host("10.0.0.9"), VrfAndHost(), host("10.0.0.1", "mgmt")}) {
    EXPECT_FALSE(config->serverContains(absent)) << absent;
    EXPECT_TRUE(config->serverFind(absent).done()) << absent;
  }
  // Ranged from a found member, the walk goes on past it.
  auto rest = walked(config->serverFind(keys[1]));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1].first, keys[2]);

  config->symmetricKeyIs(SymmetricKey(7, KeyType::sha1, "seven"));
  EXPECT_TRUE(config->symmetricKeyContains(7));
  EXPECT_FALSE(config->symmetricKeyContains(8));
  EXPECT_EQ(config->symmetricKeyFind(7).value(), SymmetricKey(7, KeyType::sha1, "seven"));
  EXPECT_TRUE(config->symmetricKeyFind(8).done());

  // A name present with false reads as false, like an absent one; contains
  // and find tell them apart.
  struct Set {
    char const* name;
    void (Config::*is)(Kiv::String8 const&, bool);
    bool (Config::*get)(Kiv::String8 const&) const;
    bool (Config::*contains)(Kiv::String8 const&) const noexcept;
  };
  for (Set const& s : {Set{"disabled", &Config::serverModeDisabledIntfIs, &Config::serverModeDisabledIntf,
                           &Config::serverModeDisabledIntfContains},
                       Set{"enabled", &Config::serverModeEnabledIntfIs, &Config::serverModeEnabledIntf,
                           &Config::serverModeEnabledIntfContains}}) {
    ((*config).*s.is)("Ethernet1", false);
    EXPECT_FALSE(((*config).*s.get)("Ethernet1")) << s.name;
    EXPECT_FALSE(((*config).*s.get)("Ethernet2")) << s.name;
    EXPECT_TRUE(((*config).*s.contains)("Ethernet1")) << s.name;
    EXPECT_FALSE(((*config).*s.contains)("Ethernet2")) << s.name;
  }
  auto disabled = config->serverModeDisabledIntfFind("Ethernet1");
  ASSERT_FALSE(disabled.done());
  EXPECT_FALSE(disabled.value());
  EXPECT_TRUE(config->serverModeDisabledIntfFind("Ethernet2").done());
  EXPECT_FALSE(config->serverModeEnabledIntfFind("Ethernet1").done());
  EXPECT_TRUE(config->serverModeEnabledIntfFind("").done());
}

// Without observers a delete-all sweeps the members out at once; what a
// caller can see is what the member-by-member walk leaves: an empty
// collection, a held member valid and unlinked, an iterator standing on a
// removed member stepping to done, and a collection that fills again. An
// observer that joins afterwards is told of later delete-alls again.
TEST(ConfigDeleteAll, WithoutObserversLeavesWhatTheWalkLeaves) {
  Kiv::Ptr<Config> config = Config::ConfigIs("cfg");
  for (int i = 0; i < 40; ++i) config->serverIs(Server(host(("10.0.2." + std::to_string(i)).c_str())));
  auto reader = config->serverIteratorConst();
  ++reader;
  Kiv::Ptr<Config::KivServer> held(reader.ptr());
  VrfAndHost const heldKey = held->fwkKey();
  EXPECT_EQ(held->references(), 3u);  // the collection's, the iterator's, ours

  config->serverDelAll();
  EXPECT_EQ(config->servers(), 0u);
  EXPECT_FALSE(config->serverIteratorConst());
  EXPECT_EQ(held->references(), 2u);
  EXPECT_EQ(held->fwkHmNext(), nullptr);
  EXPECT_EQ(held->value().vrfAndHost(), heldKey);
  ++reader;
  EXPECT_FALSE(reader);
  EXPECT_EQ(held->references(), 1u);

  config->serverIs(Server(heldKey));
  EXPECT_EQ(config->servers(), 1u);
  EXPECT_EQ(config->server(heldKey), Server(heldKey));

  Log log;
  auto a = observe<ConfigRecorder>(config, "a", log);
  config->serverDelAll();
  EXPECT_EQ(log, (Log{"a.onServer(" + heldKey.ipOrHost().str() + ")"}));
  EXPECT_EQ(config->servers(), 0u);
}

TEST(ConfigTeardown, MembersAreReleasedWithoutNotifications) {
  Log log;
  Kiv::Ptr<ConfigRecorder> weak = Kiv::makePtr<ConfigRecorder>("weak", log);
  weak->isWeakReferenceIs(true);
  Kiv::Ptr<Config::KivServer> kept;
  {
    Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
    weak->notifierIs(c);
    weak->isRegisteredNotifieeIs(true);
    c->serverIs(Server(host("10.0.0.1")));
    c->symmetricKeyIs(SymmetricKey(1, KeyType::md5, "k"));
    c->serverModeDisabledIntfIs("Ethernet1", true);
    c->serverModeEnabledIntfIs("Ethernet2", true);
    kept = c->serverIterator().ptr();
    log.clear();
  }
  EXPECT_TRUE(log.empty());
  // A member held elsewhere outlives its collection, unlinked.
  EXPECT_EQ(kept->references(), 1u);
  EXPECT_EQ(kept->fwkHmNext(), nullptr);
}

// Random changes on the server collection: after every step the collection
// holds exactly the reference model's members, and each step that changed a
// member told each observer once with its key.
TEST(ConfigCollectionsRandom, ServerCollectionMatchesAReferenceModel) {
  Kiv::Ptr<Config> config = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(config, "a", log);
  std::map<VrfAndHost, Server> model;
  std::mt19937 rng(7);
  auto randomKey = [&] { return host(("10.0." + std::to_string(rng() % 300)).c_str(), rng() % 2 ? "a" : "b"); };
  for (int step = 0; step < 4000; ++step) {
    log.clear();
    unsigned op = rng() % 100;
    if (op < 60) {
      Server s(randomKey());
      s.keyIdIs(static_cast<std::uint16_t>(rng() % 3));
      auto found = model.find(s.vrfAndHost());
      bool changes = found == model.end() || !(found->second == s);
      config->serverIs(s);
      model[s.vrfAndHost()] = s;
      EXPECT_EQ(log.size(), changes ? 1u : 0u);
    } else if (op < 98) {
      VrfAndHost k = randomKey();
      bool present = model.erase(k) > 0;
      config->serverDel(k);
      EXPECT_EQ(log.size(), present ? 1u : 0u);
    } else {
      std::size_t n = model.size();
      model.clear();
      config->serverDelAll();
      EXPECT_EQ(log.size(), n);
    }
    ASSERT_EQ(config->servers(), model.size()) << "step " << step;
    std::set<VrfAndHost> seen;
    for (auto it = config->serverIteratorConst(); it; ++it) {
      auto found = model.find(it.key());
      ASSERT_NE(found, model.end());
      EXPECT_EQ(it.value(), found->second);
      seen.insert(it.key());
    }
    ASSERT_EQ(seen.size(), model.size());
  }
}

}  // namespace
}  // namespace Ntp
