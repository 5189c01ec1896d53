// A mirror driven from a loop the program owns, through the loop-neutral
// face of Kiv::EventLoop: a plain epoll loop and libuv each drive a source
// served on a Unix-domain socket and a reconnecting client that mirrors it,
// through a seeded run of changes and a cut; each ends with the mirror
// equal to its source, and in the same state as the built-in poll loop
// reaches from the same seed.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Kiv/AttrLogClient.h"
#include "framework/kiv/transport/TransportHelpers.h"
#include "model/registry/ConfigType.h"
#include "model/registry/StatusType.h"
#include "model/replication/ProcessKit.h"
#ifdef NTP_HAVE_LIBUV
#include "examples/UvDriver.h"
#endif

namespace {

using namespace processkit;
using Kiv::EventLoop;

// Runs a Kiv loop until done() or the limit: the way one kind of host loop
// does it.
using Drive = std::function<bool(EventLoop& loop, std::function<bool()> const& done, std::chrono::milliseconds limit)>;

bool builtIn(EventLoop& loop, std::function<bool()> const& done, std::chrono::milliseconds limit) {
  return loop.runUntil(done, limit);
}

// An epoll loop that registers by descriptor number, as such a host does:
// a watch id that changes at a number is registered again.
class EpollHost {
 public:
  EpollHost() : ep_(::epoll_create1(EPOLL_CLOEXEC)) { EXPECT_GE(ep_, 0); }
  ~EpollHost() { ::close(ep_); }

  bool run(EventLoop& loop, std::function<bool()> const& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      sync(loop.descriptors());
      auto wait = loop.timeout();
      if (wait.count() < 0 || wait > 50ms) wait = 50ms;
      epoll_event events[16];
      int n = ::epoll_wait(ep_, events, 16, static_cast<int>(wait.count()));
      std::vector<EventLoop::Ready> ready;
      for (int i = 0; i < n; ++i) {
        auto it = regs_.find(events[i].data.fd);
        if (it == regs_.end()) continue;
        std::uint32_t e = events[i].events;
        ready.push_back({it->second.watch, (e & EPOLLIN ? EventLoop::kReadable : 0u) |
                                               (e & EPOLLOUT ? EventLoop::kWritable : 0u) |
                                               (e & (EPOLLHUP | EPOLLRDHUP) ? EventLoop::kHangup : 0u) |
                                               (e & EPOLLERR ? EventLoop::kError : 0u)});
      }
      loop.process(ready);
    }
    return true;
  }

 private:
  struct Reg {
    EventLoop::WatchId watch;
    unsigned events;
  };
  static std::uint32_t epollEvents(unsigned events) {
    return (events & EventLoop::kReadable ? EPOLLIN : 0u) | (events & EventLoop::kWritable ? EPOLLOUT : 0u);
  }
  void sync(std::vector<EventLoop::Descriptor> const& list) {
    std::map<int, Reg> next;
    for (auto const& d : list) next[d.fd] = Reg{d.watch, d.events};
    for (auto const& [fd, reg] : regs_) {
      auto it = next.find(fd);
      // Gone, or another watch at the same number: the old registration
      // went with its descriptor, or goes now (errors ignored for that).
      if (it == next.end() || it->second.watch != reg.watch) ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    }
    for (auto const& [fd, reg] : next) {
      epoll_event ev{};
      ev.events = epollEvents(reg.events);
      ev.data.fd = fd;
      auto it = regs_.find(fd);
      int op = it == regs_.end() || it->second.watch != reg.watch ? EPOLL_CTL_ADD
               : it->second.events != reg.events                   ? EPOLL_CTL_MOD
                                                                    : 0;
      if (op != 0) {
        EXPECT_EQ(::epoll_ctl(ep_, op, fd, &ev), 0) << fd;
      }
    }
    regs_.swap(next);
  }

  int ep_;
  std::map<int, Reg> regs_;
};

// A host for each call, like the libuv one: watch ids name the watches of
// one Kiv loop only.
bool epollHost(EventLoop& loop, std::function<bool()> const& done, std::chrono::milliseconds limit) {
  EpollHost host;
  return host.run(loop, done, limit);
}

