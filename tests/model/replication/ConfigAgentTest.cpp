// The Config agent's outbound side: attaching, finding, detaching and
// zombies; the single-change procedure for every flag it reads; flow-out
// records and passes; every message decoded field by field; collection walks
// that resume from their bookmark; trustedKeys in pieces; and the faults
// that the agent mends, each shown by a stream that a fresh mirror applies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogFlow.h"
#include "model/replication/ReplicationKit.h"

namespace {

using namespace replkit;

Server server(std::string const& h) {
  Server s(host(h));
  s.minpollIs(6);
  return s;
}

// An agent on a Config that writes into an output with no demultiplexer
// (so it starts without a record), whose bytes the test decodes.
inline Kiv::NboAttrLog::MsgHeader filler() {
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {99, 0};
  h.attrId = 999;
  return h;
}

struct Rig {
  Ptr<Config> config = Config::ConfigIs("c");
  Ptr<Out> out;
  Ptr<Agent> agent;
  Ptr<In> reader = Kiv::makePtr<In>();

  explicit Rig(Kiv_BitSet b = kWriteNow, std::size_t limit = 0) : out(Kiv::makePtr<Out>(limit)) {
    agent = Kiv::ptrCast<Agent>(config->kivNboAttrLogSaIs(b, 0, out, nullptr));
  }
  std::vector<Message> messages() { return decode(drain(*out), reader); }
  // Leaves the output with less room than hasSufficientBuffer asks for.
  void fill() {
    out->nextHeaderIs(filler());
    std::string filler(out->freeBytes() - 40, 'x');
    out->appendBytes(filler.data(), filler.size());
    out->messageEnd();
    ASSERT_FALSE(out->hasSufficientBuffer());
  }
  Agent::FlowOut* record() const { return agent->flowOut(); }
  std::uint32_t dirty() const { return record() ? record()->kivDirtyBitSet0().value() : 0; }
};

// Attaching, finding, detaching

TEST(ConfigAgentAttach, AttachingTwiceGivesTheSameAgentAndChangesOnlyTheMaskedBits) {
  Rig r(kWriteNow);
  r.agent->flagIs(StreamAdapter::kHandlersOffBit, true);  // a state bit, outside the mask
  Kiv_BitSet again = bits({StreamAdapter::kOutboundBit, StreamAdapter::kSuppressBit, StreamAdapter::kIsActiveBit});
  auto second = r.config->kivNboAttrLogSaIs(again, 0, r.out, nullptr);
  EXPECT_EQ(second.get(), r.agent.get());
  EXPECT_TRUE(r.agent->flag(StreamAdapter::kSuppressBit));
  EXPECT_FALSE(r.agent->flag(StreamAdapter::kWriteNowBit));
  EXPECT_TRUE(r.agent->flag(StreamAdapter::kHandlersOffBit));  // kept
  EXPECT_FALSE(r.agent->flag(StreamAdapter::kIsActiveBit));    // not taken from the new bits
  EXPECT_EQ(r.config->kivNotifieeList().count(), 1u);
}

TEST(ConfigAgentAttach, NullOutputIsRefused) {
  auto c = Config::ConfigIs("c");
  try {
    c->kivNboAttrLogSaIs(kWriteNow, 0, nullptr, nullptr);
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
}

// An agent of another kind, observing through a plain adapter.
class OtherAgent : public Kiv::Entity::KivNboAttrLogSa {
 public:
  class Adapter : public Config::NotifieeConst {
   public:
    explicit Adapter(OtherAgent* a) : agent(a) {}
    Kiv::PtrInterface const* kivReactor() const override { return agent; }
    OtherAgent* agent;
  };
  OtherAgent(Ptr<Config> const& c, Ptr<Out> const& out) : KivNboAttrLogSa(kWriteNow, 0, out, nullptr) {
    adapter = Kiv::makePtr<Adapter>(this);
    adapter->notifierIs(c);
    adapter->isRegisteredNotifieeIs(true);
  }
  ~OtherAgent() override { adapter->isRegisteredNotifieeIs(false); }
  Ptr<Adapter> adapter;
};

TEST(ConfigAgentAttach, AnAgentOfAnotherKindIsDetachedFirst) {
  auto c = Config::ConfigIs("c");
  Link link;
  auto other = Kiv::makePtr<OtherAgent>(c, link.srcOut);
  link.srcDemux->reactorIs(other);
  ASSERT_EQ(c->kivNboAttrLogSa(Ptr<Out const>(link.srcOut)).get(), other.get());
  auto mine = c->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
  EXPECT_NE(dynamic_cast<Agent*>(mine.get()), nullptr);
  EXPECT_EQ(link.srcDemux->reactor(other->entityId()), nullptr);  // removed from the demultiplexer
  EXPECT_EQ(link.srcDemux->reactor(mine->entityId()), mine.get());
  EXPECT_EQ(link.srcDemux->reactors(), 1u);
}

TEST(ConfigAgentAttach, FindingGoesOnPastAnAgentWhoseOutputHasNoDemultiplexer) {
  auto c = Config::ConfigIs("c");
  auto lone = Kiv::makePtr<Out>();  // no paired input, so no demultiplexer
  auto first = c->kivNboAttrLogSaIs(kWriteNow, 0, lone, nullptr);
  Link link;
  auto second = c->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
  // The newer agent is at the head of the list; the walk meets the other one
  // too and still finds each for its own output.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(c->kivNboAttrLogSa(Ptr<Out const>(lone)).get(), first.get());
  EXPECT_EQ(c->kivNboAttrLogSa(Ptr<Out const>(link.srcOut)).get(), second.get());
  // Attaching again for the second output finds it rather than making a third.
  EXPECT_EQ(c->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr).get(), second.get());
  EXPECT_EQ(c->kivNotifieeList().count(), 2u);
}

TEST(ConfigAgentAttach, DetachingRemovesTheAgentAndItsDestructionUnhooksTheAdapter) {
  auto c = Config::ConfigIs("c");
  Link link;
  auto sa = c->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
  Agent::KivNboAttrLogSaAdapter_* adapter = Kiv::ptrCast<Agent>(sa)->adapter();
  EXPECT_EQ(c->kivNboAttrLogSaDel(Ptr<Out const>(link.srcOut)).get(), sa.get());
  EXPECT_EQ(link.srcDemux->reactors(), 0u);
  Ptr<Agent::KivNboAttrLogSaAdapter_> holdAdapter(adapter);
  drain(*link.srcOut);
  sa = nullptr;
  EXPECT_EQ(c->kivNotifieeList().count(), 0u);
  EXPECT_EQ(holdAdapter->kivReactorAdapter().get(), nullptr);
  c->doAuthenticationIs(true);
  EXPECT_EQ(link.srcOut->size(), 0u);
}

TEST(ConfigAgentAttach, ZombieTwiceIsZombieOnceAndWakingResumesNotifications) {
  Rig r;
  r.agent->kivDoZombieReactors(true);
  r.agent->kivDoZombieReactors(true);
  EXPECT_TRUE(r.agent->kivMarkedForDeletion());
  EXPECT_TRUE(r.agent->adapter()->kivMarkedForDeletion());
  EXPECT_EQ(r.config->kivNotifieeList().count(), 0u);
  r.config->doAuthenticationIs(true);
  EXPECT_TRUE(r.messages().empty());
  r.agent->kivDoZombieReactors(false);
  EXPECT_FALSE(r.agent->kivMarkedForDeletion());
  EXPECT_EQ(r.config->kivNotifieeList().count(), 1u);
  r.config->doAuthenticationIs(false);
  EXPECT_EQ(r.messages().size(), 1u);
}

TEST(ConfigAgentAttach, AWeakAgentLeavesItsDemultiplexerWhenItsConfigIsDestroyed) {
  Link link;
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
  {
    auto c = Config::ConfigIs("c");
    sa = c->kivNboAttrLogSaIs(bits({StreamAdapter::kOutboundBit, StreamAdapter::kWeakBit}), 0, link.srcOut, nullptr);
    EXPECT_EQ(c->references(), 1u);  // the weak agent holds no count
  }
  EXPECT_EQ(sa->kivNotifierEntity(), nullptr);
  EXPECT_EQ(link.srcDemux->reactors(), 0u);
  EXPECT_EQ(sa->flowOut().get(), nullptr);
  // A pass or a message from the peer finds nothing to reach.
  EXPECT_EQ(sa->handleAttrFlowOut(0), 0);
  sa->handleAttrDeserialization(Config::kDoAuthentication, {}, 3, nullptr);
}

// The single-change procedure

struct GateCase {
  char const* name;
  std::vector<unsigned> on;  // flag bits besides 26
  bool outbound;             // bit 26
  bool room;
  bool consent;
  bool peerChange;           // handlingFlowInFor(261)
  bool record;               // a record exists beforehand
  // Expected:
  bool written;
  bool dirty;
  bool activeAfter;          // bit 4 after the call
  bool throws;
};

TEST(ConfigAgentSingleChange, EveryFlagItReads) {
  using SA = StreamAdapter;
  GateCase const cases[] = {
      {"handlers off", {SA::kHandlersOffBit, SA::kIsActiveBit}, true, true, false, false, false, false, false, true, false},
      {"the peer's own change", {}, true, true, false, true, false, false, false, false, false},
      {"is-active", {SA::kIsActiveBit}, true, true, false, false, false, false, false, false, false},
      {"suppressed 5", {SA::kSuppressBit, SA::kIsActiveBit}, true, true, false, false, false, false, false, false, false},
      {"suppressed 8", {SA::kSuppress2Bit}, true, true, false, false, false, false, false, false, false},
      {"not enabled", {SA::kIsActiveBit}, false, true, false, false, false, false, false, false, false},
      {"read-only", {SA::kNeedsConsentBit}, true, true, false, false, false, false, false, false, true},
      {"read-only with consent", {SA::kNeedsConsentBit}, true, true, true, false, false, true, false, false, false},
      {"20: room", {SA::kWriteNowBit}, true, true, false, false, false, true, false, false, false},
      {"20: no room", {SA::kWriteNowBit}, true, false, false, false, false, false, true, false, false},
      {"20: no room in a pass", {SA::kWriteNowBit, SA::kScheduledPassBit}, true, false, false, false, true, true, false, false, false},
      {"no 20: room", {}, true, true, false, false, false, true, false, false, false},
      {"no 20: room, record", {}, true, true, false, false, true, true, false, false, false},
      {"no 20: no room", {}, true, false, false, false, false, false, true, false, false},
      {"no 20: no room in a pass", {SA::kScheduledPassBit}, true, false, false, false, true, true, false, false, false},
  };
  for (GateCase const& k : cases) {
    SCOPED_TRACE(k.name);
    Kiv_BitSet b;
    for (unsigned bit : k.on) b.bitIs(bit, true);
    b.bitIs(SA::kOutboundBit, k.outbound);
    Rig r(kScheduled, 512);
    r.agent->kiv_bitSetIs(b);
    r.agent->writableIs(k.consent);
    if (k.peerChange) r.agent->handlingFlowInForIs(Config::kDoAuthentication);
    if (k.record) {
      r.agent->flowOutFor(Config::kDoAuthentication);
      r.record()->kivIsDoAuthenticationDirtyIs(true);
    }
    r.messages();
    if (!k.room) r.fill();
    bool threw = false;
    try {
      r.agent->onDoAuthentication();
    } catch (Kiv::RangeException const& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "attribute doAuthentication is read-only on this stream");
    }
    EXPECT_EQ(threw, k.throws);
    std::size_t written = 0;
    for (Message const& m : r.messages()) written += m.header.attrId == Config::kDoAuthentication;
    EXPECT_EQ(written, k.written ? 1u : 0u);
    // A written scalar's dirty bit is cleared; a deferred one is set.
    EXPECT_EQ((r.dirty() & 0x10u) != 0, k.dirty);
    EXPECT_EQ(r.agent->flag(SA::kIsActiveBit), k.activeAfter);
  }
}

