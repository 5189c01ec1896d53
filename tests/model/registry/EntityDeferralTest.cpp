// Deferred generic notifications: what the thread's activity takes while it
// defers, and how the replay coalesces it.
#include <gtest/gtest.h>

#include <thread>

#include "GenericRecorder.h"
#include "Outcome.h"
#include "model/Ntp.h"
#include "model/entities/Recorder.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::Activity;
using Kiv::Ptr;
using Kiv::String8;

// Defers on this thread for the life of the object; off again (which
// replays what is left) at the end.
struct Deferring {
  Deferring() { Activity::current().deferringIs(true); }
  ~Deferring() { Activity::current().deferringIs(false); }
};

VrfAndHost host(std::string const& name) { return VrfAndHost(Ip::VrfName("default"), String8(name)); }

struct Observed {
  explicit Observed(char const* name, bool readOnly = false) : config(configFactory(name)) {
    g = Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(config.get()), readOnly);
    recorder = observeGeneric(g, log);
  }
  Ptr<Config> config;
  Ptr<GenericIf> g;
  Log log;
  Ptr<GenericRecorder> recorder;
};

TEST(EntityDeferral, KeyedChangesCoalesce) {
  struct Row {
    char const* what;
    std::function<void(Config&)> changes;
    Log replayed;
  };
  std::string const keyA = "258(" + valueToStrep(host("a")).str() + ")";
  Row const rows[] = {
      {"one server change replays with its key", [](Config& c) { c.serverIs(Server(host("a"))); }, {keyA}},
      {"two keys replay collection-wide",
       [](Config& c) {
         c.serverIs(Server(host("a")));
         c.serverIs(Server(host("b")));
       },
       {"258"}},
      {"the same key twice is collection-wide too",
       [](Config& c) {
         c.serverIs(Server(host("a")));
         c.serverDel(host("a"));
       },
       {"258"}},
      {"a symmetric key", [](Config& c) { c.symmetricKeyIs(SymmetricKey(7, md5, "s")); }, {"259(7)"}},
      {"an interface", [](Config& c) { c.serverModeDisabledIntfIs("Ethernet1", true); }, {"264('Ethernet1')"}},
      {"many interfaces",
       [](Config& c) {
         for (int i = 0; i < 40; ++i) c.serverModeEnabledIntfIs(String8("Ethernet" + std::to_string(i)), true);
       },
       {"265"}},
      {"a scalar changed three times replays once",
       [](Config& c) {
         c.trustedKeysIs("1");
         c.trustedKeysIs("2");
         c.trustedKeysIs("3");
       },
       {"260"}},
      {"an unchanged value is no change", [](Config& c) { c.doAuthenticationIs(false); }, {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Observed o("keyed");
    {
      Deferring on;
      row.changes(*o.config);
      EXPECT_TRUE(o.log.empty());
      EXPECT_EQ(Activity::current().pending(), row.replayed.empty() ? 0u : 1u);
      EXPECT_EQ(Activity::current().replay(), row.replayed.empty() ? 0u : 1u);
    }
    EXPECT_EQ(o.log, row.replayed);
  }
}

// Several attributes deferred replay every attribute: the collections by
// their counts, every scalar once, in the stated order.
TEST(EntityDeferral, AllAttributesReplayInOrder) {
  std::string const keyA = "258(" + valueToStrep(host("a")).str() + ")";
  {
    Observed o("all");
    Deferring on;
    o.config->serverModeEnabledIntfIs("Ethernet2", true);
    o.config->serverIs(Server(host("a")));
    o.config->doAuthenticationIs(true);
    o.config->serverModeDisabledIntfIs("Ethernet1", true);
    o.config->serverModeDisabledIntfIs("Ethernet3", true);
    EXPECT_EQ(Kiv::ptrCast<Kiv::GenericIfEntity>(o.g)->pendingAttributeId(), Activity::kAllAttributes);
    Activity::current().replay();
    EXPECT_EQ(o.log, (Log{keyA, "260", "261", "262", "263", "264", "265('Ethernet2')"}));
  }
  {
    // Collection-wide: every collection as a whole, whatever its count.
    Observed o("wide");
    Deferring on;
    o.config->serverIs(Server(host("a")));
    Kiv::ptrCast<Kiv::GenericIfEntity>(o.g)->allAttributesNotify(true);
    o.config->trustedKeysIs("x");
    EXPECT_EQ(Kiv::ptrCast<Kiv::GenericIfEntity>(o.g)->pendingAttributeId(), Activity::kAllAttributesCollectionWide);
    Activity::current().replay();
    EXPECT_EQ(o.log, (Log{"258", "259", "260", "261", "262", "263", "264", "265"}));
  }
  {
    // Without deferral the call replays at once.
    Observed o("now");
    Kiv::ptrCast<Kiv::GenericIfEntity>(o.g)->allAttributesNotify(false);
    EXPECT_EQ(o.log, (Log{"260", "261", "262", "263"}));
  }
  {
    Ptr<Status> s = statusFactory("all");
    auto g = Status::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(s.get()), false);
    Log log;
    auto r = observeGeneric(g, log);
    Deferring on;
    s->restartsOnIntfChangesEnabledIs(false);
    s->restartsOnIntfChangesEnabledIs(true);
    s->restartsOnIntfChangesEnabledIs(false);
    Activity::current().replay();
    Kiv::ptrCast<Kiv::GenericIfEntity>(g)->allAttributesNotify(false);
    Activity::current().replay();
    EXPECT_EQ(log, (Log{"258", "258"}));
  }
}

// The change counts saturate: 255, 256 and 257 changes all replay as one
// collection-wide notification.
TEST(EntityDeferral, ChangeCountsSaturate) {
  for (int changes : {255, 256, 257, 600}) {
    SCOPED_TRACE(changes);
    Observed o("saturate");
    Deferring on;
    for (int i = 0; i < changes; ++i) o.config->symmetricKeyIs(SymmetricKey(static_cast<std::uint16_t>(i + 1), md5, ""));
    Activity::current().replay();
    EXPECT_EQ(o.log, (Log{"259"}));
  }
}

TEST(EntityDeferral, ReplayIsPerInterfaceAndOrdered) {
  Observed first("first"), second("second");
  Log typed;
  auto recorder = observe<ConfigRecorder>(first.config, "typed", typed);
  Deferring on;
  second.config->trustedKeysIs("2");
  first.config->trustedKeysIs("1");
  second.config->doAuthenticationIs(true);
  // The entity's own observers are never deferred.
  EXPECT_EQ(typed, (Log{"typed.onTrustedKeys"}));
  EXPECT_EQ(Activity::current().pending(), 2u);
  // Each interface is replayed once, in the order it was first queued.
  Log order;
  struct Marker : GenericRecorder {
    Marker(Log& log, std::string name) : GenericRecorder(log), log_(log), name_(std::move(name)) {}
    void onAttribute(Kiv::AttributeId) override { log_.push_back(name_); }
    Log& log_;
    std::string name_;
  };
  auto m1 = Kiv::makePtr<Marker>(order, "first");
  m1->notifierIs(first.g);
  m1->isRegisteredNotifieeIs(true);
  auto m2 = Kiv::makePtr<Marker>(order, "second");
  m2->notifierIs(second.g);
  m2->isRegisteredNotifieeIs(true);
  EXPECT_EQ(Activity::current().replay(), 2u);
  EXPECT_EQ(order, (Log{"second", "second", "second", "second", "first"}));
  EXPECT_EQ(Activity::current().replay(), 0u);
}

TEST(EntityDeferral, SwitchingOffReplaysAndReleasedInterfacesAreSkipped) {
  Observed kept("kept");
  Ptr<Config> dropped = configFactory("dropped");
  Log droppedLog;
  {
    auto g = Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(dropped.get()), false);
    auto r = observeGeneric(g, droppedLog);
    Activity::current().deferringIs(true);
    dropped->trustedKeysIs("gone");
    kept.config->trustedKeysIs("here");
    EXPECT_EQ(Activity::current().pending(), 2u);
  }
  // The released interface left the queue.
  EXPECT_EQ(Activity::current().pending(), 1u);
  Activity::current().deferringIs(false);
  EXPECT_EQ(Activity::current().pending(), 0u);
  EXPECT_EQ(kept.log, (Log{"260"}));
  EXPECT_TRUE(droppedLog.empty());
}

