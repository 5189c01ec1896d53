// The Config agent's inbound side: every attribute id applied and answered,
// the transaction markers and the sweep, trustedKeys in pieces, the checks
// with their texts, bad messages beside good ones, orphan announcements,
// the sync-mode message, and a resynchronisation across a cut connection.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogFlow.h"
#include "model/replication/ReplicationKit.h"
#include "tests/model/entities/AllocationCounter.h"

namespace {

using namespace replkit;

// These two bytes open and close the body of a member or scalar message; a marker's payload starts
// with byte 2 instead. Zero bytes in payloads below are written as std::string("\x00", 1), because
// a plain literal would end at the zero and add nothing.
std::string const tok1("\x01", 1), tok3("\x03", 1);

// With the default keyId of 0, two calls for one host give equal servers, so sending the second is
// an unchanged member. A different keyId under the same host gives the same key with a changed
// value.
Server server(std::string const& h, std::uint16_t keyId = 0) {
  Server s(host(h));
  s.keyIdIs(keyId);
  return s;
}

// A source Config "c" replicated to a mirror, with a Replayer on the mirror;
// the test also writes messages of its own to the source's output.
struct Peer {
  Ptr<Config> source = Config::ConfigIs("c");
  Link link;
  Ptr<Config> mirror;
  Ptr<Replayer> seen = Kiv::makePtr<Replayer>();
  // Texts of the messages the mirror's demuxer refused, in order of arrival. Tests compare this
  // whole vector, so an unexpected refusal also fails them.
  std::vector<std::string> bad;

  // Both hooks go in before the source is attached, because the mirror is made while the link
  // settles and the Replayer has to be registered at that moment. The log is cleared last, so a
  // test sees notifications of its own changes and not those of the initial transfer.
  Peer() {
    link.mirDemux->entityMadeHookIs([this](Ptr<Kiv::Entity> const& e) {
      seen->notifierIs(e);
      seen->isRegisteredNotifieeIs(true);
    });
    link.mirDemux->badMessageHookIs([this](auto const&, String8 const& text) { bad.push_back(text.str()); });
    source->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
    link.settle();
    // The mirror is looked up by type and name in the mirror side's directory; the test never
    // creates it itself.
    mirror = Kiv::ptrCast<Config>(link.mirDemux->dir()->entry("Ntp::Config", "c")->entity);
    seen->log.clear();
  }
  ~Peer() { seen->isRegisteredNotifieeIs(false); }

  // The id under which this link carries the source Config. The tests also write it out as {3, 0},
  // so an extra entity announced ahead of the Config would break them.
  Kiv::EntityId id() const { return {3, 0}; }
  StreamAdapter* mirrorAgent() { return link.mirDemux->reactor(id()); }
  // One message of the test's own, for the mirrored entity.
  void send(AttributeId aid, std::string const& payload, Kiv::EntityId to = {3, 0}) {
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = to;
    h.attrId = aid;
    link.srcOut->nextHeaderIs(h);
    // The payload goes in with its explicit size, so zero bytes in it survive. The pump at the end
    // delivers the message, which lets callers check the mirror as soon as send returns.
    link.srcOut->appendBytes(payload.data(), payload.size());
    link.srcOut->messageEnd();
    link.pump();
  }
  void marker(AttributeId aid, unsigned type) { send(aid, replkit::marker(type)); }
};

// The cases run in order on one Peer and build on each other: "server deleted" removes what
// "server added" put in, and the key and interface cases pair up the same way. Reordering or
// dropping one changes what the next one finds.
TEST(ConfigApply, EveryAttributeIdIsAppliedThroughTheSettersWithoutEcho) {
  VrfAndIntf intf(Ip::VrfName("mgmt"), Lumbo::IntfId(String8("Ethernet1")));
  Server a = server("a", 4);
  SymmetricKey key(9, Ntp::KeyType::md5, "k");
  struct Case {
    char const* name;
    AttributeId aid;
    std::string payload;
    std::function<bool(Config const&)> applied;
    char const* told;
  };
  // A negative id deletes a member of the collection with the positive id, and its payload is the
  // key alone: key 9 is the two bytes 00 09. The trustedKeys payload is total 3, offset 0, piece
  // length 3, then "1,2", a whole text in one piece. An enabled interface sent with value 0 is
  // still a member, so the count is 1 while its lookup gives false.
  std::vector<Case> const cases = {
      {"isNondestructing", 6, tok1 + "\x01" + tok3, [](Config const& c) { return c.isNondestructing(); },
       "isNondestructing"},
      {"server added", 258, body([&](auto const& o) { o << a; }),
       [&](Config const& c) { return c.server(a.vrfAndHost()) == a; }, "server"},
      {"server deleted", -258, tok1 + str("default") + str("a") + tok3, [](Config const& c) { return c.servers() == 0; },
       "server"},
      {"key added", 259, body([&](auto const& o) { o << key; }), [](Config const& c) { return c.symmetricKeys() == 1; },
       "key 9"},
      {"key deleted", -259, tok1 + std::string("\x00\x09", 2) + tok3,
       [](Config const& c) { return c.symmetricKeys() == 0; }, "key 9"},
      {"a key that is not there", -259, tok1 + std::string("\x00\x08", 2) + tok3,
       [](Config const& c) { return c.symmetricKeys() == 0; }, nullptr},
      {"trustedKeys", 260, tok1 + u32(3) + u32(0) + u32(3) + "1,2" + tok3,
       [](Config const& c) { return c.trustedKeys() == "1,2"; }, "trustedKeys"},
      {"doAuthentication", 261, tok1 + "\x01" + tok3, [](Config const& c) { return c.doAuthentication(); },
       "doAuthentication"},
      {"defaultSourceIntf", 262, tok1 + str("mgmt") + str("Ethernet1") + tok3,
       [&](Config const& c) { return c.defaultSourceIntf() == intf; }, "defaultSourceIntf"},
      {"serverModeEnabledDefault", 263, tok1 + "\x01" + tok3,
       [](Config const& c) { return c.serverModeEnabledDefault(); }, "serverModeEnabledDefault"},
      {"disabled interface added", 264, tok1 + str("E2") + "\x01" + tok3,
       [](Config const& c) { return c.serverModeDisabledIntf("E2"); }, "disabled E2"},
      {"disabled interface deleted", -264, tok1 + str("E2") + tok3,
       [](Config const& c) { return c.serverModeDisabledIntfs() == 0; }, "disabled E2"},
      {"enabled interface added", 265, tok1 + str("E3") + std::string("\x00", 1) + tok3,
       [](Config const& c) { return c.serverModeEnabledIntfs() == 1 && !c.serverModeEnabledIntf("E3"); },
       "enabled E3"},
      {"enabled interface deleted", -265, tok1 + str("E3") + tok3,
       [](Config const& c) { return c.serverModeEnabledIntfs() == 0; }, "enabled E3"},
  };
  Peer p;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    p.seen->log.clear();
    p.send(k.aid, k.payload);
    EXPECT_EQ(p.bad, std::vector<std::string>());
    EXPECT_TRUE(k.applied(*p.mirror));
    std::vector<std::string> want;
    // A null told means that observers must hear nothing, as when deleting key 8, which is not in
    // the collection.
    if (k.told) want.push_back(k.told);
    // The Replayer logs a server together with its printed key, which is computed here because the
    // table holds just the bare word.
    if (k.told && std::string(k.told) == "server") want = {"server " + Ntp::valueToStrep(a.vrfAndHost()).str()};
    EXPECT_EQ(p.seen->log, want);
    EXPECT_EQ(p.link.echoed(), "");
    // The active bit marks an agent that is applying a message. Were it left set, the next message
    // would be refused as re-entry.
    EXPECT_FALSE(p.mirrorAgent()->flag(StreamAdapter::kIsActiveBit));
  }
  // The first case set this on the mirror; it is put back before the Peer is destroyed.
  p.mirror->isNondestructingIs(false);
}