// Every combination of the eight flag bits the procedure reads, with and
// without consent, room, a change of the peer's and a record, against the
// procedure as it is stated: handlers off (13) or the peer's own change
// (without 4) return at once; otherwise is-active ends clear, nothing goes
// out while 4, 5 or 8 is set or 26 clear, no consent for 2 raises, and then
// the change is written when a pass runs (22) or there is room, and marked
// dirty otherwise.
TEST(ConfigAgentSingleChange, EveryCombinationOfItsFlags) {
  using SA = StreamAdapter;
  unsigned const flags[] = {SA::kNeedsConsentBit, SA::kIsActiveBit, SA::kSuppressBit, SA::kSuppress2Bit,
                            SA::kHandlersOffBit, SA::kWriteNowBit, SA::kScheduledPassBit, SA::kOutboundBit};
  for (unsigned combo = 0; combo < (1u << 12); ++combo) {
    Kiv_BitSet b;
    for (unsigned i = 0; i < 8; ++i) b.bitIs(flags[i], combo >> i & 1u);
    bool consent = combo >> 8 & 1u, room = combo >> 9 & 1u, peer = combo >> 10 & 1u, record = combo >> 11 & 1u;
    auto on = [&](unsigned bit) { return b.bit(bit); };
    bool returns = on(SA::kHandlersOffBit) || (!on(SA::kIsActiveBit) && peer);
    bool silent = returns || on(SA::kIsActiveBit) || on(SA::kSuppressBit) || on(SA::kSuppress2Bit) ||
                  !on(SA::kOutboundBit);
    bool throws = !silent && on(SA::kNeedsConsentBit) && !consent;
    bool written = !silent && !throws && (on(SA::kScheduledPassBit) || room);
    bool dirty = !silent && !throws && !written;
    bool activeAfter = returns && on(SA::kIsActiveBit);

    Rig r(kScheduled, 512);
    r.agent->kiv_bitSetIs(b);
    r.agent->writableIs(consent);
    if (peer) r.agent->handlingFlowInForIs(Config::kDoAuthentication);
    if (record) r.agent->flowOutFor(Config::kDoAuthentication);
    r.messages();
    if (!room) r.fill();
    bool threw = false;
    try {
      r.agent->onDoAuthentication();
    } catch (Kiv::RangeException const&) {
      threw = true;
    }
    std::size_t sent = 0;
    for (Message const& m : r.messages()) sent += m.header.attrId == Config::kDoAuthentication;
    SCOPED_TRACE(::testing::Message() << "flags " << std::hex << b.value() << " consent " << consent << " room "
                                      << room << " peer " << peer << " record " << record);
    ASSERT_EQ(threw, throws);
    ASSERT_EQ(sent, written ? 1u : 0u);
    ASSERT_EQ((r.dirty() & 0x10u) != 0, dirty);
    ASSERT_EQ(r.agent->flag(SA::kIsActiveBit), activeAfter);
  }
}

