// Kiv::AttrLogConnection served on a Unix-domain socket, in one process: a
// peer whose stream is not one to read is closed with the reader's text
// while a mirror beside it keeps mirroring; a message that fails on its own
// is counted and the stream goes on; a peer of another user never gets a
// byte of the state; the socket file is private to the user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kiv/AttrLogClient.h"
#include "Kiv/ByteOrder.h"
#include "Kiv/Exception.h"
#include "framework/kiv/transport/TransportHelpers.h"
#include "model/registry/ConfigType.h"
#include "model/registry/StatusType.h"
#include "model/replication/ProcessKit.h"
#include "tests/model/entities/AllocationCounter.h"

namespace {

using namespace processkit;
using Kiv::EventLoop;
using Kiv::FdConnection;
using transport_test::Recorder;
using transport_test::TempDir;

// The bytes of the format message that opens every stream.
std::string formatMessage() {
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  h.attrId = 258;
  out->nextHeaderIs(h);
  std::string all(out->pending());
  return all.substr(0, 4 + Kiv::NboAttrLog::kHeaderBytes + 6);
}
std::string u32(std::uint32_t v) {
  char b[4];
  Kiv::byteOrder::storeU32(b, v);
  return std::string(b, 4);
}
// A whole message for entity id (first, 0) and attribute 258 with payload.
std::string message(std::uint32_t first, std::string const& payload) {
  std::string header = u32(first) + u32(0) + u32(258) + std::string("\x01", 1) + std::string(9, '\0');
  return u32(static_cast<std::uint32_t>(header.size() + payload.size())) + header + payload;
}

// A source serving one Config at a path, each peer on a connection of its
// own, and what closed them.
struct Source {
  EventLoop& loop;
  Ptr<Config> config = Config::ConfigIs("c");
  Ptr<Status> status = Status::StatusIs("s");
  std::vector<Ptr<AttrLogConnection>> links;
  std::vector<std::string> closes;
  std::vector<std::string> reports;
  std::vector<std::string> bad;  // what the peers' bad messages were
  Kiv_BitSet bits = AttrLogConnection::defaultAgentBits();
  Kiv::UnixSocketServer server;

  AttrLogConnection::Options options = [] {
    AttrLogConnection::Options o;
    o.outputLimit = 4096;
    return o;
  }();