// Marker 0 marks both members, and E2 then arrives with the value it already has. It still loses
// its mark, leaving one: arrival counts, not change, or else the end marker would sweep members
// the sender still has.
TEST(ConfigApply, AddedMembersAreUnmarked) {
  Peer p;
  p.mirror->serverModeDisabledIntfIs("E1", true);
  p.mirror->serverModeDisabledIntfIs("E2", true);
  auto agent = dynamic_cast<Agent*>(p.mirrorAgent());
  p.marker(264, 0);
  EXPECT_EQ(agent->kivMarkedMembers(), 2u);
  p.send(264, tok1 + str("E2") + "\x01" + tok3);
  EXPECT_EQ(agent->kivMarkedMembers(), 1u);
}

// Calls the agent's handler directly and reads its answer from the mirror's output. The answer
// describes what the mirror holds, not what was asked: adding an absent server is answered by a
// deletion, deleting a held one by its full value, and a scalar by its current value.
TEST(ConfigApply, ReflectModeAnswersWithTheCurrentState) {
  Peer p;
  p.source->serverIs(server("held"));
  p.link.settle();
  Agent* agent = dynamic_cast<Agent*>(p.mirrorAgent());
  ASSERT_NE(agent, nullptr);
  struct {
    AttributeId aid;
    std::string payload;
    AttributeId answer;
    std::string answerPayload;
  } const cases[] = {
      {258, body([&](auto const& o) { o << server("absent"); }), -258, tok1 + str("default") + str("absent") + tok3},
      {-258, tok1 + str("default") + str("held") + tok3, 258, body([&](auto const& o) { o << server("held"); })},
      {261, tok1 + "\x01" + tok3, 261, tok1 + std::string("\x00", 1) + tok3},
      {265, tok1 + str("E9") + "\x01" + tok3, -265, tok1 + str("E9") + tok3},
  };
  // One reader serves every case, since the mirror's output is a single stream that is drained a
  // bit at a time.
  auto reader = Kiv::makePtr<In>();
  for (auto const& k : cases) {
    auto in = Kiv::makePtr<In>();
    // A scratch output frames the message, so that the handler reads from a real input positioned
    // inside a real message.
    auto scratch = Kiv::makePtr<Out>();
    scratch->nextHeaderIs(Kiv::NboAttrLog::MsgHeader{{3, 0}, k.aid});
    scratch->appendBytes(k.payload.data(), k.payload.size());
    in->bytesIs(drain(*scratch));
    ASSERT_TRUE(in->nextMessage());
    // The begin token is consumed here because the handler is entered after it; the size passed on
    // is what remains of the message.
    EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactBegin);
    agent->handleAttrDeserialization(k.aid, {}, static_cast<unsigned>(in->remaining()), in);
    auto msgs = decode(drain(*p.link.mirOut), reader);
    ASSERT_EQ(msgs.size(), 1u) << k.aid;
    EXPECT_EQ(msgs[0].header.attrId, k.answer);
    EXPECT_EQ(msgs[0].payload, k.answerPayload);
  }
  EXPECT_EQ(p.mirror->servers(), 1u);  // reflecting changes nothing
}

