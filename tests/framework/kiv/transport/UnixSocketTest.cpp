// Serving and connecting by socket path: the socket file's mode, access by
// uid on both sides, the greeting and its reader, paths, stale sockets, and
// a served connection that reads garbage beside one that works.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Kiv/EventLoop.h"
#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/SystemException.h"
#include "Kiv/UnixSocket.h"
#include "TransportHelpers.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Kiv::EventLoop;
using Kiv::FdConnection;
using Kiv::Ptr;
using transport_test::Recorder;
using transport_test::TempDir;

// Plays a process of another user, or a kernel that does not answer.
struct FakeCredentials : Kiv::PeerCredentialSource {
  // The 4242 comes back in the server's report as "pid 4242"; the tests set the uid they need
  // themselves.
  Kiv::PeerCredentials credentials{4242, 0, 0};
  // An errno value. While it is not 0, the lookup throws and the credentials above are never
  // returned.
  int error = 0;
  Kiv::PeerCredentials peerCredentials(int) const override {
    // With EPERM the text becomes "getsockopt SO_PEERCRED: Operation not permitted", which the
    // server's refusal repeats after its own words.
    if (error) Kiv::throwSystemException("getsockopt SO_PEERCRED", error);
    return credentials;
  }
};

std::string uidText(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

// Does not check the length: path must leave room for a final NUL in sun_path. The zeroed struct
// supplies that NUL, since only the bytes of the path are copied.
sockaddr_un addressOf(std::string const& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// A listening socket made by hand, standing in for a server of this library
// or another program.
int rawListen(std::string const& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = addressOf(path);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog, a connect completes as soon as it is queued. The single-threaded tests rely on
  // this: they connect first and call accept afterwards.
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

int rawConnect(std::string const& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = addressOf(path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Reads fd, through the loop, until n bytes or the end have come.
std::string readAvailable(EventLoop& loop, int fd, std::size_t n) {
  std::string got;
  bool end = false;
  // The descriptor is watched in the loop that also runs the server under test. A plain blocking
  // read here would keep that server from ever accepting and answering.
  EventLoop::WatchId watch = loop.watchIs(fd, EventLoop::kReadable, [&](unsigned) {
    char buf[256];
    // MSG_DONTWAIT keeps the handler from blocking the loop. A negative result changes nothing and
    // the watch simply fires again; only 0 marks the end.
    ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) got.append(buf, static_cast<std::size_t>(r));
    end = r == 0;
  });
  // One read may take up to 256 bytes, so the result can be longer than n. After 5 seconds
  // whatever has come is returned, and the caller's comparison fails.
  loop.runUntil([&] { return got.size() >= n || end; }, 5000ms);
  // The handler refers to got and end, which die with this call, so the watch must be gone before
  // the return.
  loop.watchDel(watch);
  return got;
}

// Turns the outcome of a call into text, so that a missing exception shows up as a plain mismatch
// with the expected message. Exceptions not derived from Kiv::Exception pass through and fail the
// test.
std::string expectMessage(std::function<void()> const& call) {
  try {
    call();
  } catch (Kiv::Exception const& e) {
    return e.what();
  }
  return "no exception";
}

TEST(UnixSocketTest, ServeAndConnectCarryTheStreamBothWaysThroughAFileOfMode0600) {
  TempDir dir;
  std::string path = dir.path("ntp.sock");
  EventLoop loop;
  std::vector<Ptr<FdConnection>> served;
  Recorder serverSide, clientSide;
  // A known umask makes two checks possible: bind alone would create the file with mode 0755 under
  // 022, so 0600 must come from the server, and the constructor must leave 022 in force. The later
  // umask call reads that value and restores the caller's in one step.
  mode_t callers = ::umask(022);
  // Held by pointer so that the test can destroy the server halfway through and go on using its
  // connections.
  auto server = std::make_unique<Kiv::UnixSocketServer>(loop, path, [&](Ptr<FdConnection> const& c) {
    serverSide.attach(*c);
    // This reference keeps the connection alive after the handler returns and after the server is
    // gone.
    served.push_back(c);
  });
  EXPECT_EQ(::umask(callers), 022u) << "the caller's umask is back";
  struct stat st;
  // lstat looks at the path itself, so a symbolic link would not pass for the socket.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(server->allowedUid(), ::geteuid());
  EXPECT_EQ(server->path().str(), path);

  Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, path);
  clientSide.attach(*client);
  ASSERT_TRUE(client->write("hello server"));  // before the greeting has come
  ASSERT_TRUE(loop.runUntil([&] { return serverSide.input == "hello server"; }, 5000ms));
  ASSERT_EQ(served.size(), 1u);
  ASSERT_TRUE(served[0]->write("hello client"));
  ASSERT_TRUE(loop.runUntil([&] { return clientSide.input == "hello client"; }, 5000ms));
  EXPECT_TRUE(serverSide.closes.empty());
  EXPECT_TRUE(clientSide.closes.empty());

  // The server goes: its file with it; the served connections stay.
  server.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(client->write("still here"));
  // The recorder appends, so the text expected here is both messages run together.
  ASSERT_TRUE(loop.runUntil([&] { return serverSide.input == "hello serverstill here"; }, 5000ms));
  try {
    Kiv::unixSocketConnect(loop, path);
    FAIL() << "connected to nothing";
  } catch (Kiv::SystemException const& e) {
    EXPECT_EQ(e.what(), "connect " + path + ": No such file or directory");
    EXPECT_EQ(e.error(), ENOENT);
  }
}

TEST(UnixSocketTest, APeerOfAnotherUserIsRefusedAndBothSidesSayWhy) {
  uid_t self = ::geteuid();
  struct Case {
    uid_t peerUid;
    int error;
    std::string reason;
  };
  // The first case reads credentials that name the wrong uid, the second cannot read them at all.
  // In the second, the uid of 0 plays no part, because the lookup throws before returning it.
  std::vector<Case> const cases = {
      {self + 1, 0, "uid " + uidText(self + 1) + " is not the server's user (uid " + uidText(self) + ")"},
      {0, EPERM, "cannot read the peer's credentials: getsockopt SO_PEERCRED: Operation not permitted"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    std::string path = dir.path("s");
    EventLoop loop;
    int accepted = 0;
    std::vector<std::string> reports;
    FakeCredentials fake;
    fake.credentials.uid = c.peerUid;
    fake.error = c.error;
    Kiv::UnixSocketServer server(loop, path, [&](Ptr<FdConnection> const&) { ++accepted; });
    // Set before the loop first runs, and so before the server can accept anybody with the real
    // credentials.
    server.credentialSourceIs(fake);
    server.reportHandlerIs([&](Kiv::String8 const& t) { reports.push_back(t.str()); });
    // The client uses the real credentials of the server, which is this same process, so its own
    // check passes and only the server refuses.
    Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, path);
    Recorder r;
    r.attach(*client);
    // The server has no use for these bytes, yet the client must still receive the whole reason
    // and not merely see a broken connection.
    ASSERT_TRUE(client->write("what the refused peer had to say"));
    ASSERT_TRUE(loop.runUntil([&] { return !r.closes.empty(); }, 5000ms));
    EXPECT_EQ(r.closes, std::vector<std::string>{"refused by the server: " + c.reason});
    EXPECT_TRUE(r.input.empty());
    // A pid can be named only when the credentials were read.
    std::string who = c.error ? "refused a peer: " : "refused a peer (pid 4242): ";
    EXPECT_EQ(reports, std::vector<std::string>{who + c.reason});
    EXPECT_EQ(accepted, 0);
  }
}

TEST(UnixSocketTest, TheConnectingSideRefusesAServerOfAnotherUser) {
  TempDir dir;
  std::string path = dir.path("s");
  EventLoop loop;
  Kiv::UnixSocketServer server(loop, path, [](Ptr<FdConnection> const&) {});
  FakeCredentials other;
  other.credentials.uid = ::geteuid() + 7;
  // The check happens inside the connect call: it throws although the loop has not run and the
  // server has accepted nothing.
  EXPECT_EQ(expectMessage([&] { Kiv::unixSocketConnect(loop, path, other); }),
            "the server at " + path + " runs as uid " + uidText(::geteuid() + 7) + ", not as this user (uid " +
                uidText(::geteuid()) + ")");

  // A socket the program connected itself is checked in the same way, and
  // closed when refused.
  std::array<int, 2> fds = Kiv::unixSocketPair();
  // No path is known for a socket handed in by descriptor, so the message leaves out "at" and the
  // path.
  EXPECT_EQ(expectMessage([&] { Kiv::unixSocketClientConnection(loop, fds[0], other); }),
            "the server runs as uid " + uidText(::geteuid() + 7) + ", not as this user (uid " + uidText(::geteuid()) + ")");
  char c;
  // A result of 0 means that the other end is closed. If the refusal had left it open, this
  // blocking recv would hang the test.
  EXPECT_EQ(::recv(fds[1], &c, 1, 0), 0) << "the refused descriptor is closed";
  ::close(fds[1]);
  EXPECT_EQ(expectMessage([&] { Kiv::unixSocketClientConnection(loop, -1); }), "FdConnection descriptor -1 not allowed");
  fds = Kiv::unixSocketPair();
  // Without a source argument the real credentials are read. Both ends of the pair belong to this
  // process, so the check passes.
  Ptr<FdConnection> mine = Kiv::unixSocketClientConnection(loop, fds[0]);
  Recorder r;
  r.attach(*mine);
  // Eight bytes of greeting and two of stream in a single send: the program's handler must get
  // "ok" alone. The length is given explicitly because the greeting contains NUL bytes.
  ASSERT_EQ(::send(fds[1], "KIVS\x01\x00\x00\x00ok", 10, MSG_NOSIGNAL), 10);
  ASSERT_TRUE(loop.runUntil([&] { return r.input == "ok"; }, 5000ms));
  ::close(fds[1]);
}

TEST(UnixSocketTest, GreetingBytesAreTheDocumentedOnes) {
  TempDir dir;
  EventLoop loop;
  // What a server sends: read by hand.
  std::string path = dir.path("s");
  FakeCredentials fake;
  Kiv::UnixSocketServer server(loop, path, [](Ptr<FdConnection> const&) {});
  fake.credentials.uid = ::geteuid();
  server.credentialSourceIs(fake);
  int raw = rawConnect(path);
  // The s suffix makes a std::string of all eight bytes; a plain literal would end at the first
  // NUL.
  EXPECT_EQ(readAvailable(loop, raw, 8), "\x4b\x49\x56\x53\x01\x00\x00\x00"s);
  ::close(raw);
  // The server refers to fake instead of copying it, so the new uid applies to the next peer
  // without setting the source again.
  fake.credentials.uid = ::geteuid() + 1;
  raw = rawConnect(path);
  std::string reason = "uid " + uidText(::geteuid() + 1) + " is not the server's user (uid " + uidText(::geteuid()) + ")";
  // The reason's length takes two bytes, high byte first. A reason of 44 bytes gives 0 and 44.
  std::string refusal = "KIVS\x01\x01"s + static_cast<char>(reason.size() >> 8) + static_cast<char>(reason.size()) + reason;
  // Asking for one byte more than the refusal means that the read can finish early only at the end
  // of the stream. Equality then shows both that nothing follows the reason and that the server
  // closed.
  EXPECT_EQ(readAvailable(loop, raw, refusal.size() + 1), refusal);  // and then the end
  ::close(raw);

  // The worked example, sent by hand, read by a connecting side.
  std::string other = dir.path("o");
  int listener = rawListen(other);
  // The listener belongs to this process, so the credential check passes and only the bytes sent
  // by hand decide the outcome.
  Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, other);
  Recorder r;
  r.attach(*client);
  int peer = ::accept(listener, nullptr, nullptr);
  unsigned char const example[] = {
      0x4b, 0x49, 0x56, 0x53, 0x01, 0x01, 0x00, 0x2c, 0x75, 0x69, 0x64, 0x20, 0x31, 0x30, 0x30, 0x31, 0x20, 0x69,
      0x73, 0x20, 0x6e, 0x6f, 0x74, 0x20, 0x74, 0x68, 0x65, 0x20, 0x73, 0x65, 0x72, 0x76, 0x65, 0x72, 0x27, 0x73,
      0x20, 0x75, 0x73, 0x65, 0x72, 0x20, 0x28, 0x75, 0x69, 0x64, 0x20, 0x31, 0x30, 0x30, 0x30, 0x29};
  // Eight bytes of greeting before a reason of 44 characters.
  ASSERT_EQ(sizeof example, 52u);
  ASSERT_EQ(::send(peer, example, sizeof example, MSG_NOSIGNAL), 52);
  ASSERT_TRUE(loop.runUntil([&] { return !r.closes.empty(); }, 5000ms));
  // The uids are those in the received text, not this process's: the client repeats the server's
  // reason without checking it.
  EXPECT_EQ(r.closes, std::vector<std::string>{"refused by the server: uid 1001 is not the server's user (uid 1000)"});
  ::close(peer);
  ::close(listener);
}

TEST(UnixSocketTest, TheGreetingReaderInEverySplit) {
  struct Case {
    std::string sent;
    std::string input;  // what the program's handler gets
    // A reason is cleaned before it is shown: the escape, the 0xff and the newline each become
    // "?". That case's literal is split after \x0a because the letters of "bad" are hex digits and
    // would otherwise be read as part of the escape.
    std::string close;  // why the connection closed, or empty
  };
  // After KIVS come the version, the verdict (0 accepts, 1 refuses) and the reason's length, high
  // byte first. So \x04\x01 is 4 * 256 + 1 = 1025, one more than allowed, and is refused from the
  // length alone. \x00\x09 promises nine bytes but only the five of "trunc" follow, so the end of
  // input decides.
  std::vector<Case> const cases = {
      {"KIVS\x01\x00\x00\x00"s, "", ""},
      {"KIVS\x01\x00\x00\x00stream bytes"s, "stream bytes", ""},
      {"KIVS\x01\x00\x00\x03xyzstream"s, "stream", ""},  // an accepted greeting's reason is skipped
      {"KIVS\x01\x01\x00\x02no"s, "", "refused by the server: no"},
      {"KIVS\x01\x01\x00\x00"s, "", "refused by the server: "},
      {"KIVS\x01\x01\x00\x0a" "bad\x1b[31m\xff\n"s, "", "refused by the server: bad?[31m??"},
      {"HTTP/1.1 200 OK\r\n"s, "", "the server did not send a greeting"},
      {"KIVS\x02\x00\x00\x00"s, "", "the server's greeting has version 2, this side reads version 1"},
      {"KIVS\x01\x07\x00\x00"s, "", "the server's greeting has an unknown verdict 7"},
      {"KIVS\x01\x01\x04\x01"s, "", "the server's greeting has a reason of 1025 bytes (at most 1024)"},
      {"KIVS\x01\x01\x00\x09trunc"s, "", "peer closed the connection"},
      {"KIV"s, "", "peer closed the connection"},
  };
  TempDir dir;
  std::string path = dir.path("o");
  // One listener serves all cases. Each client is accepted right after it connects, so the queue
  // holds only that client and accept cannot return another one.
  int listener = rawListen(path);
  for (Case const& c : cases) {
    // Reads of one byte cut the greeting at every position, the odd sizes cut it at varying places
    // and can join its tail to the stream, and 1024 takes each case whole.
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 7u, 1024u}) {
      SCOPED_TRACE(testing::PrintToString(c.sent) + " in reads of " + std::to_string(chunk));
      EventLoop loop;
      Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, path);
      // Takes effect in time because the greeting is read by the loop, not by the connect call.
      client->readChunkIs(chunk);
      Recorder r;
      r.attach(*client);
      int peer = ::accept(listener, nullptr, nullptr);
      ASSERT_EQ(::send(peer, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
      if (c.close.empty()) {
        ASSERT_TRUE(loop.runUntil([&] { return r.input.size() >= c.input.size(); }, 5000ms));
        // Where no input is expected the wait above is satisfied from the start. This extra round
        // gives a stray byte or a wrong close the chance to appear.
        loop.runOnce(10ms);
        EXPECT_EQ(r.input, c.input);
        EXPECT_TRUE(r.closes.empty());
        ::close(peer);
      } else {
        ::shutdown(peer, SHUT_WR);
        // The peer has only shut its sending side and is still open. An ordinary connection would
        // stay open too, but one whose greeting is incomplete must close, since the rest can no
        // longer come.
        ASSERT_TRUE(loop.runUntil([&] { return !r.closes.empty(); }, 5000ms));
        EXPECT_EQ(r.closes, std::vector<std::string>{c.close});
        // Neither the bytes of a rejected greeting nor those of a reason may reach the program's
        // handler.
        EXPECT_EQ(r.input, "");
        ::close(peer);
      }
    }
  }
  ::close(listener);
}

TEST(UnixSocketTest, PathsThatCannotBeUsedAreRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  EventLoop loop;
  std::string base = dir.path("");
  // Fills the path to exactly 107 bytes, the most that sun_path's 108 hold with the final NUL. The
  // base has 26 bytes, so 81 are added.
  std::string longest = base + std::string(107 - base.size(), 'p');
  std::string tooLong = longest + "q";
  struct Case {
    std::string path;
    std::string text;
  };
  std::vector<Case> const cases = {
      {"", "socket path is empty"},
      {base + "a\0b"s, "socket path contains a NUL byte"},
      {tooLong, "socket path too long (108 bytes, at most 107): " + tooLong},
  };
  for (Case const& c : cases) {
    auto onAccept = [](Ptr<FdConnection> const&) {};
    EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, Kiv::String8(c.path), onAccept); }), c.text);
    EXPECT_EQ(expectMessage([&] { Kiv::unixSocketConnect(loop, Kiv::String8(c.path)); }), c.text);
  }
  EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, dir.path("x"), nullptr); }),
            "UnixSocketServer without an accept handler not allowed");
  struct stat st;
  // Passed on as a C string, the path with the NUL would have been cut to "a" and created that
  // file.
  EXPECT_NE(::lstat((base + "a").c_str(), &st), 0);
  EXPECT_NE(::lstat(dir.path("x").c_str(), &st), 0);

  // The longest path that fits serves.
  int accepted = 0;
  // The boundary from the other side: 107 bytes must work for both serving and connecting, where
  // 108 were refused.
  Kiv::UnixSocketServer server(loop, longest, [&](Ptr<FdConnection> const&) { ++accepted; });
  Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, longest);
  EXPECT_TRUE(loop.runUntil([&] { return accepted == 1; }, 5000ms));
}

