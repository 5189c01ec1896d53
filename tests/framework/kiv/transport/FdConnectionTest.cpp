// Kiv::FdConnection over socketpairs: bounded output and drain, split input,
// pauses, closes and failures, and consumers that reject their input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>

#include "Kiv/EventLoop.h"
#include "Kiv/Exception.h"
#include "Kiv/FdConnection.h"
#include "TransportHelpers.h"

namespace {

using namespace std::chrono_literals;
using Kiv::EventLoop;
using Kiv::FdConnection;
using transport_test::connectedPair;
using transport_test::Recorder;

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Sends text through out, as much as its output takes whenever it drains.
struct Sender {
  FdConnection* out;
  std::string text;
  std::size_t sent = 0;
  std::mt19937* rng = nullptr;  // with one: offers pieces of random size

  void start() {
    out->drainHandlerIs([this] { push(); });
    push();
  }
  void push() {
    while (sent < text.size()) {
      std::size_t offer = text.size() - sent;
      if (rng) offer = std::min<std::size_t>(offer, 1 + (*rng)() % 50);
      std::size_t n = out->writeSome(std::string_view(text).substr(sent, offer));
      EXPECT_LE(out->outputSize(), out->outputLimit());
      sent += n;
      if (n < offer) break;  // full: the drain handler comes back
    }
  }
};

TEST(FdConnectionTest, RandomLimitsChunksAndPausesDeliverEveryByteBothWays) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 20; ++round) {
    EventLoop loop;
    auto pair = connectedPair(loop);
  auto& a = pair.a;
  auto& b = pair.b;
    a->outputLimitIs(1 + rng() % 64);
    b->outputLimitIs(1 + rng() % 64);
    a->readChunkIs(1 + rng() % 17);
    b->readChunkIs(1 + rng() % 17);
    Recorder ra, rb;
    ra.attach(*a);
    rb.attach(*b);
    Sender toB{a.get(), randomBytes(rng, 1 + rng() % 20000), 0, &rng};
    Sender toA{b.get(), randomBytes(rng, 1 + rng() % 20000), 0, &rng};
    toB.start();
    toA.start();
    // Now and then the receivers stop reading for a moment.
    std::function<void()> toggle = [&] {
      FdConnection* c = rng() % 2 ? a.get() : b.get();
      c->inputPausedIs(!c->inputPaused());
      loop.timerIs(std::chrono::milliseconds(rng() % 3), toggle);
    };
    loop.timerIs(0ms, toggle);
    bool done = loop.runUntil([&] { return ra.input.size() == toA.text.size() && rb.input.size() == toB.text.size(); },
                              20000ms);
    ASSERT_TRUE(done) << "round " << round << ": " << ra.input.size() << "/" << toA.text.size() << ", "
                      << rb.input.size() << "/" << toB.text.size();
    EXPECT_EQ(ra.input, toA.text);
    EXPECT_EQ(rb.input, toB.text);
    EXPECT_TRUE(ra.closes.empty());
    EXPECT_TRUE(rb.closes.empty());
  }
}

// The way a stream with a buffer of its own rides on a connection: bytes
// are added to the buffer from anywhere (here from timers, as a setter
// called by the program would), a preparer and the drain handler move them
// into the connection, and the producer resumes when the buffer has room.
TEST(FdConnectionTest, AStreamBufferFlushedByAPreparerAndTheDrainHandlerArrivesWhole) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  EventLoop loop;
  auto pair = connectedPair(loop);
  Recorder rb;
  rb.attach(*pair.b);
  pair.a->outputLimitIs(4096);
  std::string const text = randomBytes(rng, 1 << 20);
  std::size_t produced = 0;
  std::string buffer;  // the stream's own output, limited to 3000 bytes
  std::size_t const bufferLimit = 3000;
  auto flush = [&] { buffer.erase(0, pair.a->writeSome(buffer)); };
  std::function<void()> produce = [&] {
    // A burst of "messages" while the buffer has room, then wait for it.
    while (produced < text.size() && buffer.size() < bufferLimit) {
      std::size_t n = std::min<std::size_t>({text.size() - produced, 1 + rng() % 700, bufferLimit - buffer.size()});
      buffer.append(text, produced, n);
      produced += n;
    }
  };
  loop.prepareIs(flush);
  pair.a->drainHandlerIs([&] {
    flush();
    if (buffer.size() < bufferLimit) loop.timerIs(0ms, produce);
  });
  loop.timerIs(0ms, produce);
  ASSERT_TRUE(loop.runUntil([&] { return rb.input.size() == text.size(); }, 20000ms)) << rb.input.size();
  EXPECT_EQ(rb.input, text);
}