// Marker 0 marks a, b and c, the arrival of a and c clears their marks, and marker 2 removes what
// is still marked, which is b. Until marker 2 the mirror keeps all three, so observers don't see
// members vanish and come back during a transfer.
TEST(ConfigApply, MarkerZeroThenSomeMembersThenMarkerTwoRemovesTheOthersOnce) {
  Peer p;
  for (char const* h : {"a", "b", "c"}) p.source->serverIs(server(h));
  p.link.settle();
  p.seen->log.clear();
  p.marker(258, 0);
  p.send(258, body([&](auto const& o) { o << server("a"); }));
  p.send(258, body([&](auto const& o) { o << server("c"); }));
  EXPECT_EQ(p.mirror->servers(), 3u);
  EXPECT_TRUE(p.seen->log.empty());  // unchanged members are not told
  p.marker(258, 2);
  EXPECT_EQ(p.mirror->servers(), 2u);
  EXPECT_EQ(p.mirror->server(host("b")), Server());
  EXPECT_EQ(p.seen->log, (std::vector<std::string>{"server " + Ntp::valueToStrep(host("b")).str()}));
  EXPECT_EQ(p.link.echoed(), "");
  // A stray end marker removes nothing.
  p.marker(258, 2);
  // The first marker 2 used up the marks, so a second one finds nothing to sweep.
  EXPECT_EQ(p.mirror->servers(), 2u);
}

// Marker 1 takes the marks away without removing members, so the marker 2 after it has nothing to
// do. This sets it apart from marker 0 followed directly by marker 2, which is how a sender says
// that a collection is empty.
TEST(ConfigApply, MarkerOneClearsTheMarksAndMarkerTwoAloneRemovesNothing) {
  Peer p;
  for (char const* n : {"E1", "E2"}) p.source->serverModeEnabledIntfIs(n, true);
  p.link.settle();
  p.marker(265, 0);
  p.marker(265, 1);
  EXPECT_EQ(dynamic_cast<Agent*>(p.mirrorAgent())->kivMarkedMembers(), 0u);
  p.marker(265, 2);
  EXPECT_EQ(p.mirror->serverModeEnabledIntfs(), 2u);
  // Marker 0 straight followed by marker 2 empties the collection.
  p.marker(265, 0);
  p.marker(265, 2);
  EXPECT_EQ(p.mirror->serverModeEnabledIntfs(), 0u);
  // Markers for a scalar go to the framework only.
  p.marker(261, 0);
  p.marker(261, 2);
  EXPECT_TRUE(p.bad.empty());
}

TEST(ConfigApply, AMemberRemovedByAnObserverDoesNotKeepTheNextOneFromTheSweep) {
  Peer p;
  for (char const* h : {"a", "b", "c", "d"}) p.source->serverIs(server(h));
  p.link.settle();
  // An observer removes each member that arrives during the transfer. The
  // mark of the arriving member is cleared by its key: the member that
  // follows it keeps its mark and is swept.
  struct Remover : Config::Notifiee {
    bool on = false;
    void onServer(VrfAndHost const& k) override {
      if (on) notifier()->serverDel(k);
    }
  };
  auto remover = Kiv::makePtr<Remover>();
  remover->notifierIs(p.mirror);
  remover->isRegisteredNotifieeIs(true);
  p.marker(258, 0);
  // Switched on after the start marker and off again before the end marker, so the observer
  // deletes just the arriving member. The removals made by the sweep must not call serverDel from
  // inside their own notification.
  remover->on = true;
  std::vector<std::string> order;
  // The order is read from the collection itself, because the test needs the member that iteration
  // reaches first, and that need not be "a".
  for (auto it = p.mirror->serverIteratorConst(); !it.done(); ++it) order.push_back(it.key().ipOrHost().str());
  // The key id of 1 makes this a changed server; an unchanged one would not be told and the
  // observer would not run. It is removed while it is being applied, and the other three keep
  // their marks. Clearing by position could unmark the following member instead, which would leave
  // one server after the sweep.
  p.send(258, body([&](auto const& o) { o << server(order[0], 1); }));
  remover->on = false;
  p.marker(258, 2);
  EXPECT_EQ(p.mirror->servers(), 0u);
  remover->isRegisteredNotifieeIs(false);
}

// The text has 17 bytes and is sent as 5, 5 and 7. The attribute keeps its old value until the
// last byte is in, then changes with a single notification.
TEST(ConfigApply, TrustedKeysInThreePiecesChangesOnce) {
  Peer p;
  p.mirror->trustedKeysIs("old");
  p.seen->log.clear();
  std::string text = "1,2,3,4,5,6,7,8,9";
  auto piece = [&](std::size_t offset, std::size_t n) {
    return tok1 + u32(static_cast<std::uint32_t>(text.size())) + u32(static_cast<std::uint32_t>(offset)) +
           u32(static_cast<std::uint32_t>(n)) + text.substr(offset, n) + tok3;
  };
  p.send(260, piece(0, 5));
  // Inbound state for the entity exists just while a text is incomplete. It is gone again after
  // the last piece, and after an end marker that drops the text.
  ASSERT_NE(p.link.mirDemux->flowIn(p.id()), nullptr);
  EXPECT_EQ(p.mirror->trustedKeys(), "old");
  // The first piece made room for the whole text, and counted all of it;
  // the pieces that follow fill that block in place.
  Kiv::StringPieces const* held = Kiv::kivFlowInIterator(p.link.mirDemux->flowIn(p.id()), 260, true);
  ASSERT_NE(held, nullptr);
  char const* block = held->text.charPtr();
  EXPECT_EQ(held->text.capacity(), text.size());
  // Held bytes count the announced total of 17, not the 5 that have arrived, so the second piece
  // does not raise the count.
  EXPECT_EQ(p.link.mirDemux->heldPieceBytes(), text.size());
  p.send(260, piece(5, 5));
  EXPECT_EQ(p.mirror->trustedKeys(), "old");
  EXPECT_EQ(held->text.charPtr(), block);
  EXPECT_EQ(p.link.mirDemux->heldPieceBytes(), text.size());
  p.send(260, piece(10, text.size() - 10));
  EXPECT_EQ(p.mirror->trustedKeys(), String8(text));
  // The block that collected the pieces becomes the attribute's own text, so the pointer is the
  // same and the capacity is exactly 17.
  EXPECT_EQ(p.mirror->trustedKeys().charPtr(), block);
  EXPECT_EQ(p.mirror->trustedKeys().capacity(), text.size());
  EXPECT_EQ(p.link.mirDemux->flowIn(p.id()), nullptr);
  EXPECT_EQ(p.link.mirDemux->heldPieceBytes(), 0u);
  EXPECT_EQ(p.seen->log, (std::vector<std::string>{"trustedKeys"}));
  // A new first piece starts a new text, whatever was received before.
  p.send(260, piece(0, 5));
  p.send(260, tok1 + u32(2) + u32(0) + u32(2) + "ab" + tok3);
  EXPECT_EQ(p.mirror->trustedKeys(), "ab");
  // An end marker while a text is half received drops it; the value stays.
  p.send(260, piece(0, 5));
  p.marker(260, 2);
  EXPECT_EQ(p.link.mirDemux->flowIn(p.id()), nullptr);
  p.send(260, piece(5, 5));
  EXPECT_EQ(p.mirror->trustedKeys(), "ab");
  // The one refusal is the piece at offset 5 that came after the end marker: with the half text
  // dropped, it continues nothing.
  EXPECT_EQ(p.bad.size(), 1u);
}