TEST(UnixSocketTest, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
  TempDir dir;
  EventLoop loop;
  auto onAccept = [](Ptr<FdConnection> const&) {};

  // A socket file whose server is gone.
  std::string stale = dir.path("stale");
  ::close(rawListen(stale));
  {
    // Closing a listening socket does not remove its file, and bind fails on any existing path.
    // The server must therefore recognise the leftover and remove it first.
    Kiv::UnixSocketServer server(loop, stale, onAccept);
    EXPECT_TRUE(Kiv::unixSocketConnect(loop, stale)->isOpen());
  }

  // A regular file stays as it is.
  std::string file = dir.path("file");
  // The temporary stream is flushed and closed at the end of this statement, so the text is on
  // disk before the server tries the path.
  std::ofstream(file) << "keep me";
  EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, file, onAccept); }),
            "bind " + file + ": Address already in use (a regular file is there)");
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");

  // A directory, and a link even to a stale socket (never followed), are
  // named as what they are.
  std::string directory = dir.path("directory");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, directory, onAccept); }),
            "bind " + directory + ": Address already in use (a directory is there)");
  std::string link = dir.path("link");
  ::close(rawListen(dir.path("stale2")));
  // If the link were followed, its target would look like a stale socket that may be replaced.
  ASSERT_EQ(::symlink(dir.path("stale2").c_str(), link.c_str()), 0);
  EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, link, onAccept); }),
            "bind " + link + ": Address already in use (a symbolic link is there)");

  // A live server is not displaced, and keeps its file when the second goes.
  std::string live = dir.path("live");
  int accepted = 0;
  Kiv::UnixSocketServer first(loop, live, [&](Ptr<FdConnection> const&) { ++accepted; });
  EXPECT_EQ(expectMessage([&] { Kiv::UnixSocketServer s(loop, live, onAccept); }),
            "bind " + live + ": Address already in use (a server is listening there)");
  // Connecting by path after the second server was refused shows that the file is still there and
  // still leads to the first.
  Ptr<FdConnection> client = Kiv::unixSocketConnect(loop, live);
  // At least one, not exactly one, so that the test does not depend on whether the refused attempt
  // itself reached the first server as a connection.
  EXPECT_TRUE(loop.runUntil([&] { return accepted >= 1; }, 5000ms));
}