TEST(FdConnectionTest, OutputTakesBlocksWholeOrNotAtAllAndDrainsFromTheLoopOnly) {
  transport_test::RecordedPair t;
  EventLoop& loop = t.loop;
  auto& a = t.pair.a;
  Recorder &ra = t.ra, &rb = t.rb;
  a->outputLimitIs(10);
  EXPECT_EQ(a->outputRoom(), 10u);
  EXPECT_TRUE(a->write("12345678"));
  EXPECT_EQ(a->outputRoom(), 2u);
  EXPECT_FALSE(a->write("abc"));  // does not fit: nothing of it is taken
  EXPECT_EQ(a->outputSize(), 8u);
  EXPECT_EQ(a->writeSome("abc"), 2u);
  EXPECT_EQ(a->writeSome("x"), 0u);
  EXPECT_TRUE(a->write(""));
  EXPECT_EQ(ra.drains, 0);  // never from within a write
  ASSERT_TRUE(loop.runUntil([&] { return rb.input.size() == 10; }, 5000ms));
  EXPECT_EQ(rb.input, "12345678ab");
  EXPECT_EQ(ra.drains, 1);
  EXPECT_EQ(a->outputRoom(), 10u);
  EXPECT_FALSE(a->write("12345678901"));  // longer than the limit: never fits

  // Lowering the limit below what is buffered leaves no room until it drains.
  EXPECT_TRUE(a->write("123456"));
  a->outputLimitIs(4);
  EXPECT_EQ(a->outputRoom(), 0u);
  ASSERT_TRUE(loop.runUntil([&] { return ra.drains == 2; }, 5000ms));
  EXPECT_EQ(a->outputRoom(), 4u);
  EXPECT_EQ(rb.drains, 0);  // b wrote nothing, so it never drained
}

TEST(FdConnectionTest, APausedReaderHoldsBackTheWriterUntilItResumes) {
  transport_test::RecordedPair t;
  EventLoop& loop = t.loop;
  auto &a = t.pair.a, &b = t.pair.b;
  Recorder& rb = t.rb;
  b->inputPausedIs(true);
  a->outputLimitIs(4096);
  Sender s{a.get(), std::string(4 << 20, 'z')};
  s.start();
  // The kernel buffers fill, then a's own output, and a waits.
  loop.runUntil([] { return false; }, 100ms);
  EXPECT_LT(s.sent, s.text.size());
  EXPECT_EQ(a->outputRoom(), 0u);
  EXPECT_TRUE(rb.input.empty());
  b->inputPausedIs(false);
  ASSERT_TRUE(loop.runUntil([&] { return rb.input.size() == s.text.size(); }, 20000ms));
  EXPECT_EQ(rb.input, s.text);
}