// A faulty piece is refused and changes nothing: the text received so far
// stays, and the right continuation completes it.
TEST(ConfigApply, AFaultyTrustedKeysPieceLeavesTheTextReceivedSoFar) {
  // Every case first sends bytes 0 to 4 of these 17, then the faulty piece, then the correct rest.
  // The two mismatch texts therefore say "5 of 17 bytes". The "too long" piece carries 12
  // remaining bytes plus 2, and 5 + 14 = 19 runs past 17.
  std::string const text = "1,2,3,4,5,6,7,8,9";
  auto piece = [](std::uint32_t total, std::uint32_t offset, std::string const& bytes) {
    return tok1 + u32(total) + u32(offset) + u32(static_cast<std::uint32_t>(bytes.size())) + bytes + tok3;
  };
  auto const n = static_cast<std::uint32_t>(text.size());
  struct {
    char const* name;
    std::string payload;
    std::string error;
  } const cases[] = {
      {"a wrong offset", piece(n, 6, "3,4,5"),
       "attribute-log string piece at offset 6 does not continue the string received so far (5 of 17 bytes)"},
      {"another total", piece(n + 1, 5, "3,4,5"),
       "attribute-log string piece at offset 5 does not continue the string received so far (5 of 17 bytes)"},
      {"too long", piece(n, 5, text.substr(5) + "xx"),
       "attribute-log string piece of 14 bytes at offset 5 runs past its total of 17 bytes"},
      {"a total over the limit", piece(64u << 20 | 1, 0, "x"),
       "attribute-log string of 67108865 bytes exceeds the piecewise limit of 67108864 bytes"},
      {"trailing bytes after a continuation", piece(n, 5, "3,4,5") + "x",
       "attribute-log message has 1 bytes after its body"},
      {"trailing bytes after a new first piece", piece(2, 0, "ab") + "x",
       "attribute-log message has 1 bytes after its body"},
      // Nothing is reserved for a first piece that does not prove sound.
      {"trailing bytes after a new first piece of a longer text", piece(1u << 20, 0, "ab") + "x",
       "attribute-log message has 1 bytes after its body"},
  };
  // Each case has its own Peer, because a case ends with the full text applied and the next one
  // needs "old" and an empty refusal list.
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Peer p;
    p.mirror->trustedKeysIs("old");
    p.send(260, piece(n, 0, text.substr(0, 5)));
    p.send(260, k.payload);
    EXPECT_EQ(p.bad, (std::vector<std::string>{k.error}));
    EXPECT_EQ(p.mirror->trustedKeys(), "old");
    // The count still stands at 17, also after a refused new first piece. Had that piece replaced
    // the held text before its trailing byte was noticed, the count would differ and the
    // continuation below would be refused.
    EXPECT_EQ(p.link.mirDemux->heldPieceBytes(), n);
    p.send(260, piece(n, 5, text.substr(5, 5)));
    p.send(260, piece(n, 10, text.substr(10)));
    EXPECT_EQ(p.bad.size(), 1u);
    EXPECT_EQ(p.mirror->trustedKeys(), String8(text));
    EXPECT_EQ(p.link.mirDemux->flowIn(p.id()), nullptr);
  }
}

// A mirror whose agent refuses the peer's writes refuses the markers too: a
// full transfer that brings nothing removes nothing.
TEST(ConfigApply, ARefusingMirrorKeepsItsMembersThroughMarkers) {
  // One member is put in each of the four collections, and each case drives the markers of one of
  // them. Honouring marker 0 and then marker 2 would empty that collection without a single write
  // having been allowed.
  struct {
    char const* name;
    AttributeId aid;
    std::function<std::size_t(Config const&)> members;
  } const cases[] = {
      {"server", 258, [](Config const& c) { return c.servers(); }},
      {"symmetricKey", 259, [](Config const& c) { return c.symmetricKeys(); }},
      {"serverModeDisabledIntf", 264, [](Config const& c) { return c.serverModeDisabledIntfs(); }},
      {"serverModeEnabledIntf", 265, [](Config const& c) { return c.serverModeEnabledIntfs(); }},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Peer p;
    p.source->serverIs(server("a"));
    p.source->symmetricKeyIs(SymmetricKey(1, Ntp::KeyType::md5, "k"));
    p.source->serverModeDisabledIntfIs("Ethernet1", true);
    p.source->serverModeEnabledIntfIs("Ethernet2", true);
    p.link.settle();
    ASSERT_EQ(k.members(*p.mirror), 1u);
    // With this bit set, the agent refuses the peer's writes unless they are permitted separately.
    p.mirrorAgent()->flagIs(StreamAdapter::kInboundConsentBit, true);
    p.marker(k.aid, 0);
    p.marker(k.aid, 2);
    // Marker 1 comes last to show that it is refused as well; the three markers give three
    // identical refusals.
    p.marker(k.aid, 1);
    EXPECT_EQ(k.members(*p.mirror), 1u);
    EXPECT_EQ(p.link.mirDemux->flowIn(p.id()), nullptr);
    EXPECT_EQ(p.bad, std::vector<std::string>(3, "write-update from readonly proxy: c"));
    // With consent for the attribute, the same markers empty it.
    p.mirrorAgent()->readOnlyRemoteOkIs(k.aid);
    p.marker(k.aid, 0);
    p.marker(k.aid, 2);
    EXPECT_EQ(k.members(*p.mirror), 0u);
  }
}

