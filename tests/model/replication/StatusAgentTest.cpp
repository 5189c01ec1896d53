// The Status agent: its two attributes out and in, its record, its pass, and
// what it hands to the framework.
#include <gtest/gtest.h>

#include "Kiv/Exception.h"
#include "model/replication/ReplicationKit.h"

namespace {

using namespace replkit;

// Checks what a Status agent writes and what it refuses. The rig ties a fresh agent to its own
// Status and output, so a change, a hand-made record or a pass is tested without a peer. The last
// test links two sides instead, since it needs a mirror agent to receive messages.
struct StatusRig {
  Ptr<Status> status = Status::StatusIs("s");
  Ptr<Out> out;
  Ptr<StatusAgent> agent;
  explicit StatusRig(std::size_t limit = 0) : out(Kiv::makePtr<Out>(limit)) {
    agent = Kiv::ptrCast<StatusAgent>(status->kivNboAttrLogSaIs(kWriteNow, 0, out, nullptr));
  }
};

TEST(StatusAgent, AChangeWithRoomIsOneMessage) {
  StatusRig r;
  // The id must be in place before the change: no pass runs before the drain, so the setter itself
  // writes the message and its header.
  r.agent->entityIdIs({3, 0});
  r.status->restartsOnIntfChangesEnabledIs(false);
  auto msgs = decode(drain(*r.out));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.attrId, 258);
  EXPECT_EQ(msgs[0].header.entityId, (Kiv::EntityId{3, 0}));
  EXPECT_EQ(msgs[0].payload, std::string("\x01\x00\x03", 3));
}

TEST(StatusAgent, ARecordMarksItsTwoAttributesFromItsStartId) {
  StatusRig r;
  struct {
    AttributeId aid;
    std::uint32_t dirty;
  } const cases[] = {{0, 3}, {6, 3}, {7, 2}, {258, 2}, {259, 0}, {-1, 0}};
  // A start id of 6 still marks both bits, 7 leaves only the bit for 258, and 259 or a negative id
  // marks nothing.
  for (auto const& k : cases) {
    auto fo = Kiv::ptrCast<StatusAgent::FlowOut>(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, k.aid));
    EXPECT_EQ(fo->kivDirtyBitSet0().value(), k.dirty) << k.aid;
  }
}

TEST(StatusAgent, APassReturnsWhereTheNextOneResumes) {
  struct {
    AttributeId from;
    std::size_t limit;
    AttributeId result;
    std::size_t messages;
  } const cases[] = {{0, 0, 0, 2}, {258, 0, 0, 1}, {259, 0, 0, 0}, {6, 90, 258, 1}};
  for (auto const& k : cases) {
    StatusRig r(k.limit);
    // The record starts at 0, so both attributes are dirty and the pass's own start id decides
    // what is skipped. With a limit of 90 one message fits and the pass returns 258; 0 means
    // nothing is left to resume.
    r.agent->kivFlowOutIs(r.agent->flowOutIs(r.out, Kiv::ConnectDesc(), false, 0));
    EXPECT_EQ(r.agent->handleAttrFlowOut(k.from), k.result) << k.from;
    EXPECT_EQ(decode(drain(*r.out)).size(), k.messages) << k.from;
  }
}

TEST(StatusAgent, MarkersAndUnknownAttributesGoToTheFramework) {
  Link link;
  auto status = Status::StatusIs("s");
  status->kivNboAttrLogSaIs(kWriteNow, 0, link.srcOut, nullptr);
  link.settle();
  auto* mirrorAgent = link.mirDemux->reactor({3, 0});
  ASSERT_NE(mirrorAgent, nullptr);
  std::vector<std::string> bad;
  link.mirDemux->badMessageHookIs([&](auto const&, String8 const& text) { bad.push_back(text.str()); });
  mirrorAgent->handleAttrTransaction(258, Kiv::StreamAdapter::kivTransactionStart, 0);
  EXPECT_EQ(link.mirDemux->flowIn({3, 0}), nullptr);
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  // One past the last id, with a well-formed body, so that only the id can be refused.
  h.attrId = 259;
  link.srcOut->nextHeaderIs(h);
  link.srcOut << Kiv::Connection::Out::kivTransactBegin << true << Kiv::Connection::Out::kivTransactEnd;
  link.pump();
  EXPECT_EQ(bad, (std::vector<std::string>{"attribute-log message for attribute 259, which the entity does not have"}));
}

}  // namespace