TEST(UnixSocketTest, AServedConnectionThatReadsGarbageClosesWhileAnotherKeepsWorking) {
  TempDir dir;
  std::string path = dir.path("s");
  EventLoop loop;
  std::vector<Ptr<FdConnection>> served;
  std::vector<std::string> serverCloses;
  // The server echoes, and its consumer refuses a stream with a '!' in it.
  Kiv::UnixSocketServer server(loop, path, [&](Ptr<FdConnection> const& c) {
    // A plain pointer, because a handler that held a Ptr to its own connection would keep it alive
    // in a cycle. It is valid whenever the handler runs, as served holds the reference.
    FdConnection* raw = c.get();
    c->inputHandlerIs([raw](std::string_view bytes) {
      // An exception from the input handler closes this connection, and its text becomes the
      // reason passed to the close handler.
      if (bytes.find('!') != std::string_view::npos) throw Kiv::RangeException("garbage: not a stream message");
      raw->write(bytes);
    });
    c->closeHandlerIs([&](Kiv::String8 const& r) { serverCloses.push_back(r.str()); });
    served.push_back(c);
  });
  Ptr<FdConnection> bad = Kiv::unixSocketConnect(loop, path);
  Ptr<FdConnection> good = Kiv::unixSocketConnect(loop, path);
  Recorder rBad, rGood;
  rBad.attach(*bad);
  rGood.attach(*good);
  ASSERT_TRUE(good->write("ping"));
  // Proves that the good connection works before the bad one fails, so that the second exchange
  // shows it was not disturbed.
  ASSERT_TRUE(loop.runUntil([&] { return rGood.input == "ping"; }, 5000ms));
  ASSERT_TRUE(bad->write("!!!"));
  ASSERT_TRUE(loop.runUntil([&] { return !rBad.closes.empty(); }, 5000ms));
  EXPECT_EQ(serverCloses, std::vector<std::string>{"garbage: not a stream message"});
  // The reason stays on the server's side. After the greeting the stream belongs to the program,
  // and the client sees only an ordinary close.
  EXPECT_EQ(rBad.closes, std::vector<std::string>{"peer closed the connection"});
  ASSERT_TRUE(good->write(" pong"));
  ASSERT_TRUE(loop.runUntil([&] { return rGood.input == "ping pong"; }, 5000ms));
  EXPECT_TRUE(rGood.closes.empty());
  // Still one: the failure was reported once, and the good connection did not close.
  EXPECT_EQ(serverCloses.size(), 1u);
}

}  // namespace
