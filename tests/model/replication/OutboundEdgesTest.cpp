// The outbound stream at its edges, over a real socketpair on the poll loop
// where the loop is what is at stake: values larger than the output's limit
// travel; values that the format cannot carry, and attributes that the
// stream may not carry, are reported per connection and left out while
// everything else goes on, and nothing raises out of a pass or the loop; a
// change whose handler failed is sent by a later pass; the agents of a
// connection take turns; a change that the flags suppress lets the
// connection become idle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Kiv/EventLoop.h"
#include "framework/kiv/transport/TransportHelpers.h"
#include "model/replication/ProcessKit.h"

namespace {

using namespace processkit;
using namespace std::chrono_literals;
using Kiv::EventLoop;
using replkit::bits;
using replkit::textOf;
using Kiv::AttributeId;
using Kiv::StreamAdapter;

// A source and a mirror connected by a socketpair in one loop; the values
// the source's connection reported as not sent, as "entity attr: text".
struct SocketLink {
  EventLoop loop;
  Ptr<AttrLogConnection> source;
  Ptr<AttrLogConnection> mirror;
  std::vector<std::string> unsent;

  explicit SocketLink(std::size_t outputLimit = Kiv::FdConnection::kDefaultOutputLimit) {
    transport_test::Pair p = transport_test::connectedPair(loop);
    AttrLogConnection::Options o;
    o.idSpace = 0;
    o.outputLimit = outputLimit;
    source = AttrLogConnection::AttrLogConnectionIs(loop, p.a, o);
    AttrLogConnection::Options m;
    m.idSpace = 1;
    mirror = AttrLogConnection::AttrLogConnectionIs(loop, p.b, m);
    source->demuxer()->unsentHookIs([this](Kiv::NboAttrLog::Demuxer::Unsent const& u) {
      unsent.push_back((u.entity ? u.entity->name().str() : std::string("?")) + " " + std::to_string(u.attrId) +
                       ": " + u.text.str());
    });
  }
  template <class E>
  Ptr<E> mirrored(char const* name) {
    Kiv::Dir::Entry* e = mirror->dir()->entry(std::is_same_v<E, Config> ? "Ntp::Config" : "Ntp::Status", name);
    return e ? Kiv::ptrCast<E>(e->entity) : nullptr;
  }
  // Runs the loop until the mirror's Config (named "c") has the text want.
  bool mirrorReaches(std::function<std::string()> const& want) {
    return loop.runUntil(
        [&] {
          auto c = mirrored<Config>("c");
          return c && source->idle() && textOf(*c) == want();
        },
        5000ms);
  }
};

std::string bytes(std::size_t n, char c) { return std::string(n, c); }

// One value of each kind that the model does not bound, made larger than the
// output's limit (or the default 64 KiB one): it travels, in the initial
// transfer and as a change.
TEST(OutboundEdges, AValueLargerThanTheOutputsLimitTravels) {
  struct Case {
    char const* what;
    std::size_t limit;
    std::function<void(Config&, char)> set;
  } const cases[] = {
      {"a 700-byte host name through a 512-byte output", 512,
       [](Config& c, char x) { c.serverIs(Ntp::Server(replkit::host(bytes(700, x)))); }},
      {"a 70,000-byte sourceIntf through the default output", Kiv::FdConnection::kDefaultOutputLimit,
       [](Config& c, char x) {
         Ntp::Server s(replkit::host("10.0.0.1"));
         s.sourceIntfIs(String8(bytes(70000, x)));
         c.serverIs(s);
       }},
      {"a 2,000-byte secret through a 512-byte output", 512,
       [](Config& c, char x) { c.symmetricKeyIs(Ntp::SymmetricKey(7, Ntp::KeyType::sha1, String8(bytes(2000, x)))); }},
      {"a 1,000-byte interface name through a 512-byte output", 512,
       [](Config& c, char x) { c.serverModeEnabledIntfIs(String8(bytes(1000, x)), true); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SocketLink link(c.limit);
    auto config = Config::ConfigIs("c");
    auto status = Status::StatusIs("s");
    c.set(*config, 'a');
    for (std::size_t i = 0; i < 50; ++i) config->serverIs(Ntp::Server(serverKey(i)));
    link.source->entityIs(config);
    link.source->entityIs(status);
    ASSERT_TRUE(link.mirrorReaches([&] { return textOf(*config); }));
    c.set(*config, 'b');
    status->restartsOnIntfChangesEnabledIs(false);
    ASSERT_TRUE(link.mirrorReaches([&] { return textOf(*config); }));
    ASSERT_TRUE(link.loop.runUntil([&] {
      auto s = link.mirrored<Status>("s");
      return s && textOf(*s) == textOf(*status);
    }, 5000ms));
    EXPECT_EQ(link.unsent, std::vector<std::string>());
  }
}

// A value whose message is over the stream's message limit cannot travel:
// it is reported once, with its entity and attribute, and left out; the
// other members, the other attributes and the other entity go on, and
// nothing raises out of the loop. A member that cannot travel is absent on
// the mirror, whether it was left out of a full transfer or sent as deleted
// when it changed.
TEST(OutboundEdges, AValueOverTheMessageLimitIsReportedAndLeftOutWhileEverythingElseGoes) {
  std::size_t const huge = (1u << 20) + 100;
  struct Case {
    char const* what;
    std::function<void(Config&, std::string const&)> set;
    char const* report;
  } const cases[] = {
      {"a server's sourceIntf",
       [](Config& c, std::string const& v) {
         Ntp::Server s(replkit::host("10.9.9.9"));
         s.sourceIntfIs(String8(v));
         c.serverIs(s);
       },
       "c 258: attribute-log string of 1048676 bytes exceeds the limit of 1048512 bytes"},
      {"a key's secret",
       [](Config& c, std::string const& v) { c.symmetricKeyIs(Ntp::SymmetricKey(9, Ntp::KeyType::md5, String8(v))); },
       "c 259: attribute-log string of 1048676 bytes exceeds the limit of 1048512 bytes"},
      {"an interface name",
       [](Config& c, std::string const& v) {
         c.serverModeDisabledIntfDelAll();
         c.serverModeDisabledIntfIs(String8(v), true);
       },
       "c 264: attribute-log string of 1048676 bytes exceeds the limit of 1048512 bytes"},
      {"trustedKeys over the piecewise limit",
       [](Config& c, std::string const& v) { c.trustedKeysIs(String8(v.size() < 100 ? v : bytes((64u << 20) + 1, '1'))); },
       "c 260: attribute-log string of 67108865 bytes exceeds the piecewise limit of 67108864 bytes"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SocketLink link;
    auto config = Config::ConfigIs("c");
    auto status = Status::StatusIs("s");
    for (std::size_t i = 0; i < 20; ++i) config->serverIs(Ntp::Server(serverKey(i)));
    c.set(*config, bytes(huge, 'x'));
    config->doAuthenticationIs(true);
    config->serverModeEnabledIntfIs(String8("Ethernet1"), true);
    status->restartsOnIntfChangesEnabledIs(false);
    link.source->entityIs(config);
    link.source->entityIs(status);
    // The whole Config but the value; and the Status.
    auto without = [&] {
      auto copy = Config::ConfigIs("c");
      for (std::size_t i = 0; i < 20; ++i) copy->serverIs(Ntp::Server(serverKey(i)));
      copy->doAuthenticationIs(true);
      copy->serverModeEnabledIntfIs(String8("Ethernet1"), true);
      return textOf(*copy);
    };
    ASSERT_TRUE(link.mirrorReaches(without));
    ASSERT_TRUE(link.loop.runUntil([&] {
      auto s = link.mirrored<Status>("s");
      return s && textOf(*s) == textOf(*status);
    }, 5000ms));
    EXPECT_EQ(link.unsent, std::vector<std::string>{c.report});
    EXPECT_EQ(link.source->demuxer()->unsentValues(), 1u);

    // Made small, the value travels; made too large again, it is reported
    // again (each attempt to send it is) and the mirror holds no stale value
    // of it.
    c.set(*config, "small");
    ASSERT_TRUE(link.mirrorReaches([&] { return textOf(*config); }));
    c.set(*config, bytes(huge, 'y'));
    config->serverIs(Ntp::Server(serverKey(100)));
    ASSERT_TRUE(link.loop.runUntil([&] {
      auto m = link.mirrored<Config>("c");
      auto it = m->serverIteratorConst(serverKey(100));
      return link.source->idle() && !it.done() && it.key() == serverKey(100);
    }, 5000ms));
    ASSERT_GE(link.unsent.size(), 2u);
    for (std::string const& u : link.unsent) EXPECT_EQ(u, c.report);
    auto m = link.mirrored<Config>("c");
    if (std::string(c.what) == "trustedKeys over the piecewise limit")
      EXPECT_EQ(m->trustedKeys(), String8("small"));  // the last text that could travel
    else
      EXPECT_EQ(m->servers() + m->symmetricKeys() + m->serverModeDisabledIntfs(), 21u) << "a stale member is left";
  }
}

// An entity whose announcement the format cannot carry (a name over the
// string limit) is reported and not replicated at all on that stream, while
// the entity beside it is; its later changes write nothing.
TEST(OutboundEdges, AnEntityThatCannotBeAnnouncedIsLeftOutAndTheOthersGo) {
  SocketLink link;
  auto config = Config::ConfigIs(String8(bytes((1u << 20) + 1, 'n')));
  auto status = Status::StatusIs("s");
  config->serverIs(Ntp::Server(serverKey(1)));
  status->restartsOnIntfChangesEnabledIs(false);
  link.source->entityIs(config);
  link.source->entityIs(status);
  ASSERT_TRUE(link.loop.runUntil([&] {
    auto s = link.mirrored<Status>("s");
    return link.source->idle() && s && !s->restartsOnIntfChangesEnabled();
  }, 5000ms));
  ASSERT_EQ(link.unsent.size(), 1u);
  EXPECT_EQ(link.unsent[0].substr((1u << 20) + 1),
            " 136: attribute-log string of 1048577 bytes exceeds the limit of 1048512 bytes");
  config->serverIs(Ntp::Server(serverKey(2)));
  status->restartsOnIntfChangesEnabledIs(true);
  ASSERT_TRUE(link.loop.runUntil([&] { return link.mirrored<Status>("s")->restartsOnIntfChangesEnabled(); }, 5000ms));
  EXPECT_EQ(link.mirror->dir()->entries(), 1u);
  EXPECT_EQ(link.mirror->demuxer()->badMessages(), 0u);
}

// A stream that may not carry the entity's attributes (flag bit 2 without
// consent) refuses each of them once, in the pass that meets it, and the
// agent finishes its transfer; a change refused while it is made is left
// dirty (the agent's notificationExceptions() count it) and goes out with
// the next pass once the stream consents.
TEST(OutboundEdges, AStreamWithoutConsentRefusesEachAttributeOnceAndAFailedChangeGoesOutLater) {
  SocketLink link;
  auto config = Config::ConfigIs("c");
  auto status = Status::StatusIs("s");
  config->serverIs(Ntp::Server(serverKey(1)));
  Kiv_BitSet needsConsent = AttrLogConnection::defaultAgentBits();
  needsConsent.bitIs(StreamAdapter::kNeedsConsentBit, true);
  auto agent = link.source->entityIs(config, needsConsent);
  link.source->entityIs(status);
  status->restartsOnIntfChangesEnabledIs(false);
  ASSERT_TRUE(link.loop.runUntil([&] { return link.source->idle(); }, 5000ms));
  ASSERT_TRUE(link.loop.runUntil([&] {
    auto s = link.mirrored<Status>("s");
    return s && !s->restartsOnIntfChangesEnabled();
  }, 5000ms));
  std::vector<std::string> const refused = {
      "c 6: attribute isNondestructing is read-only on this stream",
      "c 258: attribute server is read-only on this stream",
      "c 259: attribute symmetricKey is read-only on this stream",
      "c 260: attribute trustedKeys is read-only on this stream",
      "c 261: attribute doAuthentication is read-only on this stream",
      "c 262: attribute defaultSourceIntf is read-only on this stream",
      "c 263: attribute serverModeEnabledDefault is read-only on this stream",
      "c 264: attribute serverModeDisabledIntf is read-only on this stream",
      "c 265: attribute serverModeEnabledIntf is read-only on this stream"};
  EXPECT_EQ(link.unsent, refused);
  // Passes that follow do not meet the refusals again.
  link.loop.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(link.unsent.size(), refused.size());
  EXPECT_EQ(link.mirrored<Config>("c")->servers(), 0u);

  config->doAuthenticationIs(true);
  EXPECT_EQ(agent->notificationExceptions(), 1u);
  agent->writableIs(true);
  ASSERT_TRUE(link.loop.runUntil([&] { return link.mirrored<Config>("c")->doAuthentication(); }, 5000ms));
  EXPECT_EQ(link.unsent.size(), refused.size());
}

// A Config's long initial transfer does not hold back a change of the
// Status on the same connection until it ends.
TEST(OutboundEdges, TheAgentsOfAConnectionTakeTurns) {
  replkit::Link link(600);
  auto config = Config::ConfigIs("c");
  auto status = Status::StatusIs("s");
  for (std::size_t i = 0; i < 300; ++i) config->serverIs(Ntp::Server(serverKey(i)));
  auto in = Kiv::makePtr<replkit::In>();
  std::vector<std::pair<std::uint32_t, AttributeId>> seen;  // entity id, attribute
  link.trace = [&](std::string_view b) {
    in->bytesIs(b);
    while (in->nextMessage()) seen.emplace_back(in->header().entityId.first, in->header().attrId);
  };
  auto ca = config->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.srcOut, nullptr);
  auto sa = status->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.srcOut, nullptr);
  for (int i = 0; i < 5; ++i) link.pump();
  // The change waits: the output is full of the Config's transfer.
  ASSERT_FALSE(link.srcOut->hasSufficientBuffer());
  status->restartsOnIntfChangesEnabledIs(false);
  std::size_t changedAt = seen.size();
  link.settle();
  std::size_t statusChange = seen.size(), configEnd = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i >= changedAt && seen[i] == std::pair{sa->entityId().first, Status::kRestartsOnIntfChangesEnabled})
      statusChange = std::min(statusChange, i);
    if (seen[i].first == ca->entityId().first) configEnd = i;
  }
  ASSERT_LT(statusChange, seen.size());
  // Within the next few pumps, long before the Config's transfer ends.
  EXPECT_LT(statusChange, changedAt + 40);
  EXPECT_LT(statusChange + 100, configEnd) << "the Status change waited for the Config's transfer";
  auto mirrored = Kiv::ptrCast<Status>(link.mirDemux->dir()->entry("Ntp::Status", "s")->entity);
  EXPECT_FALSE(mirrored->restartsOnIntfChangesEnabled());
}

// Agents whose flags suppress their writes (bit 5 or 8 set, bit 26 clear)
// let the connection become idle.
TEST(OutboundEdges, AConnectionWhoseAgentsAreSuppressedBecomesIdle) {
  struct Case {
    char const* what;
    Kiv_BitSet bits;
  } const cases[] = {
      {"bit 5", bits({StreamAdapter::kOutboundBit, StreamAdapter::kWriteNowBit, StreamAdapter::kSuppressBit})},
      {"bit 8", bits({StreamAdapter::kOutboundBit, StreamAdapter::kWriteNowBit, StreamAdapter::kSuppress2Bit})},
      {"bit 26 clear", bits({StreamAdapter::kWriteNowBit})},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SocketLink link;
    auto config = Config::ConfigIs("c");
    auto status = Status::StatusIs("s");
    link.source->entityIs(config, c.bits);
    link.source->entityIs(status, c.bits);
    EXPECT_TRUE(link.loop.runUntil([&] { return link.source->idle(); }, 2000ms));
    config->doAuthenticationIs(true);
    status->restartsOnIntfChangesEnabledIs(false);
    EXPECT_TRUE(link.loop.runUntil([&] { return link.source->idle(); }, 2000ms));
  }
}

}  // namespace