// Interface names in a peer's messages enter the process's table only when
// the change is applied: refused messages with distinct names add nothing.
TEST(ConfigApply, RefusedMessagesEnterNoInterfaceNames) {
  // The name table belongs to the process and may already hold names from other tests, so the
  // checks compare with counts taken here rather than with fixed numbers.
  Peer p;
  auto intf = [](std::string const& name) { return tok1 + str("mgmt") + str(name) + tok3; };
  std::size_t names = Lumbo::IntfId::tableNames();
  std::size_t bytes = Lumbo::IntfId::tableBytes();
  // The body is well formed and the extra "x" follows it, so the fault lies beyond an interface
  // name that reads correctly. Distinct names of over 20000 bytes make an early entry show in both
  // counts.
  for (int i = 0; i < 50; ++i) p.send(262, intf(std::string(20000, 'a') + std::to_string(i)) + "x");
  p.mirrorAgent()->flagIs(StreamAdapter::kInboundConsentBit, true);
  // These messages are sound, but the agent refuses the write. The 'b' prefix keeps their names
  // distinct from the first fifty.
  for (int i = 0; i < 50; ++i) p.send(262, intf(std::string(20000, 'b') + std::to_string(i)));
  EXPECT_EQ(p.bad.size(), 100u);
  EXPECT_EQ(Lumbo::IntfId::tableNames(), names);
  EXPECT_EQ(Lumbo::IntfId::tableBytes(), bytes);
  // An applied change enters its name.
  p.mirrorAgent()->flagIs(StreamAdapter::kInboundConsentBit, false);
  p.send(262, intf("Ethernet77"));
  EXPECT_EQ(p.mirror->defaultSourceIntf().intf().name(), "Ethernet77");
  EXPECT_EQ(Lumbo::IntfId::tableNames(), names + 1);
}

TEST(ConfigApply, ReEntryAndReadOnlyAreRefusedWithTheirTexts) {
  Peer p;
  StreamAdapter* agent = p.mirrorAgent();
  // Setting the bit by hand stands for a message that arrives while the agent is still applying
  // another. It is cleared by hand too, since a refused re-entry does not own the bit.
  agent->flagIs(StreamAdapter::kIsActiveBit, true);
  p.send(261, tok1 + "\x01" + tok3);
  agent->flagIs(StreamAdapter::kIsActiveBit, false);
  agent->flagIs(StreamAdapter::kInboundConsentBit, true);
  p.send(261, tok1 + "\x01" + tok3);
  EXPECT_FALSE(p.mirror->doAuthentication());
  EXPECT_EQ(p.bad, (std::vector<std::string>{"entity reactor is already active", "write-update from readonly proxy: c"}));
  EXPECT_FALSE(agent->flag(StreamAdapter::kIsActiveBit));
  // Consent is given for a single attribute id, while the agent as a whole stays read-only.
  agent->readOnlyRemoteOkIs(261);
  p.send(261, tok1 + "\x01" + tok3);
  EXPECT_TRUE(p.mirror->doAuthentication());
  // Consent for 261 is withdrawn and 263 never had it, so the write below gets through because of
  // writableIs(true).
  agent->readOnlyRemoteOkIs(0);
  agent->writableIs(true);
  p.send(263, tok1 + "\x01" + tok3);
  EXPECT_TRUE(p.mirror->serverModeEnabledDefault());
}