  Source(EventLoop& l, String8 const& path)
      : loop(l), server(l, path, [this](Ptr<FdConnection> const& c) {
          auto link = AttrLogConnection::AttrLogConnectionIs(loop, c, options);
          link->closeHandlerIs([this](String8 const& r) { closes.push_back(r.str()); });
          link->demuxer()->badMessageHookIs([this](auto const&, String8 const& t) { bad.push_back(t.str()); });
          link->entityIs(config, bits);
          link->entityIs(status, bits);
          links.push_back(link);
        }) {
    server.reportHandlerIs([this](String8 const& t) { reports.push_back(t.str()); });
  }
};

Ptr<AttrLogConnection> mirrorAt(EventLoop& loop, String8 const& path) {
  return AttrLogConnection::AttrLogConnectionIs(loop, Kiv::unixSocketConnect(loop, path),
                                                AttrLogConnection::Options{});
}

std::size_t mirroredServers(AttrLogConnection& link) {
  Kiv::Dir::Entry* e = link.dir()->entry("Ntp::Config", "c");
  auto c = e ? Kiv::ptrCast<Config>(e->entity) : nullptr;
  return c ? c->servers() : 0;
}

TEST(AttrLogConnection, APeerThatSendsNoStreamOfThisFormatIsClosedWithTheReadersTextWhileAMirrorGoesOn) {
  std::string const format = formatMessage();
  std::string version2 = format;
  version2[version2.size() - 1] = 2;
  struct Case {
    char const* what;
    std::string bytes;
    char const* closed;  // the source's reason, or null: the stream goes on
  } const cases[] = {
      {"garbage", "GET / HTTP/1.0\r\n\r\n", "attribute-log message of 1195725856 bytes exceeds the limit of 1048576 bytes"},
      {"a stream without its format message", message(3, "\x01\x03"),
       "attribute-log stream does not begin with a format message"},
      {"another format version", version2,
       "attribute-log format version 2 is not supported (this reader reads version 1)"},
      {"a message over the size limit", format + u32((1u << 20) + 1) + std::string(100, 'x'),
       "attribute-log message of 1048577 bytes exceeds the limit of 1048576 bytes"},
      {"a message shorter than its header", format + u32(10) + std::string(10, '\0'),
       "attribute-log message of 10 bytes is shorter than its 22-byte header"},
      {"a message for an entity never announced", format + message(9, "\x01\x03"), nullptr},
      // A flag byte of the header that is neither 0 nor 1 is a fault of its
      // message, which its length lets the reader skip.
      {"a header flag byte 2", format + [] {
         std::string m = message(3, "\x01\x03");
         m[4 + 12] = 2;
         return m;
       }(), nullptr},
  };
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Source source(loop, path);
  source.config->serverIs(Ntp::Server(serverKey(0)));
  auto mirror = mirrorAt(loop, path);
  ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 1; }, 5000ms));

  std::size_t servers = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t index = source.links.size();
    std::size_t closesBefore = source.closes.size();
    Ptr<FdConnection> peer = Kiv::unixSocketConnect(loop, path);
    Recorder r;
    r.attach(*peer);
    ASSERT_TRUE(peer->write(c.bytes));
    ASSERT_TRUE(loop.runUntil([&] { return source.links.size() > index; }, 5000ms));
    auto& link = *source.links[index];
    if (c.closed) {
      ASSERT_TRUE(loop.runUntil([&] { return !r.closes.empty(); }, 5000ms));
      EXPECT_EQ(r.closes, std::vector<std::string>{"peer closed the connection"});
      EXPECT_EQ(link.closeReason(), String8(c.closed));
      ASSERT_EQ(source.closes.size(), closesBefore + 1);
      EXPECT_EQ(source.closes.back(), c.closed);
      EXPECT_FALSE(link.demuxer());
      // The figures stay readable once closed.
      EXPECT_EQ(link.figures().framingFaults, 1u);
      EXPECT_EQ(link.figures().badMessages, 0u);
      EXPECT_EQ(link.figures().lastError, String8(c.closed));
    } else {
      ASSERT_TRUE(loop.runUntil([&] { return link.demuxer()->badMessages() == 1; }, 5000ms));
      EXPECT_TRUE(link.isOpen());
      EXPECT_TRUE(r.closes.empty());
      EXPECT_EQ(link.figures().framingFaults, 0u);
      EXPECT_EQ(link.figures().badMessages, 1u);
      EXPECT_EQ(link.figures().lastError, source.bad.back());
      EXPECT_EQ(link.figures().messagesReceived, 1u);  // the bad one; the format message is not counted
    }
    // The mirror beside it still receives every change.
    source.config->serverIs(Ntp::Server(serverKey(servers++)));
    ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == servers; }, 5000ms));
    EXPECT_TRUE(source.links[0]->isOpen());
  }
  EXPECT_EQ(source.links[0]->bytesReceived(), 0u);
}

