// Ntp::Config: defaults, attribute names, scalar setters and the
// notification loop that every change runs.
#include "model/entities/Config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Kiv/Exception.h"
#include "Kiv/MemPool.h"
#include "model/entities/ConfigNotifiee.h"
#include "tests/model/entities/AllocationCounter.h"
#include "tests/model/entities/Recorder.h"

namespace Ntp {
namespace {

using testing::ConfigRecorder;
using testing::Log;
using testing::observe;

TEST(Config, NewConfigHoldsDefaults) {
  Kiv::Ptr<Config> c = configFactory("cfg");
  // The single count is the one c holds, so a factory that leaked a count or returned without one
  // would fail here.
  EXPECT_EQ(c->references(), 1u);
  EXPECT_EQ(c->name(), Kiv::String8("cfg"));
  EXPECT_EQ(c->trustedKeys(), Kiv::String8());
  EXPECT_FALSE(c->doAuthentication());
  EXPECT_EQ(c->defaultSourceIntf(), VrfAndIntf());
  // A default VrfAndIntf names its VRF "default" instead of leaving it empty. The comparison with
  // VrfAndIntf() above could not show that, since both sides would carry the same wrong name.
  EXPECT_EQ(c->defaultSourceIntf().vrf().string(), Kiv::String8("default"));
  EXPECT_EQ(c->defaultSourceIntf().intf(), Lumbo::IntfId());
  EXPECT_FALSE(c->serverModeEnabledDefault());
  EXPECT_FALSE(c->isNondestructing());
  EXPECT_EQ(c->servers(), 0u);
  EXPECT_EQ(c->symmetricKeys(), 0u);
  EXPECT_EQ(c->serverModeDisabledIntfs(), 0u);
  EXPECT_EQ(c->serverModeEnabledIntfs(), 0u);
  EXPECT_TRUE(c->kivHasAttrLogInterface());
  EXPECT_EQ(c->fwkType()->fullName(), Kiv::String8("Ntp::Config"));
}

// Ids 258 to 265 run without a gap, and 6 is a framework id that must still get a name. 266, one
// past the end, has to fall through to the base class text. The same numbers come back in the
// onNotificationException entries of later tests.
TEST(Config, AttributeNames) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  struct Case {
    Kiv::AttributeId id;
    char const* name;
  } cases[] = {
      {258, "server"},
      {259, "symmetricKey"},
      {260, "trustedKeys"},
      {261, "doAuthentication"},
      {262, "defaultSourceIntf"},
      {263, "serverModeEnabledDefault"},
      {264, "serverModeDisabledIntf"},
      {265, "serverModeEnabledIntf"},
      {6, "isNondestructing"},
  };
  for (auto const& k : cases) EXPECT_EQ(c->attributeString(k.id), Kiv::String8(k.name)) << k.id;
  // Outside the model's ids the framework's text is used.
  EXPECT_EQ(c->attributeString(266), c->Kiv::Entity::attributeString(266));
}

// Each scalar setter: the same value calls nobody, another value calls the
// attribute's callback once per observer, in list order.
TEST(Config, ScalarSettersNotifyOnlyOnChange) {
  // In each row, same has to write the default value, because it runs on a fresh Config. If a
  // default changes, its same and change lambdas must follow, or the silent step would notify.
  struct Case {
    char const* callback;
    std::function<void(Config&)> same;
    std::function<void(Config&)> change;
    std::function<bool(Config const&)> changed;
  } cases[] = {
      {"onTrustedKeys", [](Config& c) { c.trustedKeysIs(""); }, [](Config& c) { c.trustedKeysIs("1,2"); },
       [](Config const& c) { return c.trustedKeys() == Kiv::String8("1,2"); }},
      {"onDoAuthentication", [](Config& c) { c.doAuthenticationIs(false); },
       [](Config& c) { c.doAuthenticationIs(true); }, [](Config const& c) { return c.doAuthentication(); }},
      {"onDefaultSourceIntf", [](Config& c) { c.defaultSourceIntfIs(VrfAndIntf()); },
       [](Config& c) { c.defaultSourceIntfIs(VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Ethernet1"))); },
       [](Config const& c) { return c.defaultSourceIntf().vrf().string() == Kiv::String8("mgmt"); }},
      {"onServerModeEnabledDefault", [](Config& c) { c.serverModeEnabledDefaultIs(false); },
       [](Config& c) { c.serverModeEnabledDefaultIs(true); },
       [](Config const& c) { return c.serverModeEnabledDefault(); }},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.callback);
    Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
    Log log;
    auto a = observe<ConfigRecorder>(c, "a", log);
    auto b = observe<ConfigRecorder>(c, "b", log);
    k.same(*c);
    EXPECT_TRUE(log.empty());
    k.change(*c);
    EXPECT_TRUE(k.changed(*c));
    EXPECT_EQ(log, (Log{std::string("a.") + k.callback, std::string("b.") + k.callback}));
    log.clear();
    // This writes the value that is already stored but is no longer the default, so the setter
    // must compare with the current value and not with the initial one.
    k.change(*c);
    EXPECT_TRUE(log.empty());
  }
}

// Growing the trusted keys one key at a time: each append is made to a copy
// that the entity shares.
TEST(Config, TrustedKeysBuiltOneKeyAtATime) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  c->trustedKeysIs("1");
  for (int i = 0; i < 1000; ++i) {
    Kiv::String8 keys = c->trustedKeys();
    keys += ",7";
    c->trustedKeysIs(keys);
  }
  // The text starts as "1" and each round appends the two characters of ",7", which gives 1 + 2 *
  // 1000 = 2001.
  EXPECT_EQ(c->trustedKeys().length(), 1u + 2u * 1000u);
  // For 2001 characters the bound is 2 * 2001 + 16 = 4018. Spare room may be about as large as the
  // text, but it must not pile up from one copy to the next.
  EXPECT_LE(c->trustedKeys().capacity(), 2 * c->trustedKeys().length() + 16);
}

TEST(Config, FrameworkAttributeSetters) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  c->isNondestructingIs(false);
  EXPECT_TRUE(log.empty());
  c->isNondestructingIs(true);
  EXPECT_TRUE(c->isNondestructing());
  c->isNondestructingIs(true);
  c->isNondestructingIs(false);
  EXPECT_FALSE(c->isNondestructing());
  // Of the four calls, the first false and the second true match the stored value and stay silent,
  // which leaves one entry for setting and one for clearing.
  EXPECT_EQ(log, (Log{"a.onIsNondestructing", "a.onIsNondestructing"}));
  // The count survives the round trip through the static marker.
  EXPECT_EQ(c->references(), 2u);

