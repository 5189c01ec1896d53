// Entity ids and names on one connection: the two ends of a connection take
// different id spaces by default, so that two ends that each replicate their
// own Config mirror each other's and keep their own; an id that is taken is
// never given to a second agent; an announcement of an id in the receiver's
// own space is refused; and a Config and a Status may share a name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kiv/AttrLogConnection.h"
#include "Kiv/Exception.h"
#include "framework/kiv/transport/TransportHelpers.h"
#include "model/replication/ProcessKit.h"

namespace {

using namespace processkit;
using Kiv::ConnectionSide;
using Kiv::EventLoop;
using Kiv::FdConnection;
using replkit::host;
using replkit::Link;
using replkit::str;
using replkit::textOf;
using replkit::refusal;
using replkit::u32;

std::string const tok1("\x01", 1), tok3("\x03", 1);

Ptr<Config> mirrored(AttrLogConnection& link, char const* name) {
  Kiv::Dir::Entry* e = link.dir()->entry("Ntp::Config", name);
  return e ? Kiv::ptrCast<Config>(e->entity) : nullptr;
}

TEST(EntityId, TwoEndsThatEachReplicateTheirOwnConfigWithTheDefaultsMirrorEachOtherAndKeepTheirOwn) {
  EventLoop loop;
  auto fds = Kiv::unixSocketPair();
  auto a = AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<FdConnection>(loop, fds[0], ConnectionSide::accepting), AttrLogConnection::Options{});
  auto b = AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<FdConnection>(loop, fds[1], ConnectionSide::connecting), AttrLogConnection::Options{});
  EXPECT_EQ(a->demuxer()->idSpace(), 0u);
  EXPECT_EQ(b->demuxer()->idSpace(), 1u);
  // The same name on both ends: each end's own entity and its mirror of the
  // other's are different entities.
  auto ours = Config::ConfigIs("ntp");
  auto theirs = Config::ConfigIs("ntp");
  ours->serverIs(Ntp::Server(host("ours")));
  theirs->serverIs(Ntp::Server(host("theirs")));
  theirs->doAuthenticationIs(true);
  a->entityIs(ours);
  b->entityIs(theirs);
  auto equal = [&] {
    auto inA = mirrored(*a, "ntp"), inB = mirrored(*b, "ntp");
    return inA && inB && textOf(*inA) == textOf(*theirs) && textOf(*inB) == textOf(*ours);
  };
  ASSERT_TRUE(loop.runUntil(equal, 5000ms));
  ours->serverIs(Ntp::Server(host("ours too")));
  theirs->serverDel(host("theirs"));
  ASSERT_TRUE(loop.runUntil([&] { return equal() && a->idle() && b->idle(); }, 5000ms));
  EXPECT_EQ(ours->servers(), 2u);
  EXPECT_EQ(theirs->servers(), 0u);
  EXPECT_TRUE(theirs->doAuthentication());
  EXPECT_FALSE(ours->doAuthentication());
  EXPECT_EQ(a->demuxer()->badMessages(), 0u);
  EXPECT_EQ(b->demuxer()->badMessages(), 0u);
}

TEST(EntityId, ATakenIdIsNeverGivenToASecondAgentAndAConnectionOfUnknownSideNeedsASpace) {
  Link link;
  auto own = Config::ConfigIs("own");
  auto agent = own->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.mirOut, nullptr);
  ASSERT_EQ(agent->entityId(), (Kiv::EntityId{3, 1}));
  // An agent of another output, which no demultiplexer registers.
  auto spareOut = Kiv::makePtr<replkit::Out>();
  auto spare = Config::ConfigIs("spare")->kivNboAttrLogSaIs(replkit::kWriteNow, 0, spareOut, nullptr);
  auto later = Config::ConfigIs("later");
  EventLoop loop;
  struct Case {
    char const* what;
    std::function<void()> call;
    char const* text;
  } const cases[] = {
      {"an id given by the program", [&] { link.mirDemux->reactorIs(spare, {3, 1}); },
       "entity id (3, 1) is in use"},
      {"the next id of this side's space",
       [&] {
         link.mirDemux->reactorIs(spare, {5, 1});
         later->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.mirOut, nullptr);
       },
       "entity id (5, 1) is in use"},
      {"a connection of unknown side",
       [&] {
         AttrLogConnection::AttrLogConnectionIs(loop, transport_test::connectedPair(loop).a,
                                                AttrLogConnection::Options{});
       },
       "AttrLogConnection over a connection of unknown side needs Options::idSpace"},
  };
  for (Case const& c : cases) EXPECT_EQ(refusal(c.call), c.text) << c.what;
  EXPECT_EQ(link.mirDemux->reactor({3, 1}), agent.get());
  EXPECT_EQ(link.mirDemux->reactor({5, 1}), spare.get());
}

TEST(EntityId, AnAnnouncementOfAnIdInTheReceiversOwnSpaceIsRefusedAndCounted) {
  Link link;
  std::vector<std::string> bad;
  link.mirDemux->badMessageHookIs([&](auto const&, String8 const& t) { bad.push_back(t.str()); });
  auto own = Config::ConfigIs("c");
  own->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.mirOut, nullptr);
  // The peer announces its Config "c" under the id of this side's own one,
  // then sends a change for it.
  auto send = [&](Kiv::EntityId to, Kiv::AttributeId aid, std::string const& payload) {
    link.srcOut->nextHeaderIs(Kiv::NboAttrLog::MsgHeader{to, aid});
    link.srcOut->appendBytes(payload.data(), payload.size());
    link.srcOut->messageEnd();
    link.pump();
  };
  send({1, 0}, 136, tok1 + "\x41" + str("Ntp::Config") + "\x43" + str("c") + "\x44" + u32(3) + u32(1) + tok3);
  EXPECT_EQ(bad, std::vector<std::string>{
                     "orphan announcement of entity id (3, 1), which lies in this side's own id space 1"});
  EXPECT_EQ(link.mirDemux->badMessages(), 1u);
  EXPECT_EQ(link.mirDemux->dir()->entries(), 0u);
  EXPECT_EQ(link.mirDemux->announcedEntities(), 0u);
  EXPECT_EQ(own->servers(), 0u);
}

TEST(EntityId, AConfigAndAStatusMayShareAName) {
  Link link;
  std::vector<std::string> bad;
  link.mirDemux->badMessageHookIs([&](auto const&, String8 const& t) { bad.push_back(t.str()); });
  auto config = Config::ConfigIs("ntp");
  auto status = Status::StatusIs("ntp");
  config->serverIs(Ntp::Server(host("a")));
  status->restartsOnIntfChangesEnabledIs(false);
  config->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.srcOut, nullptr);
  status->kivNboAttrLogSaIs(replkit::kWriteNow, 0, link.srcOut, nullptr);
  link.settle();
  status->restartsOnIntfChangesEnabledIs(true);
  link.settle();
  Kiv::Dir& dir = *link.mirDemux->dir();
  ASSERT_EQ(dir.entries(), 2u);
  auto c = Kiv::ptrCast<Config>(dir.entry("Ntp::Config", "ntp")->entity);
  auto s = Kiv::ptrCast<Status>(dir.entry("Ntp::Status", "ntp")->entity);
  ASSERT_TRUE(c && s);
  EXPECT_EQ(textOf(*c), textOf(*config));
  EXPECT_TRUE(s->restartsOnIntfChangesEnabled());
  EXPECT_EQ(bad, std::vector<std::string>());
}

}  // namespace