// A peer of the publisher's own user sends markers 0 and 2 for the
// servers (two 28-byte messages after the format message) and a change of
// doAuthentication: a publisher refuses them all, unless it attached its
// Config for the peer's writes.
TEST(AttrLogConnection, APublisherRefusesItsPeersWritesUnlessItAsksForThem) {
  std::string const writes = formatMessage() + message(3, std::string("\x02\x00", 2) + u32(0)) +
                             message(3, std::string("\x02\x02", 2) + u32(0)) + [] {
                               std::string m = message(3, "\x01\x01\x03");
                               m[4 + 11] = 5;  // attribute 261
                               return m;
                             }();
  std::string const refused = "write-update from readonly proxy: c";
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    TempDir tmp;
    String8 path(tmp.path("ntp"));
    EventLoop loop;
    Source source(loop, path);
    if (accepted) source.bits = AttrLogConnection::defaultAgentBits(AttrLogConnection::PeerWrites::accepted);
    for (unsigned i = 0; i < 100; ++i) source.config->serverIs(Ntp::Server(serverKey(i)));
    auto mirror = mirrorAt(loop, path);
    ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 100; }, 5000ms));

    Ptr<FdConnection> peer = Kiv::unixSocketConnect(loop, path);
    ASSERT_TRUE(peer->write(writes));
    ASSERT_TRUE(loop.runUntil([&] { return source.links.size() == 2; }, 5000ms));
    ASSERT_TRUE(loop.runUntil([&] { return source.links[1]->bytesReceived() == writes.size(); }, 5000ms));
    // The mirror beside it learns whatever the publisher's Config did.
    source.config->trustedKeysIs("done");
    ASSERT_TRUE(loop.runUntil(
        [&] {
          auto c = Kiv::ptrCast<Config>(mirror->dir()->entry("Ntp::Config", "c")->entity);
          return c->trustedKeys() == "done";
        },
        5000ms));
    auto mirrored = Kiv::ptrCast<Config>(mirror->dir()->entry("Ntp::Config", "c")->entity);
    if (accepted) {
      EXPECT_EQ(source.config->servers(), 0u);
      EXPECT_TRUE(source.config->doAuthentication());
      EXPECT_TRUE(source.bad.empty());
    } else {
      EXPECT_EQ(source.config->servers(), 100u);
      EXPECT_FALSE(source.config->doAuthentication());
      EXPECT_EQ(source.bad, (std::vector<std::string>{refused, refused, refused}));
      EXPECT_TRUE(source.links[1]->isOpen());
    }
    EXPECT_EQ(mirrored->servers(), source.config->servers());
    EXPECT_EQ(mirrored->doAuthentication(), source.config->doAuthentication());
  }
}

struct FakeCredentials : Kiv::PeerCredentialSource {
  Kiv::PeerCredentials credentials{4242, 0, 0};
  Kiv::PeerCredentials peerCredentials(int) const override { return credentials; }
};

TEST(AttrLogConnection, APeerOfAnotherUserGetsNoStateAndTheSocketIsPrivateToTheUser) {
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Source source(loop, path);
  source.config->serverIs(Ntp::Server(serverKey(0)));
  struct stat st {};
  ASSERT_EQ(::stat(path.charPtr(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  FakeCredentials other;
  other.credentials.uid = ::geteuid() + 1;
  source.server.credentialSourceIs(other);
  auto refused = mirrorAt(loop, path);
  ASSERT_TRUE(loop.runUntil([&] { return !refused->isOpen(); }, 5000ms));
  std::string reason = "uid " + std::to_string(::geteuid() + 1) + " is not the server's user (uid " +
                       std::to_string(::geteuid()) + ")";
  EXPECT_EQ(refused->closeReason(), String8("refused by the server: " + reason));
  EXPECT_EQ(source.reports, std::vector<std::string>{"refused a peer (pid 4242): " + reason});
  EXPECT_TRUE(source.links.empty());
  EXPECT_EQ(refused->bytesReceived(), 0u);
  EXPECT_EQ(refused->dir()->entries(), 0u);

  // The server's own user is served.
  source.server.credentialSourceIs(Kiv::PeerCredentialSource::kernel());
  auto mirror = mirrorAt(loop, path);
  ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 1; }, 5000ms));
}

}  // namespace