  // References taken and dropped while the marker is set are counted: the
  // entity outlives the copy made then and dies with its last reference.
  Kiv::Ptr<ConfigRecorder> watcher;
  {
    // The watcher is declared outside this block so that it can outlive the entity. Made weak, it
    // gives up the count that observe took, so d and copy alone decide when the entity dies.
    Kiv::Ptr<Config> d = Config::ConfigIs("marked");
    watcher = observe<ConfigRecorder>(d, "w", log);
    watcher->isWeakReferenceIs(true);
    d->isNondestructingIs(true);
    Kiv::Ptr<Config> copy = d;
    d->isNondestructingIs(false);
    copy = nullptr;
    // The copy was taken with the marker set and dropped after it was cleared. Had the taking gone
    // uncounted, this drop would have destroyed the entity while d still pointed at it.
    EXPECT_EQ(d->references(), 1u);
    EXPECT_EQ(d->name(), Kiv::String8("marked"));
    EXPECT_EQ(watcher->notifierRaw(), d.get());
  }
  EXPECT_EQ(watcher->notifierRaw(), nullptr) << "the last reference destroyed the entity";

  log.clear();
  c->zeroReferencesIs(true);
  c->zeroReferencesIs(false);
  EXPECT_EQ(log, (Log{"a.onZeroReferences", "a.onZeroReferences"}));
}

TEST(Config, ObserverExceptionIsIsolated) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  auto d = observe<ConfigRecorder>(c, "c", log);
  // The recorder writes its entry before it runs during, so b's callback is logged ahead of the
  // exception it throws. Its onException is empty, so onNotificationException returns and the loop
  // goes on to the third observer, which is held in d but logs as "c".
  b->during = [](std::string const&) { throw std::runtime_error("observer failed"); };
  c->doAuthenticationIs(true);
  EXPECT_TRUE(c->doAuthentication());
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "b.onDoAuthentication", "b.onNotificationException(261)",
                      "c.onDoAuthentication"}));
}

TEST(Config, ExceptionFromOnNotificationExceptionLeavesTheSetter) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  a->during = [](std::string const&) { throw std::runtime_error("observer failed"); };
  a->onException = [](Kiv::AttributeId) { throw Kiv::RangeException("escalated"); };
  // The handler for a's exception throws in turn, and nothing in the loop catches that second one.
  // The value was stored before the loop began, so the setter throws with the change in place and
  // with b not called.
  EXPECT_THROW(c->trustedKeysIs("7"), Kiv::RangeException);
  EXPECT_EQ(c->trustedKeys(), Kiv::String8("7"));
  EXPECT_EQ(log, (Log{"a.onTrustedKeys", "a.onNotificationException(260)"}));
  // The snapshot was released: the observers' counts are back.
  EXPECT_EQ(a->references(), 1u);
  // The loop stopped before it reached b, so this count shows that unwinding also releases the
  // observers still waiting their turn.
  EXPECT_EQ(b->references(), 1u);
}