// A generic observer that runs `during` (once) when it is first told of a
// change.
struct Changer : GenericRecorder {
  using GenericRecorder::GenericRecorder;
  std::function<void()> during;
  void onAttribute(Kiv::AttributeId id) override {
    GenericRecorder::onAttribute(id);
    if (during) std::exchange(during, nullptr)();
  }
};

Ptr<Changer> changerOf(Ptr<GenericIf> const& g, Log& log) {
  auto changer = Kiv::makePtr<Changer>(log);
  changer->notifierIs(g);
  changer->isRegisteredNotifieeIs(true);
  return changer;
}

// Changes made by an observer during a replay: to the interface being
// replayed they are delivered at once, to others they wait for the next
// replay; a replay inside a replay does nothing.
TEST(EntityDeferral, ChangesDuringAReplay) {
  Observed a("during-a"), b("during-b");
  Log log;
  auto changer = changerOf(a.g, log);
  changer->during = [&] {
    a.config->doAuthenticationIs(true);
    b.config->doAuthenticationIs(true);
    EXPECT_EQ(Activity::current().replay(), 0u);
  };
  Deferring on;
  a.config->trustedKeysIs("x");
  EXPECT_EQ(Activity::current().replay(), 1u);
  EXPECT_EQ(log, (Log{"260", "261"}));
  EXPECT_EQ(a.log, (Log{"260", "261"}));
  EXPECT_TRUE(b.log.empty());
  EXPECT_EQ(Activity::current().replay(), 1u);
  EXPECT_EQ(b.log, (Log{"261"}));
}