namespace {

// Closes its mirror's connection from within the change that the mirror is
// applying, and then drops the last reference to it.
class Closer : public Config::NotifieeConst {
 public:
  Ptr<AttrLogConnection> link;
  int told = 0;
  void onServer(Ntp::VrfAndHost const&) override {
    if (++told == 2 && link) {
      link->close();
      link = nullptr;
    }
  }
};

TEST(AttrLogConnection, AMirrorClosedFromWithinAChangeItAppliesStopsThereAndKeepsNoMarks) {
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Source source(loop, path);
  for (std::size_t i = 0; i < 200; ++i) source.config->serverIs(Ntp::Server(serverKey(i)));
  // A mirror that already holds members, so that the transfer's start marks
  // them.
  auto dir = Kiv::makePtr<Kiv::Dir>();
  auto held = Config::ConfigIs("c");
  for (std::size_t i = 0; i < 300; ++i) held->serverIs(Ntp::Server(serverKey(i)));
  held->serverIs(Ntp::Server(serverKey(1000)));
  dir->entryIs(held);
  auto closer = Kiv::makePtr<Closer>();
  AttrLogConnection::Options o;
  o.idSpace = 1;
  o.dir = dir;
  closer->link = AttrLogConnection::AttrLogConnectionIs(loop, Kiv::unixSocketConnect(loop, path), o);
  closer->notifierIs(held);
  closer->isRegisteredNotifieeIs(true);
  // Nothing that the source sends changes the held servers 0 to 199; the
  // first two changes are deletions by the sweep, unless the close stops it.
  source.config->serverIs(Ntp::Server(serverKey(2000)));
  source.config->serverIs(Ntp::Server(serverKey(2001)));
  source.config->serverIs(Ntp::Server(serverKey(2002)));
  ASSERT_TRUE(loop.runUntil([&] { return !closer->link; }, 5000ms));
  ASSERT_TRUE(loop.runUntil([&] { return !source.closes.empty(); }, 5000ms));
  EXPECT_EQ(source.closes, std::vector<std::string>{"peer closed the connection"});
  EXPECT_EQ(closer->told, 2);
  closer->isRegisteredNotifieeIs(false);
  // What arrived stays; nothing the source did not send was removed.
  EXPECT_EQ(held->servers(), 301u + 2u);
}

}  // namespace

namespace {

using replkit::refusal;

TEST(AttrLogClient, AClientRetriesUntilAServerListensAndRefusesWhatCouldNeverWork) {
  EventLoop loop;
  Kiv::AttrLogClient::Options options;
  EXPECT_EQ(refusal([&] { Kiv::AttrLogClient c(loop, String8(""), options); }), "socket path is empty");
  options.retryDelay = 0ms;
  EXPECT_EQ(refusal([&] { Kiv::AttrLogClient c(loop, String8("/tmp/x"), options); }),
            "AttrLogClient::retryDelay < 1 ms not allowed");
  EXPECT_EQ(refusal([&] {
              AttrLogConnection::AttrLogConnectionIs(loop, transport_test::connectedPair(loop).a,
                                                     AttrLogConnection::Options{0, 63, {}, nullptr});
            }),
            "AttrLogConnection::outputLimit < 64 not allowed");

  // Nothing listens yet: the client reports and tries again, and mirrors
  // the source as soon as there is one.
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  options.retryDelay = 1ms;
  std::vector<std::string> reports;
  Kiv::AttrLogClient client(loop, path, options, nullptr, [&](String8 const& t) { reports.push_back(t.str()); });
  ASSERT_TRUE(loop.runUntil([&] { return reports.size() >= 3; }, 5000ms));
  EXPECT_EQ(reports[0], "connect " + path.str() + ": No such file or directory");
  EXPECT_FALSE(client.connection());
  Source source(loop, path);
  source.config->serverIs(Ntp::Server(serverKey(0)));
  ASSERT_TRUE(loop.runUntil([&] { return client.connection() && mirroredServers(*client.connection()) == 1; },
                            5000ms));
  EXPECT_EQ(client.connects(), 1u);
}

}  // namespace