TEST(ConfigAgentSingleChange, ADeferredChangeMakesARecordWithOnlyThatAttributeDirty) {
  Rig r(kWriteNow, 512);
  r.fill();
  r.config->serverModeEnabledDefaultIs(true);
  ASSERT_NE(r.record(), nullptr);
  EXPECT_EQ(r.dirty(), 0x40u);
  EXPECT_EQ(r.record()->attrId(), Config::kServerModeEnabledDefault);
  // A second change finds the record and adds its bit to it.
  r.config->server(host("a"));
  r.config->serverIs(server("a"));
  EXPECT_EQ(r.dirty(), 0x42u);
  EXPECT_EQ(r.record()->attrId(), Config::kServerModeEnabledDefault);
}

// Records and passes

TEST(ConfigAgentFlowOut, ANewRecordMarksEveryAttributeFromItsStartId) {
  struct {
    AttributeId aid;
    std::uint32_t dirty;
  } const cases[] = {{0, 0x1FF}, {5, 0x1FF}, {6, 0x1FF}, {7, 0x1FE}, {258, 0x1FE}, {259, 0x1FC}, {260, 0x1F8},
                     {262, 0x1E0}, {265, 0x100}, {266, 0}, {0x7FFFFFFF, 0}, {-1, 0}};
  Rig r;
  for (auto const& k : cases) {
    auto fo = Kiv::ptrCast<Agent::FlowOut>(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, k.aid));
    EXPECT_EQ(fo->kivDirtyBitSet0().value(), k.dirty) << k.aid;
  }
}