TEST(FdConnectionTest, PeerCloseIsReportedOnceAndAClosedConnectionTakesNothing) {
  transport_test::RecordedPair t;
  EventLoop& loop = t.loop;
  auto &a = t.pair.a, &b = t.pair.b;
  Recorder &ra = t.ra, &rb = t.rb;
  ASSERT_TRUE(b->write("last words"));
  ASSERT_TRUE(loop.runUntil([&] { return b->outputSize() == 0; }, 5000ms));
  b->close();  // the program's own close: no handler
  b->close();
  EXPECT_FALSE(b->isOpen());
  EXPECT_EQ(b->fd(), -1);
  ASSERT_TRUE(loop.runUntil([&] { return !ra.closes.empty(); }, 5000ms));
  EXPECT_EQ(ra.input, "last words");  // what was sent before the close arrives first
  EXPECT_EQ(ra.closes, std::vector<std::string>{"peer closed the connection"});
  EXPECT_EQ(a->closeReason().view(), "peer closed the connection");
  EXPECT_TRUE(rb.closes.empty());
  EXPECT_TRUE(b->closeReason().empty());
  EXPECT_FALSE(a->write("x"));
  EXPECT_EQ(a->writeSome("x"), 0u);
  EXPECT_EQ(a->outputRoom(), 0u);
  EXPECT_EQ(loop.watches(), 0u);
  loop.runOnce(0ms);
  EXPECT_EQ(ra.closes.size(), 1u);
}

TEST(FdConnectionTest, APeerThatShutsItsSendingSideKeepsTheConnectionUntilItCloses) {
  transport_test::RecordedPair t;
  EventLoop& loop = t.loop;
  auto &a = t.pair.a, &b = t.pair.b;
  Recorder &ra = t.ra, &rb = t.rb;
  ASSERT_TRUE(b->write("only this"));
  ASSERT_TRUE(loop.runUntil([&] { return b->outputSize() == 0; }, 5000ms));
  ASSERT_EQ(::shutdown(b->fd(), SHUT_WR), 0);  // b only listens from now on
  ASSERT_TRUE(loop.runUntil([&] { return a->inputEnded(); }, 5000ms));
  EXPECT_EQ(ra.input, "only this");
  EXPECT_TRUE(a->isOpen());
  EXPECT_TRUE(ra.closes.empty());
  // a still has things to send, and b receives them.
  for (char const* text : {"one", "two"}) ASSERT_TRUE(a->write(text));
  ASSERT_TRUE(loop.runUntil([&] { return rb.input == "onetwo"; }, 5000ms));
  EXPECT_TRUE(a->isOpen());
  // Nothing waits to be sent: the close of b is still seen.
  b->close();
  ASSERT_TRUE(loop.runUntil([&] { return !ra.closes.empty(); }, 5000ms));
  EXPECT_EQ(ra.closes, std::vector<std::string>{"peer closed the connection"});
}

TEST(FdConnectionTest, WritingToAGonePeerFailsWithoutASignal) {
  transport_test::RecordedPair t;
  EventLoop& loop = t.loop;
  auto &a = t.pair.a, &b = t.pair.b;
  Recorder& ra = t.ra;
  a->inputPausedIs(true);  // so that the write, not the read, finds the peer gone
  b = nullptr;             // the last reference closes it
  ASSERT_TRUE(a->write("into the void"));
  ASSERT_TRUE(loop.runUntil([&] { return !ra.closes.empty(); }, 5000ms));
  EXPECT_EQ(ra.closes, std::vector<std::string>{"write failed: Broken pipe"});
}