namespace {

using Kiv::NboAttrLog::PeerLimits;
using replkit::Budget;

// A message of a peer of the server: for entity id (first, 1), or an orphan
// announcement of that id.
std::string peerMessage(std::uint32_t first, std::int32_t attr, std::string const& payload) {
  std::string header = u32(first) + u32(first == 1 ? 0 : 1) + u32(static_cast<std::uint32_t>(attr)) +
                       std::string("\x01", 1) + std::string(9, '\0');
  return u32(static_cast<std::uint32_t>(header.size() + payload.size())) + header + payload;
}
std::string text(std::string const& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
std::string announcements(char const* type, std::uint32_t count, std::uint32_t from = 0) {
  std::string all;
  for (std::uint32_t i = from; i < from + count; ++i)
    all += peerMessage(1, 136, "\x01\x41" + text(type) + "\x43" + text("e" + std::to_string(i)) + "\x44" +
                                   u32(3 + 2 * i) + u32(1) + "\x03");
  return all;
}
// A piece of the trustedKeys of the Config announced as (first, 1): count
// bytes at offset of a text of total bytes.
std::string piece(std::uint32_t total, std::uint32_t offset, std::uint32_t count, std::uint32_t first = 3) {
  return peerMessage(first, 260, "\x01" + u32(total) + u32(offset) + u32(count) + std::string(count, '7') + "\x03");
}

TEST(AttrLogConnection, WhatPeersMakeAServerHoldIsBoundedAndOnlyThePeerBeyondABoundIsClosed) {
  constexpr std::uint32_t KiB = 1024;
  PeerLimits const defaults;
  // A string in pieces counts the total its first piece announces, from
  // that piece on: 48 KiB here.
  std::string const pieces = announcements("Ntp::Config", 1) + piece(48 * KiB, 0, 40 * KiB);
  // One byte that announces the longest text a piece may: 64 MiB.
  std::string const longest = announcements("Ntp::Config", 1) + piece(64u << 20, 0, 1);
  struct Case {
    char const* what;
    PeerLimits connection;  // each of the server's connections
    PeerLimits budget;      // the process's
    std::vector<std::string> peers;
    std::vector<std::string> closed;  // per peer: why the server closed it, empty when it did not
    std::size_t sharedDir = 0;        // the bound of one directory for all peers; 0: one each
  } const cases[] = {
      {"announcements with the defaults", defaults, Kiv::globalNboAttrLogDemuxerManager().budget(),
       {announcements("Ntp::Status", 300)},
       {"orphan announcement beyond this connection's limit of 256 announced entities"}},
      {"announcements over one connection's limit", PeerLimits{8, defaults.maxHeldPieceBytes}, PeerLimits{4096, 1u << 30},
       {announcements("Ntp::Status", 5), announcements("Ntp::Status", 20)},
       {"", "orphan announcement beyond this connection's limit of 8 announced entities"}},
      {"announcements over the process's budget", defaults, PeerLimits{12, 1u << 30},
       {announcements("Ntp::Status", 5), announcements("Ntp::Config", 5), announcements("Ntp::Status", 5)},
       {"", "", "orphan announcement beyond the process's budget of 12 entities announced by peers"}},
      {"pieces over one connection's limit", PeerLimits{256, 64 * KiB}, PeerLimits{4096, 1u << 30},
       {pieces + piece(48 * KiB, 40 * KiB, 4 * KiB),
        announcements("Ntp::Config", 2) + piece(48 * KiB, 0, 40 * KiB) + piece(48 * KiB, 0, 1, 5)},
       {"", "peer holds 98304 bytes of strings in pieces, beyond this connection's limit of 65536 bytes"}},
      {"a first piece announcing a total over one connection's limit", PeerLimits{256, 64 * KiB},
       PeerLimits{4096, 1u << 30}, {longest},
       {"peer holds 67108864 bytes of strings in pieces, beyond this connection's limit of 65536 bytes"}},
      {"pieces over the process's budget", defaults, PeerLimits{4096, 100 * KiB},
       {pieces, pieces, pieces},
       {"", "", "peers hold 147456 bytes of strings in pieces, beyond the process's budget of 102400 bytes"}},
      {"a first piece announcing a total over the process's budget", defaults, PeerLimits{4096, 100 * KiB},
       {pieces, longest},
       {"", "peers hold 67158016 bytes of strings in pieces, beyond the process's budget of 102400 bytes"}},
      {"announcements into one directory beyond its bound", defaults, PeerLimits{4096, 1u << 30},
       {announcements("Ntp::Status", 5), announcements("Ntp::Status", 5, 5)},
       {"", "orphan announcement beyond its directory's limit of 8 entities"}, 8},
  };
  auto& manager = Kiv::globalNboAttrLogDemuxerManager();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Budget budget(c.budget);
    TempDir tmp;
    String8 path(tmp.path("ntp"));
    EventLoop loop;
    Source source(loop, path);
    source.options.peerLimits = c.connection;
    if (c.sharedDir) {
      source.options.dir = Kiv::makePtr<Kiv::Dir>();
      source.options.dir->maxEntriesIs(c.sharedDir);
    }
    source.config->serverIs(Ntp::Server(serverKey(0)));
    auto mirror = mirrorAt(loop, path);
    ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 1; }, 5000ms));
    std::vector<Ptr<FdConnection>> peers;
    for (std::size_t i = 0; i < c.peers.size(); ++i) {
      peers.push_back(Kiv::unixSocketConnect(loop, path));
      peers.back()->outputLimitIs(1u << 20);
      Ntp::testing::largestAllocationSinceLastCall();
      ASSERT_TRUE(peers.back()->write(formatMessage() + c.peers[i]));
      ASSERT_TRUE(loop.runUntil([&] { return source.links.size() == i + 2; }, 5000ms));
      AttrLogConnection& link = *source.links.back();
      ASSERT_TRUE(loop.runUntil(
          [&] { return !link.isOpen() || link.bytesReceived() == formatMessage().size() + c.peers[i].size(); },
          5000ms));
      EXPECT_EQ(link.closeReason(), String8(c.closed[i])) << "peer " << i;
      // A total is counted before anything is allocated for it: no block
      // came near the 64 MiB that a refused first piece announces.
      EXPECT_LT(Ntp::testing::largestAllocationSinceLastCall(), std::size_t{4} << 20) << "peer " << i;
      // The bounds hold, with nothing of a refused message kept.
      EXPECT_LE(manager.announcedEntities(), c.budget.maxAnnouncedEntities);
      EXPECT_LE(manager.heldPieceBytes(), c.budget.maxHeldPieceBytes);
      if (link.isOpen()) {
        EXPECT_LE(link.demuxer()->announcedEntities(), c.connection.maxAnnouncedEntities);
        EXPECT_LE(link.demuxer()->heldPieceBytes(), c.connection.maxHeldPieceBytes);
      }
      EXPECT_LE(link.dir()->entries(), std::min(c.connection.maxAnnouncedEntities, c.budget.maxAnnouncedEntities));
      EXPECT_LE(link.dir()->entries(), link.dir()->maxEntries());
    }
    // The good mirror beside them keeps mirroring.
    source.config->serverIs(Ntp::Server(serverKey(1)));
    ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 2; }, 5000ms));
    EXPECT_TRUE(source.links[0]->isOpen());
    EXPECT_EQ(manager.announcedEntities(), mirror->demuxer()->announcedEntities() + [&] {
      std::size_t n = 0;
      for (auto const& link : source.links) n += link->isOpen() ? link->demuxer()->announcedEntities() : 0;
      return n;
    }());
    // What closes gives its share back.
    for (auto const& link : source.links) link->close();
    mirror->close();
    EXPECT_EQ(manager.announcedEntities(), 0u);
    EXPECT_EQ(manager.heldPieceBytes(), 0u);
  }
}