TEST(ConfigAgentFlowOut, APassReturnsWhereTheNextOneResumes) {
  // Without a record: 0, and nothing written.
  {
    Rig r;
    EXPECT_EQ(r.agent->handleAttrFlowOut(0), 0);
    EXPECT_TRUE(r.messages().empty());
  }
  struct {
    char const* name;
    AttributeId from;
    std::size_t limit;  // 0: none
    AttributeId result;
  } const cases[] = {
      {"all of it", 0, 0, 0},
      {"an id outside the steps", 7, 0, 0},
      {"a negative id runs from the start", -5, 0, 0},
      {"from 262", 262, 0, 0},
      {"out of room after doAuthentication", 261, 100, 262},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r(kWriteNow, k.limit);
    r.agent->kivFlowOutIs(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, 0));
    r.config->doAuthenticationIs(false);
    EXPECT_EQ(r.agent->handleAttrFlowOut(k.from), k.result);
  }
}

TEST(ConfigAgentFlowOut, PendingAbortsGoOutFirstAsMarkersOne) {
  Rig r;
  r.agent->kivFlowOutIs(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, 0x7FFFFFFF));
  r.record()->pendingAbortIs(264);
  r.record()->pendingAbortIs(258);
  EXPECT_EQ(r.agent->handleAttrFlowOut(7), 0);
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 2u);
  // The table's order: by the bit-reversed id.
  EXPECT_EQ(msgs[0].header.attrId, 264);
  EXPECT_EQ(msgs[1].header.attrId, 258);
  EXPECT_EQ(msgs[0].payload, marker(1));
  EXPECT_EQ(r.record()->pendingAborts().members(), 0u);
}