// Each fault is followed at once by a good message on the same stream. If a refused message were
// not skipped to its exact end, the good one would be read from the wrong byte.
TEST(ConfigApply, ABadMessageChangesNothingAndTheNextOnesStillApply) {
  Peer p;
  Server bad = server("v5");
  std::string badPayload = body([&](auto const& o) { o << bad; });
  // The offset adds up what comes first: 1 token byte, a 4-byte length and the 7 bytes of
  // "default", a 4-byte length and the 2 bytes of "v5", and 1 byte more, giving index 19. It has
  // to be recomputed if the host name changes length.
  badPayload[1 + 4 + 7 + 4 + 2 + 1] = 5;  // the version byte
  // The most negative id is a case of its own because it has no positive counterpart in an int, so
  // negating it to find the collection would overflow. In "cut inside a value" the length promises
  // 9 bytes and the message ends right there.
  struct {
    char const* name;
    AttributeId aid;
    std::string payload;
    Kiv::EntityId to;
    std::string error;
  } const cases[] = {
      {"a bad value", 258, badPayload, {3, 0}, "Version::value < Version::min or > Version::max not allowed"},
      {"no closing token", 261, tok1 + "\x01\x01", {3, 0}, "attribute-log message body does not end with token 3"},
      {"bytes after the body", 261, tok1 + "\x01" + tok3 + "x", {3, 0}, "attribute-log message has 1 bytes after its body"},
      {"cut inside a value", 262, tok1 + str("mgmt") + u32(9), {3, 0},
       "attribute-log message ends inside a string: 9 bytes needed, 0 left"},
      {"an unknown entity", 261, tok1 + "\x01" + tok3, {7, 0},
       "attribute-log message for entity id (7, 0), which is not known"},
      {"an unknown attribute", 266, tok1 + tok3, {3, 0},
       "attribute-log message for attribute 266, which the entity does not have"},
      {"a deleted scalar", -261, tok1 + tok3, {3, 0},
       "attribute-log message for attribute -261, which the entity does not have"},
      {"the most negative id", INT_MIN, tok1 + tok3, {3, 0},
       "attribute-log message for attribute -2147483648, which the entity does not have"},
      {"a bad token", 261, "\x07", {3, 0}, "attribute-log token byte 7 is not a transaction token"},
      {"a bad marker type", 258, std::string("\x02\x03", 2) + u32(0), {3, 0},
       "attribute-log transaction type 3 is not 0, 1 or 2"},
      {"a sync mode out of range", 135, tok1 + u32(7) + tok3, {3, 0}, "SyncMode 7 is not a sync mode (0 to 2)"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    p.bad.clear();
    std::string before = textOf(*p.mirror);
    p.send(k.aid, k.payload, k.to);
    EXPECT_EQ(textOf(*p.mirror), before);
    EXPECT_EQ(p.bad, (std::vector<std::string>{k.error}));
    // The stream is still in step: a good change right after applies.
    bool next = !p.mirror->doAuthentication();
    // The value flips in each round, so the good message is a real change whose effect can be
    // seen, not a repeat of what the mirror already has.
    p.send(261, tok1 + (next ? "\x01" : std::string("\x00", 1)) + tok3);
    EXPECT_EQ(p.mirror->doAuthentication(), next);
    EXPECT_FALSE(p.mirrorAgent()->flag(StreamAdapter::kIsActiveBit));
  }
  EXPECT_EQ(p.link.echoed(), "");
}

// Ntp::Server is a known type but a value, so knowing the name is not enough to make an entity of
// it. Both refusals must leave the directory as it was and id (9, 0) without an agent; the good
// announcement at the end then uses that same id.
TEST(ConfigApply, OrphanAnnouncementsOfUnknownOrNonEntityTypesMakeNothing) {
  Peer p;
  auto announce = [&](std::string const& type) {
    return tok1 + "\x41" + str(type) + "\x43" + str("x") + "\x44" + u32(9) + u32(0) + tok3;
  };
  p.send(136, announce("Ntp::Nope"), {1, 0});
  p.send(136, announce("Ntp::Server"), {1, 0});
  EXPECT_EQ(p.bad, (std::vector<std::string>{"orphan announcement names the unknown type 'Ntp::Nope'",
                                             "orphan announcement names the type 'Ntp::Server', which is not an "
                                             "entity type"}));
  EXPECT_EQ(p.link.mirDemux->dir()->entries(), 1u);  // only "c"
  EXPECT_EQ(p.link.mirDemux->reactor({9, 0}), nullptr);
  p.send(136, announce("Ntp::Status"), {1, 0});
  ASSERT_NE(p.link.mirDemux->dir()->entry("Ntp::Status", "x"), nullptr);
  EXPECT_NE(Kiv::ptrCast<Status>(p.link.mirDemux->dir()->entry("Ntp::Status", "x")->entity), nullptr);
}

// An adapter that replicates the mirror's entity over another connection,
// whose sync-mode switch raises.
class FailingSync : public Kiv::Entity::KivNboAttrLogSa {
 public:
  // It has neither input nor output and is attached to the mirror by notifierIs, which makes it
  // one of the agents that a sync-mode message for this entity reaches.
  explicit FailingSync(Ptr<Config> const& c) : KivNboAttrLogSa(kWriteNow, 0, nullptr, nullptr) { notifierIs(c); }
  void syncModeIs(SyncMode) override { throw Kiv::RangeException("cannot switch"); }
};

TEST(ConfigApply, TheSyncModeMessageSwitchesEveryAgentOfTheEntityAndClearsTheirBitThirteen) {
  Peer p;
  auto otherIn = Kiv::makePtr<In>();
  auto otherDemux = Kiv::NboAttrLog::Demuxer::DemuxerIs(otherIn, 1);
  auto failing = Kiv::makePtr<FailingSync>(p.mirror);
  // Registered under the same id but on another demuxer, so the message arriving on the Peer's
  // link has to find it through the entity and not through its own connection.
  otherDemux->reactorIs(failing, p.id());
  p.send(135, tok1 + u32(2) + tok3);
  EXPECT_EQ(p.bad, (std::vector<std::string>{"cannot switch"}));
  // The bit has to be cleared although the switch threw; otherwise the failing agent would keep
  // its handlers off after the message is done.
  EXPECT_FALSE(failing->flag(StreamAdapter::kHandlersOffBit));
  // Takes the failing adapter out, so the second message completes and the Peer's own agent can be
  // seen in full mode.
  otherDemux->reactorDel(p.id());
  p.bad.clear();
  p.send(135, tok1 + u32(1) + tok3);
  EXPECT_TRUE(p.bad.empty());
  EXPECT_EQ(p.mirrorAgent()->syncMode(), StreamAdapter::kivSyncModeFull);
  EXPECT_EQ(p.link.mirDemux->dir()->entry("Ntp::Config", "c")->state, 3u);
}

TEST(ConfigApply, AResyncAcrossACutSweepsOnlyWhatTheRestartedSourceNoLongerHas) {
  // The directory is handed to each link in turn and outlives them, so one mirror entity lives
  // through both the cut and the restart.
  auto dir = Kiv::makePtr<Kiv::Dir>();
  Ptr<Config> mirror;
  auto seen = Kiv::makePtr<Replayer>();
  {
    auto first = Config::ConfigIs("c");
    for (char const* h : {"a", "b", "c"}) first->serverIs(server(h));
    Link link(0, dir);
    first->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
    link.settle();
    mirror = Kiv::ptrCast<Config>(dir->entry("Ntp::Config", "c")->entity);
  }
  // Registered after the first transfer, so the log starts empty and shows just what the
  // resynchronisation changes.
  seen->notifierIs(mirror);
  seen->isRegisteredNotifieeIs(true);
  ASSERT_EQ(mirror->servers(), 3u);
  // The source restarts with {a, c}; the link is cut in the middle of its
  // transfer, after the start marker and a.
  auto restarted = Config::ConfigIs("c");
  for (char const* h : {"a", "c"}) restarted->serverIs(server(h));
  {
    Link link(0, dir);
    restarted->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
    // Writes the transfer into the source's output without delivering it, so the cutting point can
    // be worked out from the pending bytes.
    link.srcDemux->runFlowOut();
    auto msgs = decode(std::string(link.srcOut->pending()));
    std::size_t cut = 0, seenA = 0;
    for (Message const& m : msgs) {
      // Adds up the bytes of whole messages: 4, the header and the payload for each, with 28 more
      // counted once at the first message. The test for zero reads cut before this addition, so it
      // holds for that message alone.
      cut += 4 + Kiv::NboAttrLog::kHeaderBytes + m.payload.size() + (cut == 0 ? 28 : 0);
      // A payload starting with byte 1 is a member and not a marker, so the loop stops after the
      // first server. The start marker has then been included and the end marker has not.
      if (m.header.attrId == 258 && m.payload[0] == 1 && ++seenA) break;
    }
    link.pump(cut);
    EXPECT_EQ(mirror->servers(), 3u);
    // The mirror may have agents for several connections; the one for this link is found by its
    // output.
    auto agent = Kiv::ptrCast<Agent>(mirror->kivNboAttrLogSa(Ptr<Out const>(link.mirOut)));
    ASSERT_TRUE(agent);
    EXPECT_GT(agent->kivMarkedMembers(), 0u);  // the transfer was under way
  }
  // The marks went away with the connection and the members stayed. No end marker arrived, so
  // nothing could tell which of them the source had given up.
  EXPECT_EQ(mirror->servers(), 3u);
  EXPECT_TRUE(seen->log.empty());
  {
    Link link(0, dir);
    restarted->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
    std::vector<std::string> when;
    link.settle();
    EXPECT_EQ(textOf(*mirror), textOf(*restarted));
    // The new transfer marks again from the start: a and c come back unchanged and are not told,
    // and b is swept with one notification.
    EXPECT_EQ(seen->log, (std::vector<std::string>{"server " + Ntp::valueToStrep(host("b")).str()}));
    // A stray end marker afterwards removes nothing.
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = {3, 0};
    h.attrId = 258;
    link.srcOut->nextHeaderIs(h);
    std::string m = marker(2);
    link.srcOut->appendBytes(m.data(), m.size());
    link.pump();
    EXPECT_EQ(mirror->servers(), 2u);
  }
  seen->isRegisteredNotifieeIs(false);
}

}  // namespace