TEST(AttrLogConnection, AMirrorThatOnlyListensKeepsReceivingUntilItCloses) {
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Source source(loop, path);
  source.config->serverIs(Ntp::Server(serverKey(0)));
  auto mirror = mirrorAt(loop, path);
  ASSERT_EQ(::shutdown(mirror->connection()->fd(), SHUT_WR), 0);
  ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 1; }, 5000ms));
  ASSERT_TRUE(loop.runUntil([&] { return source.links.size() == 1 && source.links[0]->connection()->inputEnded(); },
                            5000ms));
  for (std::size_t i = 1; i <= 50; ++i) source.config->serverIs(Ntp::Server(serverKey(i)));
  ASSERT_TRUE(loop.runUntil([&] { return mirroredServers(*mirror) == 51; }, 5000ms));
  EXPECT_TRUE(source.links[0]->isOpen());
  EXPECT_TRUE(source.closes.empty());
  // Closed with nothing left unread, which would reset the connection.
  ASSERT_TRUE(loop.runUntil([&] { return source.links[0]->idle() && drained(*mirror); }, 5000ms));
  mirror->close();
  ASSERT_TRUE(loop.runUntil([&] { return !source.closes.empty(); }, 5000ms));
  EXPECT_EQ(source.closes, std::vector<std::string>{"peer closed the connection"});
}

}  // namespace