// An interface whose notification was turned off, or whose Config went,
// replays nothing, whatever was deferred.
TEST(EntityDeferral, NothingReplaysToASilentOrOrphanedInterface) {
  Observed silent("silent");
  Deferring on;
  silent.config->trustedKeysIs("x");
  silent.g->hasNotificationActiveIs(false);
  Activity::current().replay();
  EXPECT_TRUE(silent.log.empty());

  struct Row {
    char const* what;
    std::function<void(Config&)> changes;
  };
  Row const rows[] = {
      {"one scalar", [](Config& c) { c.trustedKeysIs("x"); }},
      {"one member", [](Config& c) { c.serverIs(Server(host("a"))); }},
      {"one collection changed twice", [](Config& c) {
         c.symmetricKeyIs(SymmetricKey(1, md5, ""));
         c.symmetricKeyIs(SymmetricKey(2, md5, ""));
       }},
      {"several attributes", [](Config& c) {
         c.serverIs(Server(host("a")));
         c.trustedKeysIs("x");
       }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Observed orphan("orphan");
    row.changes(*orphan.config);
    orphan.config = nullptr;
    EXPECT_EQ(Activity::current().pending(), 1u);
    EXPECT_EQ(Activity::current().replay(), 1u);
    EXPECT_TRUE(orphan.log.empty());
    EXPECT_EQ(orphan.g->strRep().str(), "None");
    // What was counted for the gone Config is forgotten too: moved to
    // another Config, the interface replays its one change with its key.
    Ptr<Config> next = configFactory("next");
    orphan.g->notifierIs(next);
    next->serverIs(Server(host("b")));
    next->symmetricKeyIs(SymmetricKey(3, md5, ""));
    Activity::current().replay();
    EXPECT_EQ(orphan.log, (Log{"258(" + valueToStrep(host("b")).str() + ")", "259(3)", "260", "261", "262", "263"}));
  }
}

// Deferral switched off by an observer inside a replay: what was queued
// meanwhile is replayed before the replay returns, and a change made after
// the switch, inside the replay or after it, comes after the older ones.
TEST(EntityDeferral, SwitchedOffInsideAReplay) {
  std::string const keyA = "258(" + valueToStrep(host("a")).str() + ")";
  std::string const keyB = "258(" + valueToStrep(host("b")).str() + ")";
  struct Row {
    char const* what;
    std::function<void(Config&)> before;  // while deferring, inside the replay
    std::function<void(Config&)> after;   // once deferral is off
    bool afterInside;                     // still inside the replay
    Log heard;
  };
  Row const rows[] = {
      {"a later change inside the replay", [](Config& c) { c.trustedKeysIs("x"); },
       [](Config& c) { c.doAuthenticationIs(true); }, true, {"260", "261"}},
      {"a later change after the replay", [](Config& c) { c.trustedKeysIs("x"); },
       [](Config& c) { c.doAuthenticationIs(true); }, false, {"260", "261"}},
      {"the same collection, another key", [](Config& c) { c.serverIs(Server(host("a"))); },
       [](Config& c) { c.serverIs(Server(host("b"))); }, true, {keyA, keyB}},
      {"nothing later", [](Config& c) { c.trustedKeysIs("x"); }, nullptr, false, {"260"}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Observed a("switch-a"), b("switch-b");
    Log log;
    auto switcher = changerOf(a.g, log);
    switcher->during = [&] {
      row.before(*b.config);
      Activity::current().deferringIs(false);
      EXPECT_FALSE(Activity::current().deferring());
      if (row.after && row.afterInside) row.after(*b.config);
    };
    Activity::current().deferringIs(true);
    a.config->trustedKeysIs("x");
    EXPECT_GE(Activity::current().replay(), 1u);
    EXPECT_EQ(Activity::current().pending(), 0u);
    if (row.after && !row.afterInside) row.after(*b.config);
    EXPECT_EQ(b.log, row.heard);
    EXPECT_EQ(a.log, (Log{"260"}));
  }
}

// Each thread has its own activity: deferring on one leaves another's
// changes (of the entities it drives) delivered at once.
TEST(EntityDeferral, EachThreadDefersOnItsOwn) {
  Observed here("here");
  Deferring on;
  here.config->trustedKeysIs("deferred");
  Log there;
  std::thread([&there] {
    EXPECT_FALSE(Activity::current().deferring());
    Observed o("there");
    o.config->trustedKeysIs("now");
    EXPECT_EQ(Activity::current().pending(), 0u);
    there = o.log;
  }).join();
  EXPECT_EQ(there, (Log{"260"}));
  EXPECT_TRUE(here.log.empty());
  EXPECT_EQ(Activity::current().replay(), 1u);
  EXPECT_EQ(here.log, (Log{"260"}));
}

TEST(EntityDeferral, PendingIdsMerge) {
  using A = Kiv::AttributeId;
  A const all = Activity::kAllAttributes, wide = Activity::kAllAttributesCollectionWide;
  struct {
    A pending, id, merged;
  } const rows[] = {
      {0, 260, 260}, {260, 260, 260}, {260, 258, all}, {all, 258, all},
      {wide, 258, wide}, {260, wide, wide}, {all, wide, wide}, {0, wide, wide},
  };
  for (auto const& r : rows) EXPECT_EQ(Activity::merged(r.pending, r.id), r.merged) << r.pending << " " << r.id;
  std::uint8_t count = 254;
  for (int i = 0; i < 3; ++i) Activity::counted(count);
  EXPECT_EQ(count, 255);
}

}  // namespace
}  // namespace Ntp
