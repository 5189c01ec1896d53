// Helpers of the tests that replicate between processes: a seeded source
// state of a given size, random edits of it, a child process, a small
// control channel beside the stream, and the hash of an entity's whole text
// form, which both sides compute alike (they run the same program).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/UnixSocket.h"
#include "model/replication/ReplicationKit.h"

namespace processkit {

using namespace std::chrono_literals;
using Kiv::AttrLogConnection;
using Kiv::Ptr;
using Kiv::String8;
using Ntp::Config;
using Ntp::Status;

// Under the sanitizers everything runs several times slower: the sizes are
// cut down by this factor there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kScale = 4;
#else
inline constexpr std::size_t kScale = 1;
#endif
#else
inline constexpr std::size_t kScale = 1;
#endif

struct Sizes {
  std::size_t servers = 100000 / kScale;
  std::size_t keys = 1000 / kScale;
  std::size_t names = 1000 / kScale;
  std::size_t trustedKeysBytes = (1u << 20) / kScale;
};

inline String8 hostOf(std::size_t i) {
  return String8("10." + std::to_string((i >> 16) & 0xff) + "." + std::to_string((i >> 8) & 0xff) + "." +
                 std::to_string(i & 0xff));
}
inline Ntp::VrfAndHost serverKey(std::size_t i) {
  return Ntp::VrfAndHost(Ip::VrfName(i % 4 == 3 ? "mgmt" : "default"), hostOf(i));
}
inline Ntp::Server serverOf(std::size_t i, std::mt19937& rng) {
  Ntp::Server s(serverKey(i));
  s.preferIs(rng() % 2);
  s.versionIs(Ntp::Version(static_cast<std::uint8_t>(rng() % 5)));
  s.sourceIntfIs(rng() % 3 ? String8() : String8("Ethernet" + std::to_string(rng() % 48)));
  s.iburstIs(rng() % 2);
  s.minpollIs(static_cast<std::uint8_t>(4 + rng() % 4));
  s.maxpollIs(static_cast<std::uint8_t>(10 + rng() % 7));
  s.keyIdIs(static_cast<std::uint16_t>(rng() % 1000));
  return s;
}
inline String8 digits(std::size_t n, std::mt19937& rng) {
  std::string t(n, '0');
  for (char& c : t) c = static_cast<char>('0' + rng() % 10);
  return String8(t);
}

// Fills c with the servers 0 to sizes.servers - 1 and the rest, from seed.
inline void fill(Config& c, Status& s, Sizes const& sizes, unsigned seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < sizes.servers; ++i) c.serverIs(serverOf(i, rng));
  for (std::size_t i = 1; i <= sizes.keys; ++i)
    c.symmetricKeyIs(Ntp::SymmetricKey(static_cast<std::uint16_t>(i), static_cast<Ntp::KeyType>(rng() % 2),
                                       digits(8 + rng() % 24, rng)));
  for (std::size_t i = 0; i < sizes.names; ++i) {
    c.serverModeDisabledIntfIs(String8("Ethernet" + std::to_string(i)), rng() % 2);
    c.serverModeEnabledIntfIs(String8("Vlan" + std::to_string(i)), rng() % 2);
  }
  c.trustedKeysIs(digits(sizes.trustedKeysBytes, rng));
  c.doAuthenticationIs(true);
  c.defaultSourceIntfIs(Ntp::VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Management1")));
  s.restartsOnIntfChangesEnabledIs(false);
}

// One random edit of any attribute of either entity.
inline void edit(Config& c, Status& s, Sizes const& sizes, std::mt19937& rng) {
  std::size_t range = sizes.servers + sizes.servers / 10;  // some new servers too
  String8 name = String8((rng() % 2 ? "Ethernet" : "Vlan") + std::to_string(rng() % (sizes.names + 10)));
  switch (rng() % 16) {
    case 0: case 1: case 2: case 3: c.serverIs(serverOf(rng() % range, rng)); break;
    case 4: case 5: c.serverDel(serverKey(rng() % range)); break;
    case 6:
      c.symmetricKeyIs(Ntp::SymmetricKey(static_cast<std::uint16_t>(1 + rng() % (sizes.keys + 10)),
                                         static_cast<Ntp::KeyType>(rng() % 2), digits(rng() % 32, rng)));
      break;
    case 7: c.symmetricKeyDel(static_cast<std::uint16_t>(1 + rng() % (sizes.keys + 10))); break;
    case 8: c.serverModeDisabledIntfIs(name, rng() % 2); break;
    case 9: c.serverModeDisabledIntfDel(name); break;
    case 10: c.serverModeEnabledIntfIs(name, rng() % 2); break;
    case 11: c.serverModeEnabledIntfDel(name); break;
    case 12:
      // Now and then the whole long text again, usually a short one.
      c.trustedKeysIs(digits(rng() % 200 == 0 ? sizes.trustedKeysBytes : rng() % 64, rng));
      break;
    case 13: c.doAuthenticationIs(rng() % 2); break;
    case 14: c.serverModeEnabledDefaultIs(rng() % 2); break;
    default: s.restartsOnIntfChangesEnabledIs(rng() % 2); break;
  }
}

inline std::uint64_t fnv(std::string const& t) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char ch : t) h = (h ^ ch) * 1099511628211ull;
  return h;
}
// The hash of both entities' whole text forms (replkit::textOf), and the
// number of servers, as one line.
inline std::string summary(Config const& c, Status const& s) {
  return std::to_string(fnv(replkit::textOf(c) + "\n" + replkit::textOf(s))) + " " + std::to_string(c.servers());
}
inline std::string summaryOf(Kiv::Dir& dir) {
  Kiv::Dir::Entry* ce = dir.entry("Ntp::Config", "c");
  Kiv::Dir::Entry* se = dir.entry("Ntp::Status", "s");
  auto c = ce ? Kiv::ptrCast<Config>(ce->entity) : nullptr;
  auto s = se ? Kiv::ptrCast<Status>(se->entity) : nullptr;
  return c && s ? summary(*c, *s) : "no mirror entities";
}

