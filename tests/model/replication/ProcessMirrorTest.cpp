// Replication between two processes over real sockets (Kiv::AttrLogConnection
// on each side): a large source mirrored through a small output, random
// edits, a mirror killed in the middle of its transfer and replaced, and a
// source restarted with fewer servers, whose new transfer's sweep removes
// exactly the servers it no longer holds. Every scenario prints its seed;
// NTP_SEED=N replays one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "Kiv/AttrLogClient.h"
#include "Kiv/Exception.h"
#include "framework/kiv/transport/TransportHelpers.h"
#include "model/replication/ProcessKit.h"

namespace {

using namespace processkit;

unsigned seedOf() {
  char const* fixed = std::getenv("NTP_SEED");
  unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device()();
  std::printf("seed %u (NTP_SEED=%u replays it)\n", seed, seed);
  return seed;
}

AttrLogConnection::Options sourceOptions(std::size_t limit) {
  AttrLogConnection::Options o;
  o.idSpace = 0;
  o.outputLimit = limit;
  return o;
}
AttrLogConnection::Options mirrorOptions(Ptr<Kiv::Dir> dir = nullptr) {
  AttrLogConnection::Options o;
  o.idSpace = 1;
  o.outputLimit = 4096;
  o.dir = std::move(dir);
  return o;
}

// Runs the source's loop until everything is in the socket.
bool settle(Kiv::EventLoop& loop, AttrLogConnection& link) {
  return loop.runUntil([&] { return link.idle(); }, 120000ms);
}

TEST(ProcessMirror, ALargeSourceThroughA4KiBOutputEndsEqualAfterItsTransferAndAfterRandomEdits) {
  unsigned seed = seedOf();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Sizes sizes;
  std::array<int, 2> stream = Kiv::unixSocketPair();
  std::array<int, 2> control = Kiv::unixSocketPair();
  pid_t child = spawn([&] {
    ::close(stream[0]);
    ::close(control[0]);
    Kiv::EventLoop loop;
    auto link =
        AttrLogConnection::AttrLogConnectionIs(loop, Kiv::makePtr<Kiv::FdConnection>(loop, stream[1]), mirrorOptions());
    Control ctl(loop, control[1]);
    return serveMirror(loop, link, ctl);
  });
  ::close(stream[1]);
  ::close(control[1]);

  Kiv::EventLoop loop;
  auto config = Config::ConfigIs("c");
  auto status = Status::StatusIs("s");
  fill(*config, *status, sizes, seed);
  ASSERT_EQ(config->servers(), sizes.servers);
  auto link =
      AttrLogConnection::AttrLogConnectionIs(loop, Kiv::makePtr<Kiv::FdConnection>(loop, stream[0]), sourceOptions(4096));
  Control ctl(loop, control[0]);
  link->entityIs(config);
  link->entityIs(status);
  ASSERT_TRUE(settle(loop, *link));
  ctl.say("check");
  EXPECT_EQ(ctl.await(loop), summary(*config, *status)) << "after the initial transfer";

  // Edits in bursts, the stream flowing between them.
  std::mt19937 rng(seed);
  for (int i = 0; i < 10000; ++i) {
    edit(*config, *status, sizes, rng);
    if (rng() % 50 == 0) loop.runOnce(0ms);
  }
  ASSERT_TRUE(settle(loop, *link));
  ctl.say("check");
  EXPECT_EQ(ctl.await(loop), summary(*config, *status)) << "after the edits";
  EXPECT_EQ(link->bytesReceived(), 0u) << "the mirror wrote back";
  EXPECT_TRUE(link->isOpen()) << link->closeReason().str();
  ctl.say("quit");
  loop.runUntil([&] { return ctl.conn->outputSize() == 0; }, 5000ms);
  EXPECT_EQ(waitExit(child), 0);
}

TEST(ProcessMirror, AMirrorKilledInTheMiddleOfItsTransferIsReplacedByOneThatEndsEqual) {
  unsigned seed = seedOf();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Sizes sizes;
  sizes.servers /= 5;
  transport_test::TempDir dir;
  String8 path(dir.path("ntp"));

  Kiv::EventLoop loop;
  auto config = Config::ConfigIs("c");
  auto status = Status::StatusIs("s");
  fill(*config, *status, sizes, seed);
  std::vector<Ptr<AttrLogConnection>> links;
  Kiv::UnixSocketServer server(loop, path, [&](Ptr<Kiv::FdConnection> const& c) {
    auto link = AttrLogConnection::AttrLogConnectionIs(loop, c, sourceOptions(4096));
    link->entityIs(config);
    link->entityIs(status);
    links.push_back(link);
  });

  auto mirror = [&](int controlFd) {
    return spawn([&, controlFd] {
      Kiv::EventLoop childLoop;
      auto link = AttrLogConnection::AttrLogConnectionIs(childLoop, Kiv::unixSocketConnect(childLoop, path),
                                                         mirrorOptions());
      Control ctl(childLoop, controlFd);
      return serveMirror(childLoop, link, ctl);
    });
  };
  std::array<int, 2> c1 = Kiv::unixSocketPair();
  pid_t first = mirror(c1[1]);
  ::close(c1[1]);
  // Kill it when a part of the transfer has gone out.
  ASSERT_TRUE(loop.runUntil([&] { return !links.empty() && links[0]->bytesSent() > 100000; }, 60000ms));
  ::kill(first, SIGKILL);
  EXPECT_EQ(waitExit(first), -1);
  ::close(c1[0]);
  ASSERT_TRUE(loop.runUntil([&] { return !links[0]->isOpen(); }, 60000ms));
  EXPECT_NE(links[0]->closeReason(), String8());
  // Edits while no mirror is connected.
  std::mt19937 rng(seed);
  for (int i = 0; i < 500; ++i) edit(*config, *status, sizes, rng);

  std::array<int, 2> c2 = Kiv::unixSocketPair();
  pid_t second = mirror(c2[1]);
  ::close(c2[1]);
  Control ctl(loop, c2[0]);
  ASSERT_TRUE(loop.runUntil([&] { return links.size() == 2; }, 60000ms));
  ASSERT_TRUE(settle(loop, *links[1]));
  ctl.say("check");
  EXPECT_EQ(ctl.await(loop), summary(*config, *status));
  ctl.say("quit");
  loop.runUntil([&] { return ctl.conn->outputSize() == 0; }, 5000ms);
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(links[1]->bytesReceived(), 0u);
}

// Records the servers the mirror's observers are told of.
class ServerLog : public Config::NotifieeConst {
 public:
  std::set<std::string> removed, changed;
  void onServer(Ntp::VrfAndHost const& k) override {
    auto it = notifier()->serverIteratorConst(k);
    (!it.done() && it.key() == k ? changed : removed).insert(Ntp::valueToStrep(k).str());
  }
};

TEST(ProcessMirror, ASourceRestartedWithFewerServersIsMirroredAndTheSweepRemovesExactlyTheMissingOnes) {
  unsigned seed = seedOf();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Sizes sizes;
  sizes.servers /= 5;
  transport_test::TempDir tmp;
  String8 path(tmp.path("ntp"));

  // A source process serving its state at path until it is killed; it says
  // "ready" once it listens and its summary once a mirror is up to date.
  auto source = [&](Sizes const& s, int controlFd) {
    return spawn([&, s, controlFd] {
      Kiv::EventLoop childLoop;
      auto config = Config::ConfigIs("c");
      auto status = Status::StatusIs("s");
      fill(*config, *status, s, seed);
      Control ctl(childLoop, controlFd);
      Ptr<AttrLogConnection> link;
      Kiv::UnixSocketServer server(childLoop, path, [&](Ptr<Kiv::FdConnection> const& c) {
        link = AttrLogConnection::AttrLogConnectionIs(childLoop, c, sourceOptions(4096));
        link->entityIs(config);
        link->entityIs(status);
      });
      ctl.say("ready");
      childLoop.runUntil([&] { return link && link->idle(); }, 120000ms);
      ctl.say(summary(*config, *status));
      childLoop.runUntil([] { return false; }, 120000ms);
      return 0;
    });
  };

  // The mirror, here: a client that connects again whenever its connection
  // drops, with one directory for all its connections.
  Kiv::EventLoop loop;
  auto log = Kiv::makePtr<ServerLog>();
  std::vector<std::string> reports;
  std::unique_ptr<Kiv::AttrLogClient> client;
  auto connect = [&] {
    Kiv::AttrLogClient::Options options;
    options.connection = mirrorOptions();
    options.retryDelay = 5ms;
    client = std::make_unique<Kiv::AttrLogClient>(
        loop, path, options,
        [&](Ptr<AttrLogConnection> const& link) {
          link->demuxer()->entityMadeHookIs([&](Ptr<Kiv::Entity> const& e) {
            if (auto c = Kiv::ptrCast<Config>(e)) {
              log->notifierIs(c);
              log->isRegisteredNotifieeIs(true);
            }
          });
        },
        [&](String8 const& text) { reports.push_back(text.str()); });
  };
  // Waits for the source's summary, then for the bytes still in the socket.
  auto upToDate = [&](Control& ctl) {
    std::string expected = ctl.await(loop);
    EXPECT_TRUE(loop.runUntil([&] { return client->connection() && drained(*client->connection()); }, 60000ms));
    return expected;
  };

  std::array<int, 2> c1 = Kiv::unixSocketPair();
  pid_t first = source(sizes, c1[1]);
  ::close(c1[1]);
  Control ctl1(loop, c1[0]);
  ASSERT_EQ(ctl1.await(loop), "ready");
  connect();
  Kiv::Dir& dir = *client->dir();
  std::string expected = upToDate(ctl1);
  EXPECT_EQ(summaryOf(dir), expected) << "the first source";

  ::kill(first, SIGKILL);
  EXPECT_EQ(waitExit(first), -1);
  // The client finds the socket file that the killed source left, and
  // nothing listening at it, until the next source replaces it.
  ASSERT_TRUE(loop.runUntil([&] { return reports.size() >= 2; }, 60000ms));
  EXPECT_EQ(reports[0], "connection to " + path.str() + " closed: peer closed the connection");
  EXPECT_EQ(reports[1], "connect " + path.str() + ": Connection refused");
  // The mirror keeps its state while its source is away.
  EXPECT_EQ(summaryOf(dir), expected);

  // The new source holds the same data but for its last servers; it
  // replaces the socket file that the killed one left behind.
  Sizes fewer = sizes;
  fewer.servers = sizes.servers - sizes.servers / 7;
  log->removed.clear();
  log->changed.clear();
  std::array<int, 2> c2 = Kiv::unixSocketPair();
  pid_t second = source(fewer, c2[1]);
  ::close(c2[1]);
  Control ctl2(loop, c2[0]);
  ASSERT_EQ(ctl2.await(loop), "ready");
  ASSERT_TRUE(loop.runUntil([&] { return client->connects() == 2; }, 60000ms));
  std::string expected2 = upToDate(ctl2);
  EXPECT_EQ(summaryOf(dir), expected2) << "the second source";
  std::set<std::string> missing;
  for (std::size_t i = fewer.servers; i < sizes.servers; ++i) missing.insert(Ntp::valueToStrep(serverKey(i)).str());
  EXPECT_EQ(log->removed, missing);
  // Servers that both sources hold alike are not touched; the random
  // fields after the servers differ, but no server does.
  EXPECT_EQ(log->changed, std::set<std::string>());
  EXPECT_EQ(client->connection()->bytesSent(), 0u);
  log->isRegisteredNotifieeIs(false);
  ::kill(second, SIGKILL);
  waitExit(second);
}

}  // namespace