#ifdef NTP_HAVE_LIBUV
bool uvHost(EventLoop& loop, std::function<bool()> const& done, std::chrono::milliseconds limit) {
  uv_loop_t uv;
  uv_loop_init(&uv);
  bool ok = true;
  {
    example::UvDriver driver(&uv, loop);
    // A tick that makes uv_run return now and then, to look at done().
    uv_timer_t tick;
    uv_timer_init(&uv, &tick);
    uv_timer_start(&tick, [](uv_timer_t*) {}, 20, 20);
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && (ok = std::chrono::steady_clock::now() < end)) uv_run(&uv, UV_RUN_ONCE);
    uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
  }
  uv_run(&uv, UV_RUN_NOWAIT);
  EXPECT_EQ(uv_loop_close(&uv), 0);
  return ok;
}
#endif

// The source: a Config and a Status served to every peer.
struct Served {
  Ptr<Config> config = Config::ConfigIs("c");
  Ptr<Status> status = Status::StatusIs("s");
  std::vector<Ptr<AttrLogConnection>> links;
  Kiv::UnixSocketServer server;
  Served(EventLoop& loop, String8 const& path)
      : server(loop, path, [this, &loop](Ptr<Kiv::FdConnection> const& c) {
          AttrLogConnection::Options o;
          o.outputLimit = 2048;  // transfers span many rounds
          auto link = AttrLogConnection::AttrLogConnectionIs(loop, c, o);
          link->entityIs(config);
          link->entityIs(status);
          links.push_back(link);
        }) {}
};

// Seeded changes, a cut with changes while the mirror is away, and more
// changes; returns the mirror's final summary (or why it failed).
std::string mirrorRun(Drive const& drive, unsigned seed) {
  transport_test::TempDir tmp;
  String8 path(tmp.path("ntp"));
  EventLoop loop;
  Served source(loop, path);
  Sizes sizes{200, 20, 20, 3000};
  fill(*source.config, *source.status, sizes, seed);
  std::mt19937 rng(seed);
  int told = 0;
  std::string atStep;
  Kiv::AttrLogClient::Options options;
  options.retryDelay = 1ms;
  options.connection.inStepHandler = [&](AttrLogConnection& c) {
    ++told;
    atStep = summaryOf(*c.dir());
  };
  Kiv::AttrLogClient client(loop, path, options);
  if (!drive(loop, [&] { return told == 1; }, 10000ms)) return "never in step";
  if (atStep != summary(*source.config, *source.status)) return "in step but not equal";
  for (int i = 0; i < 100; ++i) {
    edit(*source.config, *source.status, sizes, rng);
    if (i % 10 == 0 && !drive(loop, [&] { return source.links.back()->idle(); }, 10000ms)) return "stuck";
  }
  source.links.back()->close();
  for (int i = 0; i < 50; ++i) edit(*source.config, *source.status, sizes, rng);
  if (!drive(loop, [&] { return told == 2; }, 10000ms)) return "not in step after the reconnect";
  if (atStep != summary(*source.config, *source.status)) return "in step again but not equal";
  for (int i = 0; i < 100; ++i) edit(*source.config, *source.status, sizes, rng);
  if (!drive(loop, [&] { return source.links.back()->idle() && drained(*client.connection()); }, 10000ms))
    return "did not settle";
  std::string mirrored = summaryOf(*client.dir());
  if (mirrored != summary(*source.config, *source.status)) return "differs: " + mirrored;
  if (client.figures().bytesSent != 0) return "sent something back";
  if (client.figures().reconnects != 1) return "reconnects " + std::to_string(client.figures().reconnects);
  return mirrored;
}

TEST(HostLoop, AMirrorDrivenFromEpollOrLibuvEndsEqualAndLikeTheBuiltInLoop) {
  unsigned seed = std::random_device()();
  std::printf("seed %u\n", seed);
  std::string const reference = mirrorRun(builtIn, seed);
  ASSERT_NE(reference.find(' '), std::string::npos) << reference;
  EXPECT_EQ(mirrorRun(epollHost, seed), reference) << "epoll, seed " << seed;
#ifdef NTP_HAVE_LIBUV
  EXPECT_EQ(mirrorRun(uvHost, seed), reference) << "libuv, seed " << seed;
#else
  GTEST_SKIP() << "built without libuv: only the epoll host ran";
#endif
}

}  // namespace