// Messages, field by field

TEST(ConfigAgentMessages, EachAttributeAddAndDelete) {
  Server s(host("10.0.0.1"));
  s.preferIs(true);
  s.minpollIs(6);
  s.keyIdIs(1);
  SymmetricKey key(7, Ntp::KeyType::sha1, "secret");
  VrfAndIntf intf(Ip::VrfName("mgmt"), Lumbo::IntfId(String8("Ethernet1")));
  struct Case {
    char const* name;
    std::function<void(Config&)> change;
    AttributeId aid;
    std::string payload;
  };
  std::string const tok1("\x01", 1), tok3("\x03", 1);
  std::vector<Case> const cases = {
      {"server added", [&](Config& c) { c.serverIs(s); }, 258, body([&](auto const& o) { o << s; })},
      {"server deleted", [&](Config& c) { c.serverDel(s.vrfAndHost()); }, -258,
       tok1 + str("default") + str("10.0.0.1") + tok3},
      {"key added", [&](Config& c) { c.symmetricKeyIs(key); }, 259,
       tok1 + std::string("\x00\x07", 2) + u32(1) + str("secret") + tok3},
      {"key deleted", [&](Config& c) { c.symmetricKeyDel(7); }, -259, tok1 + std::string("\x00\x07", 2) + tok3},
      {"trustedKeys", [&](Config& c) { c.trustedKeysIs("1,2"); }, 260, tok1 + u32(3) + u32(0) + u32(3) + "1,2" + tok3},
      {"doAuthentication", [&](Config& c) { c.doAuthenticationIs(true); }, 261, tok1 + "\x01" + tok3},
      {"defaultSourceIntf", [&](Config& c) { c.defaultSourceIntfIs(intf); }, 262,
       tok1 + str("mgmt") + str("Ethernet1") + tok3},
      {"serverModeEnabledDefault", [&](Config& c) { c.serverModeEnabledDefaultIs(true); }, 263, tok1 + "\x01" + tok3},
      {"disabled interface added", [&](Config& c) { c.serverModeDisabledIntfIs("Ethernet2", false); }, 264,
       tok1 + str("Ethernet2") + std::string("\x00", 1) + tok3},
      {"disabled interface deleted", [&](Config& c) { c.serverModeDisabledIntfDel("Ethernet2"); }, -264,
       tok1 + str("Ethernet2") + tok3},
      {"enabled interface added", [&](Config& c) { c.serverModeEnabledIntfIs("Ethernet3", true); }, 265,
       tok1 + str("Ethernet3") + "\x01" + tok3},
      {"enabled interface deleted", [&](Config& c) { c.serverModeEnabledIntfDel("Ethernet3"); }, -265,
       tok1 + str("Ethernet3") + tok3},
      {"isNondestructing", [&](Config& c) { c.isNondestructingIs(true); }, 6, tok1 + "\x01" + tok3},
  };
  Rig r(kWriteNow, 0x10000);
  r.agent->entityIdIs({5, 9});
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    k.change(*r.config);
    auto msgs = r.messages();
    ASSERT_EQ(msgs.size(), 1u);
    Kiv::NboAttrLog::MsgHeader want;
    want.entityId = {5, 9};
    want.attrId = k.aid;
    EXPECT_EQ(msgs[0].header, want);
    EXPECT_EQ(msgs[0].payload, k.payload);
  }
  r.config->isNondestructingIs(false);
}

TEST(ConfigAgentMessages, TheOrphanAnnouncementAndItsSections) {
  Rig r;
  r.agent->entityIdIs({11, 0});
  r.agent->doSerializeOrphan();
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.entityId, (Kiv::EntityId{1, 0}));
  EXPECT_EQ(msgs[0].header.attrId, 136);
  EXPECT_EQ(msgs[0].payload,
            std::string("\x01\x41", 2) + str("Ntp::Config") + "\x43" + str("c") + "\x44" + u32(11) + u32(0) + "\x03");
}

TEST(ConfigAgentMessages, ReplayingANotificationCallsTheHandlerOfItsId) {
  Rig r(kWriteNow, 0x10000);
  r.config->serverIs(server("a"));
  r.config->serverModeEnabledIntfIs("E1", true);
  r.messages();
  VrfAndHost k = host("a");
  String8 n("E1");
  std::uint16_t id = 4;
  struct {
    AttributeId aid;
    void* data;
    std::size_t messages;
  } const cases[] = {{258, &k, 1}, {-258, &k, 1}, {-259, &id, 1}, {262, nullptr, 1}, {265, &n, 1}, {7, &k, 0},
                     {260, nullptr, 1}};
  for (auto const& c : cases) {
    r.agent->doNotification(c.aid, c.data);
    EXPECT_EQ(r.messages().size(), c.messages) << c.aid;
  }
}