// True when every byte the peer has written to the connection has been read
// (and so dispatched): nothing is left in the socket.
inline bool drained(AttrLogConnection& link) {
  int unread = 0;
  return !link.isOpen() || (::ioctl(link.connection()->fd(), FIONREAD, &unread) == 0 && unread == 0);
}

// A child process running fn, which returns its exit status; the child
// never returns into the test framework.
inline pid_t spawn(std::function<int()> const& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = fn();
    } catch (std::exception const& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  return pid;
}

// The exit status of pid, or -1 when it was killed or did not end in time
// (it is then killed).
inline int waitExit(pid_t pid, std::chrono::milliseconds limit = 60000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || std::chrono::steady_clock::now() > end) break;
    ::usleep(2000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A line-based control channel beside the stream, over a connection of the
// loop: lines() collects what arrives.
struct Control {
  Ptr<Kiv::FdConnection> conn;
  std::string input;
  bool closed = false;
  Control(Kiv::EventLoop& loop, int fd) : conn(Kiv::makePtr<Kiv::FdConnection>(loop, fd)) {
    conn->inputHandlerIs([this](std::string_view b) { input.append(b); });
    conn->closeHandlerIs([this](String8 const&) { closed = true; });
  }
  ~Control() { conn->close(); }
  void say(std::string const& line) { conn->write(line + "\n"); }
  // The next whole line, taken out of the input; empty when none yet.
  std::string take() {
    std::size_t n = input.find('\n');
    if (n == std::string::npos) return "";
    std::string line = input.substr(0, n);
    input.erase(0, n + 1);
    return line;
  }
  // Runs the loop until a line arrives, for at most limit.
  std::string await(Kiv::EventLoop& loop, std::chrono::milliseconds limit = 60000ms) {
    std::string line;
    loop.runUntil([&] { return !(line = take()).empty() || closed; }, limit);
    return line;
  }
};

// The mirror's side as a child runs it: over link, into its directory;
// answers "check" with the summary of its entities once it has read all
// that the socket holds, "quit" by ending with 0; fails (status 1) when its
// stream closes or it wrote anything back.
inline int serveMirror(Kiv::EventLoop& loop, Ptr<AttrLogConnection> const& link, Control& control) {
  bool checking = false;
  for (;;) {
    loop.runOnce(checking ? 1ms : 100ms);
    if (!link->isOpen()) {
      std::fprintf(stderr, "mirror: stream closed: %s\n", link->closeReason().charPtr());
      return 1;
    }
    if (link->bytesSent() != 0) return 2;
    if (!checking) {
      std::string line = control.take();
      if (line == "quit" || control.closed) return 0;
      checking = line == "check";
    }
    if (checking && drained(*link)) {
      control.say(summaryOf(*link->dir()));
      checking = false;
    }
  }
}

}  // namespace processkit