namespace {

// A marker of the test's own on link, for the entity of id (3, 0).
void markerOn(Link& link, AttributeId aid, unsigned type) {
  link.srcOut->nextHeaderIs(Kiv::NboAttrLog::MsgHeader{{3, 0}, aid});
  std::string m = marker(type);
  link.srcOut->appendBytes(m.data(), m.size());
  link.srcOut->messageEnd();
  link.pump();
}

// Marks belong to the connection whose start marker set them. The lone end marker on the second
// link removes nothing although the first link has marked all three members. The second's own
// transfer then sweeps a and c and keeps b, while the first's mark on b stays and lets its end
// marker remove b.
TEST(ConfigApply, AnEndMarkerSweepsOnlyWhatItsOwnConnectionsStartMarkerMarked) {
  // Two sources of one Config, mirrored into one directory over two links.
  auto dir = Kiv::makePtr<Kiv::Dir>();
  auto first = Config::ConfigIs("c");
  auto second = Config::ConfigIs("c");
  // The comma makes both calls the loop's body, so the two sources hold the same three servers and
  // the mirror ends up with 3 and not 6.
  for (char const* h : {"a", "b", "c"}) first->serverIs(server(h)), second->serverIs(server(h));
  Link one(0, dir), two(0, dir);
  first->kivNboAttrLogSaIs(kWriteNow, 0, one.srcOut, nullptr);
  second->kivNboAttrLogSaIs(kWriteNow, 0, two.srcOut, nullptr);
  one.settle();
  two.settle();
  auto mirror = Kiv::ptrCast<Config>(dir->entry("Ntp::Config", "c")->entity);
  ASSERT_EQ(mirror->servers(), 3u);
  // The first source starts a transfer; the second sends a lone end marker.
  markerOn(one, 258, 0);
  markerOn(two, 258, 2);
  EXPECT_EQ(mirror->servers(), 3u);
  // The second's own transfer sweeps what it marked and did not send again.
  markerOn(two, 258, 0);
  two.srcOut->nextHeaderIs(Kiv::NboAttrLog::MsgHeader{{3, 0}, 258});
  std::string b = body([&](auto const& o) { o << server("b"); });
  two.srcOut->appendBytes(b.data(), b.size());
  two.pump();
  markerOn(two, 258, 2);
  EXPECT_EQ(mirror->servers(), 1u);
  // The first's transfer, never sent again, declares the collection empty.
  markerOn(one, 258, 2);
  EXPECT_EQ(mirror->servers(), 0u);
}

}  // namespace