// Whole collections

// Five servers whose messages are 156 bytes each, a record in which server
// is dirty, and an output whose limit each test sets.
struct WalkRig : Rig {
  std::size_t member = 0;  // bytes of one member's message
  static constexpr std::size_t kMarker = 4 + 22 + 6;

  WalkRig() : Rig(kWriteNow, 0) {
    for (char ch : std::string("abcde")) {
      Server s = server(std::string(1, ch));
      s.sourceIntfIs(String8(std::string(100, 'i')));
      config->serverIs(s);
    }
    messages();
    std::size_t before = out->size();
    agent->kivHandleServerSerializeSing(host("a"), config->server(host("a")), false);
    member = out->size() - before;
    messages();
    agent->kivFlowOutIs(agent->flowOutIs(out, Kiv::ConnectDesc(), false, 0x7FFFFFFF));
    record()->kivIsServerDirtyIs(true);
    record()->attrIdIs(Config::kServer);
  }
  // Each message as "marker<type>" or the member's host.
  static std::vector<std::string> keysOf(std::vector<Message> const& msgs) {
    std::vector<std::string> keys;
    for (Message const& m : msgs)
      keys.push_back(m.payload[0] == 2 ? "marker" + std::to_string(int(m.payload[1])) : std::string(1, m.payload[16]));
    return keys;
  }
  std::vector<std::string> order() {
    std::vector<std::string> keys;
    for (auto it = config->serverIteratorConst(); !it.done(); ++it) keys.push_back(it.key().ipOrHost().str());
    return keys;
  }
};

TEST(ConfigAgentWalk, AWalkThatRunsOutOfRoomResumesFromItsBookmarkWithoutASecondStart) {
  WalkRig r;
  ASSERT_EQ(r.member, 156u);
  auto keys = r.order();
  // After the marker and three members less than a quarter of the limit is
  // free: continueFlowOut turns false and the walk stops before member 4.
  r.out->limitIs(WalkRig::kMarker + 3 * r.member + 20);
  EXPECT_FALSE(r.agent->kivHandleServerSerializeColl());
  EXPECT_FALSE(r.record()->stopped());
  ASSERT_TRUE(Kiv::kivFlowOutHasBookmark(r.record(), Config::kServer));
  EXPECT_EQ(*static_cast<VrfAndHost const*>(r.record()->bookmark()->key), host(keys[3]));
  auto first = WalkRig::keysOf(r.messages());
  r.out->limitIs(0);
  EXPECT_TRUE(r.agent->kivHandleServerSerializeColl());
  auto second = WalkRig::keysOf(r.messages());
  EXPECT_EQ(first, (std::vector<std::string>{"marker0", keys[0], keys[1], keys[2]}));
  EXPECT_EQ(second, (std::vector<std::string>{keys[3], keys[4], "marker2"}));
}

TEST(ConfigAgentWalk, AWriteThatDidNotCompleteResumesAtTheSameMember) {
  WalkRig r;
  auto keys = r.order();
  // Room for the marker and two members, and then 130 bytes: more than a
  // quarter of the limit (continueFlowOut stays true) but less than a
  // member, so the third is dropped and the stop bit set.
  r.out->limitIs(WalkRig::kMarker + 2 * r.member + 130);
  EXPECT_FALSE(r.agent->kivHandleServerSerializeColl());
  EXPECT_TRUE(r.record()->stopped());
  EXPECT_EQ(*static_cast<VrfAndHost const*>(r.record()->bookmark()->key), host(keys[2]));
  EXPECT_EQ(WalkRig::keysOf(r.messages()), (std::vector<std::string>{"marker0", keys[0], keys[1]}));
  r.out->limitIs(0);
  r.record()->stoppedIs(false);
  EXPECT_TRUE(r.agent->kivHandleServerSerializeColl());
  EXPECT_EQ(WalkRig::keysOf(r.messages()), (std::vector<std::string>{keys[2], keys[3], keys[4], "marker2"}));
}

TEST(ConfigAgentWalk, AnEmptyCollectionSendsItsTwoMarkers) {
  Rig r;
  r.agent->kivFlowOutIs(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, 0x7FFFFFFF));
  r.record()->attrIdIs(Config::kSymmetricKey);
  EXPECT_TRUE(r.agent->kivHandleSymmetricKeySerializeColl());
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].payload, marker(0));
  EXPECT_EQ(msgs[1].payload, marker(2));
}