TEST(Config, ObserverReleasedDuringTheLoopIsNotCalled) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  auto d = observe<ConfigRecorder>(c, "c", log);
  a->during = [&](std::string const&) {
    b->isRegisteredNotifieeIs(false);
    // This drops the last reference to b while the loop is still inside a's callback. Being
    // destroyed is what takes b out of the round: the next test deregisters b but keeps it alive,
    // and there it is still called.
    b = nullptr;
  };
  c->doAuthenticationIs(true);
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "c.onDoAuthentication"}));
  EXPECT_EQ(c->kivNotifieeList().count(), 2u);
}

TEST(Config, ObserversChangedDuringTheLoop) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  auto b = observe<ConfigRecorder>(c, "b", log);
  Kiv::Ptr<ConfigRecorder> late;
  a->during = [&](std::string const&) {
    // Deregistered but still alive: still called in this round.
    b->isRegisteredNotifieeIs(false);
    // Added during the round: first called on the next change.
    if (!late) late = observe<ConfigRecorder>(c, "late", log);
  };
  c->doAuthenticationIs(true);
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "b.onDoAuthentication"}));
  log.clear();
  c->doAuthenticationIs(false);
  // a's callback runs again in this round. Deregistering b a second time has no effect, and the
  // test on late keeps the existing observer from being replaced by a new one.
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "late.onDoAuthentication"}));
}

TEST(Config, ObserverMayChangeTheEntityFromItsCallback) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Log log;
  auto a = observe<ConfigRecorder>(c, "a", log);
  a->during = [&](std::string const& callback) {
    // The nested setter runs its own notification loop before a's first callback returns. That
    // loop enters this lambda again with "onTrustedKeys", which the name test lets pass without
    // another change.
    if (callback == "onDoAuthentication") c->trustedKeysIs("1");
  };
  c->doAuthenticationIs(true);
  EXPECT_EQ(log, (Log{"a.onDoAuthentication", "a.onTrustedKeys"}));
}

TEST(Config, TeardownDetachesWeakObserversWithoutTellingThem) {
  Log log;
  Kiv::Ptr<ConfigRecorder> weak = Kiv::makePtr<ConfigRecorder>("weak", log);
  {
    Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
    // Weakness is set before the notifier, so the observer takes no count and the end of this
    // block destroys the Config. A counting observer would keep it alive, and no teardown would
    // take place.
    weak->isWeakReferenceIs(true);
    weak->notifierIs(c);
    weak->isRegisteredNotifieeIs(true);
    EXPECT_EQ(c->references(), 1u);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(weak->notifier(), nullptr);
  EXPECT_EQ(weak->name(), Kiv::String8());
  // Destroying the observer afterwards touches no freed entity.
  weak = nullptr;
}

TEST(Config, NonWeakObserverKeepsItsConfigAlive) {
  Log log;
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  Config* raw = c.get();
  auto a = observe<ConfigRecorder>(c, "a", log);
  // From here a's count alone keeps the entity alive, so raw is valid just until a is cleared
  // below.
  c = nullptr;
  EXPECT_EQ(raw->references(), 1u);
  EXPECT_EQ(a->notifier().get(), raw);
  a = nullptr;  // drops the last count on the Config
}

TEST(Config, ChangeWithoutObserversAllocatesNothing) {
  Kiv::Ptr<Config> c = Config::ConfigIs("cfg");
  // Both values are built before the counters are read, so that their own allocations stay out of
  // the measurement.
  Kiv::String8 keys("1,2,3");
  VrfAndIntf intf(Ip::VrfName("mgmt"), Lumbo::IntfId("Ethernet1"));
  std::uint64_t before = Kiv::KivMemPool::allocationsOnThisThread();
  std::uint64_t globalBefore = testing::globalAllocations();
  // Alternating the values makes the setters store something new instead of returning early. At i
  // = 0 the keys and the interface still equal their defaults; from i = 1 on, all four calls are
  // real changes.
  for (int i = 0; i < 100; ++i) {
    c->doAuthenticationIs(i % 2 == 0);
    c->trustedKeysIs(i % 2 ? keys : Kiv::String8());
    c->defaultSourceIntfIs(i % 2 ? intf : VrfAndIntf());
    c->serverModeEnabledDefaultIs(i % 2 == 0);
  }
  // Two counters are compared because memory could come from the pool or from the global
  // allocator, and a check on one would miss the other.
  EXPECT_EQ(Kiv::KivMemPool::allocationsOnThisThread(), before);
  EXPECT_EQ(testing::globalAllocations(), globalBefore);
}

}  // namespace
}  // namespace Ntp