namespace {

// The mirror's side of an in-step test: what it saw when it was told it
// was in step.
struct StepLog {
  std::vector<std::string> states;  // both entities' text at each in-step call
  std::size_t entities = 0;         // directory entries at the last call
};

std::string mirrored(Kiv::Dir& dir) {
  auto c = dir.entity<Config>("c");
  auto s = dir.entity<Status>("s");
  return c && s ? replkit::textOf(*c) + replkit::textOf(*s) : "not both mirrored";
}

// A source whose transfer spans many rounds (small outputs, a Config of
// many servers with a long text sent in pieces, then a Status, which has no
// collection and comes last): the mirror is told it is in step once, when
// it holds the whole of both, and not at the end of the Config's last
// collection; a long text in pieces takes it out of step without telling it
// again; an entity attached later takes it out of step until its transfer
// has arrived, and tells it once more. Nothing goes back.
TEST(AttrLogConnection, AMirrorIsToldItIsInStepWhenThePublishersWholeTransferHasArrived) {
  EventLoop loop;
  std::array<int, 2> fds = Kiv::unixSocketPair();
  AttrLogConnection::Options small;
  small.outputLimit = 256;
  auto source = AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<FdConnection>(loop, fds[0], Kiv::ConnectionSide::accepting), small);
  auto config = Config::ConfigIs("c");
  auto status = Status::StatusIs("s");
  for (std::size_t i = 0; i < 200; ++i) config->serverIs(Ntp::Server(serverKey(i)));
  config->trustedKeysIs(String8(std::string(3000, '7')));
  status->restartsOnIntfChangesEnabledIs(false);
  std::string const expected = replkit::textOf(*config) + replkit::textOf(*status);