TEST(ConfigAgentWalk, ABookmarkIsReadOnlyByItsOwnCollection) {
  Rig r;
  r.config->serverModeEnabledIntfIs("E1", true);
  r.messages();
  r.agent->kivFlowOutIs(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, 0x7FFFFFFF));
  Kiv::kivFlowOutBookmarkEnq(r.record(), Config::kServer, host("zzz"));
  r.record()->attrIdIs(Config::kServerModeEnabledIntf);
  // The walk of 265 does not take 258's key for a string: it starts a full
  // transfer of its own.
  EXPECT_TRUE(r.agent->kivHandleServerModeEnabledIntfSerializeColl());
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].payload, marker(0));
  EXPECT_TRUE(Kiv::kivFlowOutHasBookmark(r.record(), Config::kServer));
  EXPECT_EQ(Kiv::kivFlowOutBookmarkDeq<VrfAndHost>(r.record(), Config::kServer), host("zzz"));
}

// trustedKeys in pieces

std::string bigText() {
  std::string t(300 * 1024, '\0');
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i * 7) % 26);
  return t;
}

// Counts the changes of trustedKeys.
class TrustedKeysCount : public Config::NotifieeConst {
 public:
  int changes = 0;
  void onTrustedKeys() override { ++changes; }
};

TEST(ConfigAgentPieces, ALongTextGoesOutInPiecesThroughASmallOutput) {
  for (Kiv_BitSet b : {kWriteNow, kScheduled}) {
    SCOPED_TRACE(b.value());
    auto source = Config::ConfigIs("c");
    Link link(4096);
    source->kivNboAttrLogSaIs(b, 0, link.srcOut, nullptr);
    link.settle();
    auto mirror = Kiv::ptrCast<Config>(link.mirDemux->dir()->entry("Ntp::Config", "c")->entity);
    auto count = Kiv::makePtr<TrustedKeysCount>();
    count->notifierIs(mirror);
    count->isRegisteredNotifieeIs(true);
    source->trustedKeysIs(bigText());
    // Drained in steps that cut messages anywhere.
    for (int i = 0; i < 2000 && (link.srcDemux->runFlowOut() || !link.srcOut->pending().empty()); ++i)
      link.pump(1000 + (i * 613) % 3000);
    EXPECT_EQ(mirror->trustedKeys(), source->trustedKeys());
    // Received into one block of the announced total, never moved to a
    // larger one.
    EXPECT_EQ(mirror->trustedKeys().capacity(), source->trustedKeys().length());
    EXPECT_EQ(count->changes, 1);
    EXPECT_GE(link.srcOut->messagesWritten(), 300u * 1024 / 4096);
    EXPECT_EQ(link.mirDemux->badMessages(), 0u);
    count->isRegisteredNotifieeIs(false);
  }
}

// An output without a limit (0) takes the whole text in the passes that
// follow the change, however long it stays undrained: no piece waits for
// room that such an output always has.
TEST(ConfigAgentPieces, AnOutputWithoutALimitTakesTheWholeTextUndrained) {
  for (Kiv_BitSet b : {kWriteNow, kScheduled}) {
    SCOPED_TRACE(b.value());
    auto source = Config::ConfigIs("c");
    Link link;
    source->kivNboAttrLogSaIs(b, 0, link.srcOut, nullptr);
    link.settle();
    auto mirror = Kiv::ptrCast<Config>(link.mirDemux->dir()->entry("Ntp::Config", "c")->entity);
    source->trustedKeysIs(bigText());
    for (int i = 0; i < 10; ++i) link.srcDemux->runFlowOut();
    EXPECT_FALSE(link.srcDemux->runFlowOut());
    link.pump();
    EXPECT_EQ(mirror->trustedKeys(), source->trustedKeys());
    EXPECT_EQ(link.mirDemux->badMessages(), 0u);
  }
}

TEST(ConfigAgentPieces, AnEmptyTextIsStillOneMessage) {
  Rig r(kWriteNow, 0x10000);
  r.config->trustedKeysIs("x");
  r.messages();
  r.config->trustedKeysIs("");
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].payload, std::string("\x01", 1) + u32(0) + u32(0) + u32(0) + "\x03");
}