TEST(FdConnectionTest, AConsumerThatRejectsItsInputClosesOnlyItsConnection) {
  EventLoop loop;
  auto bad = connectedPair(loop);
  auto good = connectedPair(loop);
  Recorder rBadPeer, rGood;
  std::vector<std::string> badCloses;
  bad.b->inputHandlerIs([](std::string_view bytes) {
    if (bytes.find('!') != std::string_view::npos) throw Kiv::RangeException("garbage in the stream");
  });
  bad.b->closeHandlerIs([&](Kiv::String8 const& r) { badCloses.push_back(r.str()); });
  rBadPeer.attach(*bad.a);
  rGood.attach(*good.b);
  bad.b->readChunkIs(1);
  ASSERT_TRUE(bad.a->write("fine, then !garbage"));
  ASSERT_TRUE(good.a->write("first"));
  ASSERT_TRUE(loop.runUntil([&] { return !badCloses.empty() && !rBadPeer.closes.empty(); }, 5000ms));
  EXPECT_EQ(badCloses, std::vector<std::string>{"garbage in the stream"});
  EXPECT_FALSE(bad.b->isOpen());
  EXPECT_EQ(rBadPeer.closes.size(), 1u);  // its peer sees the close
  ASSERT_TRUE(good.a->write(" and more"));
  ASSERT_TRUE(loop.runUntil([&] { return rGood.input == "first and more"; }, 5000ms));
  EXPECT_TRUE(rGood.closes.empty());
  EXPECT_TRUE(good.a->isOpen());
}

TEST(FdConnectionTest, HandlersMayCloseReplaceThemselvesAndDropTheLastReference) {
  EventLoop loop;
  auto pair = connectedPair(loop);
  auto& a = pair.a;
  auto& b = pair.b;
  std::string got;
  // The input handler replaces itself, then closes its connection and drops
  // the only reference to it while running.
  b->readChunkIs(2);
  b->inputHandlerIs([&](std::string_view bytes) {
    got.append(bytes);
    b->inputHandlerIs([&](std::string_view more) {
      got.append(more);
      b->close();
      b = nullptr;
    });
  });
  ASSERT_TRUE(a->write("abcdef"));
  ASSERT_TRUE(loop.runUntil([&] { return !b; }, 5000ms));
  EXPECT_EQ(got, "abcd");

  // A close handler that drops the last reference, and a drain handler that
  // throws.
  auto p = connectedPair(loop);
  Kiv::Ptr<FdConnection> held = p.a;
  p.a = nullptr;
  std::string reason;
  held->drainHandlerIs([] { throw Kiv::RangeException("producer failed"); });
  held->closeHandlerIs([&](Kiv::String8 const& r) {
    reason = r.str();
    held = nullptr;
  });
  ASSERT_TRUE(held->write("x"));
  ASSERT_TRUE(loop.runUntil([&] { return !held; }, 5000ms));
  EXPECT_EQ(reason, "producer failed");
}

TEST(FdConnectionTest, OnlyStreamSocketsAndSensibleLimitsAreTaken) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  int dgram[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
  ::close(dgram[1]);
  struct Case {
    int fd;
    std::string text;
  };
  Case const cases[] = {
      {fds[0], "FdConnection descriptor " + std::to_string(fds[0]) + " is not a stream socket"},
      {dgram[0], "FdConnection descriptor " + std::to_string(dgram[0]) + " is not a stream socket"},
      {-1, "FdConnection descriptor -1 not allowed"},
  };
  for (Case const& c : cases) {
    try {
      Kiv::makePtr<FdConnection>(loop, c.fd);
      ADD_FAILURE() << c.text;
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.what(), c.text);
    }
    if (c.fd >= 0) {
      EXPECT_EQ(::fcntl(c.fd, F_GETFD), -1) << "the descriptor is closed even when refused";
    }
  }
  EXPECT_EQ(loop.watches(), 0u);

  auto pair = connectedPair(loop);
  auto& a = pair.a;
  std::pair<std::function<void()>, char const*> const limits[] = {
      {[&] { a->outputLimitIs(0); }, "FdConnection::outputLimit < 1 not allowed"},
      {[&] { a->readChunkIs(0); }, "FdConnection::readChunk < 1 not allowed"},
      {[&] { a->readChunkIs(FdConnection::kMaxReadChunk + 1); }, "FdConnection::readChunk > 16777216 not allowed"},
  };
  for (auto const& [call, text] : limits) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  EXPECT_EQ(a->outputLimit(), FdConnection::kDefaultOutputLimit);
  EXPECT_EQ(a->readChunk(), FdConnection::kDefaultReadChunk);
}

}  // namespace