  StepLog log;
  AttrLogConnection::Options options;
  options.inStepHandler = [&](AttrLogConnection& c) {
    log.states.push_back(mirrored(*c.dir()));
    log.entities = c.dir()->entries();
  };
  auto mirror = AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<FdConnection>(loop, fds[1], Kiv::ConnectionSide::connecting), options);
  EXPECT_EQ(mirror->dir()->entity<Config>("c"), nullptr);
  source->entityIs(config);
  source->entityIs(status);
  EXPECT_FALSE(source->idle());
  ASSERT_TRUE(loop.runUntil([&] { return !log.states.empty(); }, 5000ms));
  EXPECT_EQ(log.states, std::vector<std::string>{expected});
  EXPECT_TRUE(mirror->inStep());
  EXPECT_FALSE(source->inStep());  // the mirror publishes nothing
  // A look-up by the wrong type or name finds nothing.
  EXPECT_EQ(mirror->dir()->entity<Status>("c"), nullptr);
  EXPECT_EQ(mirror->dir()->entity<Config>("s"), nullptr);

  // A long text in pieces: out of step while it is incomplete, and not told
  // again when it completes.
  config->trustedKeysIs(String8(std::string(3000, '9')));
  bool outOfStep = false;
  ASSERT_TRUE(loop.runUntil(
      [&] {
        outOfStep = outOfStep || !mirror->inStep();
        return source->idle() && mirror->dir()->entity<Config>("c")->trustedKeys() == config->trustedKeys();
      },
      5000ms));
  EXPECT_TRUE(outOfStep);
  EXPECT_TRUE(mirror->inStep());
  EXPECT_EQ(log.states.size(), 1u);

  // Another entity attached later.
  auto second = Config::ConfigIs("c2");
  second->serverIs(Ntp::Server(serverKey(7)));
  source->entityIs(second);
  ASSERT_TRUE(loop.runUntil([&] { return log.states.size() == 2; }, 5000ms));
  EXPECT_EQ(log.entities, 3u);
  EXPECT_EQ(mirror->dir()->entity<Config>("c2")->servers(), 1u);
  EXPECT_EQ(log.states[1], replkit::textOf(*config) + replkit::textOf(*status));

  ASSERT_TRUE(loop.runUntil([&] { return source->idle() && processkit::drained(*mirror); }, 5000ms));
  AttrLogConnection::Figures const sent = source->figures(), got = mirror->figures();
  EXPECT_EQ(got.bytesReceived, sent.bytesSent);
  EXPECT_EQ(got.messagesReceived, sent.messagesSent);
  EXPECT_EQ(got.bytesSent, 0u);
  EXPECT_EQ(got.messagesSent, 0u);
  EXPECT_EQ(got.badMessages + got.framingFaults + sent.badMessages, 0u);
  EXPECT_EQ(got.lastError, String8());
  mirror->close();
  EXPECT_FALSE(mirror->inStep());
}

// A client is told after each connection's transfer, so after a reconnect
// too; its figures add up its connections and count the reconnects, and
// its last error is why the first connection closed.
TEST(AttrLogClient, AClientIsToldItIsInStepAfterEachConnectionsTransferAndCountsItsReconnects) {
  TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Source source(loop, path);
  source.config->serverIs(Ntp::Server(serverKey(0)));
  std::vector<std::size_t> told;  // the servers mirrored at each call
  Kiv::AttrLogClient::Options options;
  options.retryDelay = 1ms;
  options.connection.inStepHandler = [&](AttrLogConnection& c) {
    told.push_back(c.dir()->entity<Config>("c")->servers());
  };
  Kiv::AttrLogClient client(loop, path, options);
  ASSERT_TRUE(loop.runUntil([&] { return told.size() == 1; }, 5000ms));
  EXPECT_TRUE(client.inStep());

  // The source drops the connection, changes meanwhile, and is there again.
  source.links[0]->close();
  ASSERT_TRUE(loop.runUntil([&] { return !client.inStep(); }, 5000ms));
  source.config->serverIs(Ntp::Server(serverKey(1)));
  ASSERT_TRUE(loop.runUntil([&] { return told.size() == 2; }, 5000ms));
  EXPECT_EQ(told, (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(client.inStep());
  EXPECT_EQ(client.dir()->entity<Config>("c")->servers(), 2u);

  ASSERT_TRUE(loop.runUntil(
      [&] { return source.links[1]->idle() && processkit::drained(*client.connection()); }, 5000ms));
  AttrLogConnection::Figures const f = client.figures();
  EXPECT_EQ(f.reconnects, 1u);
  EXPECT_EQ(f.bytesReceived, source.links[0]->figures().bytesSent + source.links[1]->figures().bytesSent);
  EXPECT_EQ(f.messagesReceived,
            source.links[0]->figures().messagesSent + source.links[1]->figures().messagesSent);
  EXPECT_EQ(f.bytesSent, 0u);
  EXPECT_EQ(f.lastError, "connection to " + path.str() + " closed: peer closed the connection");
}

}  // namespace