TEST(ConfigAgentPieces, APieceThatTakesNoByteParksInsteadOfLooping) {
  Rig r(kWriteNow, 0x10000);
  r.config->trustedKeysIs("short");
  r.messages();
  // Not one byte of the next piece fits after this filler.
  r.out->nextHeaderIs(filler());
  std::string bytes(r.out->freeBytes() - 4 - 22 - 13, 'x');
  r.out->appendBytes(bytes.data(), bytes.size());
  r.agent->flowOutFor(Config::kTrustedKeys);
  r.config->trustedKeysIs(bigText());
  ASSERT_NE(r.record()->valueIter(), nullptr);
  EXPECT_EQ(r.record()->valueIter()->position(), 0u);
  EXPECT_TRUE(r.record()->stopped());
}

// The mended faults, each shown by a mirror that applies the stream.

struct Mirrored {
  Ptr<Config> source = Config::ConfigIs("c");
  Link link;
  Ptr<Config> mirror;
  explicit Mirrored(Kiv_BitSet b, std::size_t limit) : link(limit) {
    source->kivNboAttrLogSaIs(b, 0, link.srcOut, nullptr);
  }
  Agent& agent() { return *Kiv::ptrCast<Agent>(source->kivNboAttrLogSa(Ptr<Out const>(link.srcOut))); }
  void settle() {
    link.settle();
    mirror = Kiv::ptrCast<Config>(link.mirDemux->dir()->entry("Ntp::Config", "c")->entity);
    EXPECT_EQ(textOf(*mirror), textOf(*source));
    EXPECT_EQ(link.mirDemux->badMessages(), 0u);
  }
};

TEST(ConfigAgentMended, AChangeFindingARecordKeepsItsDirtyBitsBookmarkAndParkedText) {
  Mirrored m(kWriteNow, 600);
  for (int i = 0; i < 30; ++i) m.source->serverIs(server("10.0.0." + std::to_string(i)));
  m.link.srcDemux->runFlowOut();
  Agent::FlowOut* fo = m.agent().flowOut();
  ASSERT_NE(fo, nullptr);
  ASSERT_TRUE(Kiv::kivFlowOutHasBookmark(fo, Config::kServer));
  std::uint32_t dirty = fo->kivDirtyBitSet0().value();
  m.source->doAuthenticationIs(true);  // no room: deferred into the same record
  EXPECT_EQ(m.agent().flowOut(), fo);
  EXPECT_EQ(fo->kivDirtyBitSet0().value(), dirty | 0x10u);
  EXPECT_TRUE(Kiv::kivFlowOutHasBookmark(fo, Config::kServer));
  m.settle();
}

TEST(ConfigAgentMended, ChangesBehindAPausedWalkReachThePeer) {
  for (Kiv_BitSet b : {kWriteNow, kScheduled}) {
    Mirrored m(b, 700);
    for (int i = 0; i < 30; ++i) m.source->serverIs(server("10.0.0." + std::to_string(i)));
    m.settle();
    // A new full transfer, paused part-way.
    m.agent().restartFlowOut();
    m.link.srcDemux->runFlowOut();
    Agent::FlowOut* fo = m.agent().flowOut();
    ASSERT_TRUE(fo && Kiv::kivFlowOutHasBookmark(fo, Config::kServer));
    VrfAndHost bookmark = *static_cast<VrfAndHost const*>(fo->bookmark()->key);
    // Every member before the bookmark is changed or deleted while there is
    // no room, so the changes are deferred.
    for (auto it = m.source->serverIteratorConst(); !it.done() && !(it.key() == bookmark);) {
      Server s = *it;
      ++it;
      if (s.vrfAndHost().ipOrHost().length() % 2)
        m.source->serverDel(s.vrfAndHost());
      else
        s.keyIdIs(99), m.source->serverIs(s);
    }
    m.settle();
  }
}

TEST(ConfigAgentMended, ATextChangedWhileAnOlderOneGoesOutInPiecesReachesThePeer) {
  for (Kiv_BitSet b : {kWriteNow, kScheduled}) {
    Mirrored m(b, 4096);
    m.settle();
    m.source->trustedKeysIs(bigText());
    for (int i = 0; i < 5; ++i) m.link.pump(3000);
    ASSERT_NE(m.agent().flowOut(), nullptr);
    ASSERT_NE(m.agent().flowOut()->valueIter(), nullptr);
    m.source->trustedKeysIs(bigText().substr(0, 200000) + "changed");
    m.settle();
    // And with bit 20 set, a parked position resumes where it stood: no
    // second text is joined to the first.
    m.source->trustedKeysIs(bigText() + "again");
    for (int i = 0; i < 5; ++i) m.link.pump(2500);
    m.settle();
  }
}

TEST(ConfigAgentMended, APassWithoutARecordReturnsZero) {
  Rig r;
  EXPECT_EQ(r.agent->handleAttrFlowOut(258), 0);
}

}  // namespace