namespace {

// The refused message keeps nothing, and was refused before anything was
// made or allocated for it: a first piece of a few bytes that announces a
// long text is refused for the room it asks for, with no block of that room
// allocated.
TEST(ConfigApply, AMessageBeyondAPeerLimitRefusesThePeerForGoodAndNothingAfterItIsRead) {
  // Builds the message that makes an entity with id (first, 0), which a later piece can then
  // address. Like the other announcements here it is sent to entity (1, 0).
  auto announcement = [](char const* type, std::string const& name, std::uint32_t first) {
    return std::make_pair(Kiv::NboAttrLog::MsgHeader{{1, 0}, 136},
                          tok1 + "\x41" + str(type) + "\x43" + str(name) + "\x44" + u32(first) + u32(0) + tok3);
  };
  // A first piece that names its total freely and carries just a few bytes, so the room asked for
  // can far exceed what was sent.
  auto piece = [](std::uint32_t first, std::uint32_t total, std::string const& bytes) {
    return std::make_pair(Kiv::NboAttrLog::MsgHeader{{first, 0}, 260},
                          tok1 + u32(total) + u32(0) + u32(static_cast<std::uint32_t>(bytes.size())) + bytes + tok3);
  };
  using Message = std::pair<Kiv::NboAttrLog::MsgHeader, std::string>;
  // Exactly the piecewise limit of 67108864 bytes, so the string would pass that check and is
  // refused for the connection's limit instead.
  std::uint32_t const longest = 64u << 20;
  Kiv::NboAttrLog::PeerLimits const defaults;
  // In the connection case a piece of 1048576 bytes exactly meets the limit and passes, and adding
  // 67108864 gives the 68157440 in the text. In the budget case 262144 + 786433 = 1048577, one
  // byte over the budget. The entities and held bytes expected are those of the messages before
  // the refused one.
  struct Case {
    char const* what;
    Kiv::NboAttrLog::PeerLimits connection, budget;
    std::vector<Message> messages;  // the last one is beyond a limit
    std::string refusal;
    std::size_t entities;  // what the peer's announcements made
    std::uint64_t held;    // bytes held in pieces: the totals of the pieces before
    std::size_t refusedRoom;  // what the refused first piece announces
  } const cases[] = {
      {"announcements", {2, defaults.maxHeldPieceBytes}, Kiv::globalNboAttrLogDemuxerManager().budget(),
       {announcement("Ntp::Status", "s0", 3), announcement("Ntp::Status", "s1", 5),
        announcement("Ntp::Status", "s2", 7)},
       "orphan announcement beyond this connection's limit of 2 announced entities", 2, 0, 0},
      {"a first piece whose total is over the connection's limit", {256, 1u << 20},
       Kiv::globalNboAttrLogDemuxerManager().budget(),
       {announcement("Ntp::Config", "c", 3), announcement("Ntp::Config", "d", 5), piece(3, 1u << 20, "1,2"),
        piece(5, longest, "1")},
       "peer holds 68157440 bytes of strings in pieces, beyond this connection's limit of 1048576 bytes", 2, 1u << 20,
       longest},
      {"a first piece whose total is over the process's budget", defaults, {4096, 1u << 20},
       {announcement("Ntp::Config", "c", 3), announcement("Ntp::Config", "d", 5), piece(3, 1u << 18, "1,2"),
        piece(5, (3u << 18) + 1, "1")},
       "peers hold 1048577 bytes of strings in pieces, beyond the process's budget of 1048576 bytes", 2, 1u << 18,
       (3u << 18) + 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the link, so it is destroyed after it and covers the link's whole life.
    Budget budget(c.budget);
    Link link;
    link.mirDemux->peerLimitsIs(c.connection);
    std::vector<std::string> bad;
    link.mirDemux->badMessageHookIs([&](auto const&, String8 const& t) { bad.push_back(t.str()); });
    auto send = [&](Message const& m) {
      link.srcOut->nextHeaderIs(m.first);
      link.srcOut->appendBytes(m.second.data(), m.second.size());
      link.srcOut->messageEnd();
    };
    for (Message const& m : c.messages) send(m);
    // The result is dropped: the call starts a new measurement, so the queued messages' own
    // allocations are left out and the next call reports on the pump alone.
    Ntp::testing::largestAllocationSinceLastCall();
    link.pump();
    // The totals that passed were allocated; the refused one never was.
    std::size_t const largest = Ntp::testing::largestAllocationSinceLastCall();
    // The announcements case has no refused room, and no size could be less than its 0.
    if (c.refusedRoom) {
      EXPECT_LT(largest, c.refusedRoom);
    }
    EXPECT_EQ(bad, std::vector<std::string>{c.refusal});
    EXPECT_EQ(link.mirDemux->refusal(), String8(c.refusal));
    EXPECT_EQ(link.mirDemux->announcedEntities(), c.entities);
    EXPECT_EQ(link.mirDemux->dir()->entries(), c.entities);
    // Only the strings in pieces before the refused one are held, each
    // counted at its whole total (a first piece at exactly a limit passes).
    EXPECT_EQ(link.mirDemux->heldPieceBytes(), c.held);
    // The process-wide count must match the connection's, because this link is the only one
    // holding pieces. A refused total left in either count would show here.
    EXPECT_EQ(Kiv::globalNboAttrLogDemuxerManager().heldPieceBytes(), c.held);
    // The rest of the peer's stream is not read.
    send(announcement("Ntp::Status", "late", 11));
    link.pump();
    // A refused peer's pending input is left unprocessed: the late announcement makes no entity
    // and adds no second report.
    EXPECT_EQ(link.mirDemux->processInput(), 0u);
    EXPECT_EQ(link.mirDemux->dir()->entries(), c.entities);
    EXPECT_EQ(bad.size(), 1u);
  }
  // The two piece cases ended with strings still incomplete. Destroying their links has to give
  // those bytes back, or they would keep counting against the budget of later connections.
  EXPECT_EQ(Kiv::globalNboAttrLogDemuxerManager().heldPieceBytes(), 0u);
}

}  // namespace
