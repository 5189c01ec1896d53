// How replication scales: per-server time and memory at 1k, 10k, 100k and
// 1M servers, and the per-byte time of a trustedKeys text of 1 KiB to
// 16 MiB. scripts/bench.sh runs it after the benchmarks and puts what it
// prints (Markdown) into docs/benchmarks.md.
//
// Per size N (bench::makeServers with a key of its own per server):
//   transfer   a new agent attached to the source Config and its scheduled
//              passes into an in-memory output whose bytes the consumer
//              takes and drops (the initial transfer);
//   apply      that stream fed to a new demultiplexer, which makes the
//              mirror Config and applies every addition;
//   socket     the same transfer to a mirror process over a socketpair, each
//              side on its poll loop through a Kiv::AttrLogConnection, until
//              the mirror holds every server;
//   source, mirror  bytes the Config holds per server (heap blocks at their
//              usable size, pool blocks at their size class), in this
//              process;
//   mirror peak  the growth of the mirror process's peak resident set over
//              the transfer (VmHWM), per server; the mirror processes are
//              forked before anything is built, so that each starts small.
// The peers: keyed protobuf (the servers' messages in a
// std::unordered_map by vrf and host; its transfer walks the map writing
// each message length-delimited, its apply parses them back and inserts
// them) and a protobuf repeated field (a ServerList message: serialized
// whole, parsed whole). Times are medians of the repetitions; "exponent" is
// the slope of log(time) against log(N) from the smallest to the largest
// size (1 is linear).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/MemPool.h"
#include "Kiv/UnixSocket.h"
#include "MemoryLink.h"
#include "ServerData.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {1000, 10000, 100000, 1000000};
constexpr std::size_t kSocketLimit = 64 * 1024;

// Bytes held on this thread: heap blocks and pool blocks.
std::int64_t heldBytes() { return bench::allocations.liveBytes + Kiv::KivMemPool::pooledBytesOnThisThread(); }

// The median time in nanoseconds of runs of body.
double medianNs(int runs, std::function<void()> const& body) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    t.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

bool writeAll(int fd, void const* p, std::size_t n) {
  auto const* c = static_cast<char const*>(p);
  while (n) {
    ssize_t k = ::write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// A mirror process, forked at the start: it mirrors one transfer of a
// Config of servers servers and then writes its peak growth in bytes to
// the control socket and exits.
struct Mirror {
  pid_t pid = -1;
  int stream = -1;
  int control = -1;
};

Mirror forkMirror(std::size_t servers) {
  std::array<int, 2> s = Kiv::unixSocketPair();
  std::array<int, 2> c = Kiv::unixSocketPair();
  Mirror m;
  m.pid = ::fork();
  if (m.pid == 0) {
    ::close(s[0]);
    ::close(c[0]);
    long before = peakKiB();
    {
      Kiv::EventLoop loop;
      Kiv::AttrLogConnection::Options o;
      o.idSpace = 1;
      o.outputLimit = kSocketLimit;
      auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(loop, Kiv::makePtr<Kiv::FdConnection>(loop, s[1]), o);
      bool done = false;
      loop.prepareIs([&] {
        Kiv::Dir::Entry* e = link->isOpen() ? link->dir()->entry("Ntp::Config", "c") : nullptr;
        auto config = e ? Kiv::ptrCast<Ntp::Config>(e->entity) : nullptr;
        if (!config || config->servers() != servers || done) return;
        done = true;
        std::int64_t grown = (peakKiB() - before) * 1024;
        writeAll(c[1], &grown, sizeof grown);
        // Nothing more to do: the loop would wait for input that never comes.
        ::_exit(0);
      });
      while (link->isOpen() && !done) loop.runOnce();
    }
    ::_exit(0);
  }
  ::close(s[1]);
  ::close(c[1]);
  m.stream = s[0];
  m.control = c[0];
  return m;
}

// The transfer to a mirror process: nanoseconds until it holds every server,
// and its peak growth in bytes.
std::pair<double, std::int64_t> socketTransfer(Mirror& m, Kiv::Ptr<Ntp::Config> const& config) {
  std::int64_t grown = -1;
  auto start = Clock::now();
  {
    Kiv::EventLoop loop;
    Kiv::AttrLogConnection::Options o;
    o.outputLimit = kSocketLimit;
    auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(
        loop, Kiv::makePtr<Kiv::FdConnection>(loop, m.stream, Kiv::ConnectionSide::accepting), o);
    auto agent = link->entityIs(config);
    while (link->isOpen() && !link->idle()) loop.runOnce();
    if (::read(m.control, &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown)) grown = -1;
    link->demuxer()->reactorDel(agent->entityId());
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  ::close(m.control);
  ::waitpid(m.pid, nullptr, 0);
  return {ns, grown};
}

struct Row {
  std::size_t servers;
  double transfer, apply, socket;                    // ns per server
  double keyedTransfer, keyedApply, listTransfer, listApply;
  double source, mirror, mirrorPeak, keyed, list;  // bytes per server
};

Row measure(std::size_t n, Mirror& mirror) {
  int runs = n >= 1000000 ? 3 : 5;
  Row r{};
  std::vector<Ntp::Server> servers = bench::makeServers(n, true);
  std::int64_t before = heldBytes();
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("c");
  for (Ntp::Server const& s : servers) config->serverIs(s);
  std::size_t count = config->servers();
  r.servers = count;
  double per = static_cast<double>(count);
  r.source = static_cast<double>(heldBytes() - before) / per;

  r.transfer = medianNs(runs, [&] { bench::runTransfer(config, bench::agentBits(), 0, nullptr); }) / per;
  std::string stream = bench::captureTransfer(config);
  r.apply = medianNs(runs, [&] { bench::applyStream(stream); }) / per;
  before = heldBytes();
  Kiv::Ptr<Ntp::Config> copy = bench::applyStream(stream);
  r.mirror = static_cast<double>(heldBytes() - before) / per;
  if (!copy || copy->servers() != count) std::fprintf(stderr, "apply of %zu servers failed\n", count);
  copy = nullptr;

  auto [socketNs, grown] = socketTransfer(mirror, config);
  r.socket = socketNs / per;
  r.mirrorPeak = static_cast<double>(grown) / per;

  // The peers, from the Config's servers.
  std::vector<bench_peer::Server> messages;
  messages.reserve(count);
  for (auto it = config->serverIteratorConst(); !it.done(); ++it) messages.push_back(bench::toMessage(*it));
  servers = {};
  before = heldBytes();
  bench::PeerMap keyed;
  {
    std::string key;
    for (auto const& m : messages) {
      bench::peerKey(m, key);
      keyed.emplace(key, m);
    }
  }
  r.keyed = static_cast<double>(heldBytes() - before) / per;
  before = heldBytes();
  bench_peer::ServerList list;
  for (auto const& m : messages) *list.add_server() = m;
  r.list = static_cast<double>(heldBytes() - before) / per;
  messages = {};

  std::string delimited;
  r.keyedTransfer = medianNs(runs, [&] {
                      std::size_t bytes = 0;
                      for (auto const& [key, m] : keyed) bytes += bench::delimitedBytes(m);
                      delimited.resize(bytes);
                      auto* p = reinterpret_cast<std::uint8_t*>(delimited.data());
                      for (auto const& [key, m] : keyed) p = bench::writeDelimited(m, p);
                    }) /
                    per;
  r.keyedApply = medianNs(runs, [&] {
                   bench::PeerMap map;
                   bench::applyDelimited(delimited, map);
                 }) /
                 per;
  std::string whole;
  r.listTransfer = medianNs(runs, [&] { list.SerializeToString(&whole); }) / per;
  r.listApply = medianNs(runs, [&] {
                  bench_peer::ServerList parsed;
                  parsed.ParseFromString(whole);
                }) /
                per;
  return r;
}

double exponent(double t0, double n0, double t1, double n1) {
  return std::log((t1 * n1) / (t0 * n0)) / std::log(n1 / n0);
}

void printServers(std::vector<Row> const& rows) {
  std::printf("## Scaling in servers\n\n");
  std::printf("Printed by bench/ScalingProbe. Times in ns per server (medians of 5 runs, 3 at 1M); memory in bytes per\n"
              "server. Peers: keyed protobuf (a std::unordered_map of messages by vrf and host, written and read\n"
              "length-delimited) and a protobuf repeated field (a ServerList message, serialized and parsed whole).\n\n");
  std::printf("| servers | transfer | apply | socket | keyed transfer | keyed apply | list serialize | list parse | "
              "source B | mirror B | mirror peak B | keyed B | list B |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (Row const& r : rows)
    std::printf("| %zu | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", r.servers,
                r.transfer, r.apply, r.socket, r.keyedTransfer, r.keyedApply, r.listTransfer, r.listApply, r.source,
                r.mirror, r.mirrorPeak, r.keyed, r.list);
  Row const& a = rows.front();
  Row const& b = rows.back();
  double n0 = static_cast<double>(a.servers), n1 = static_cast<double>(b.servers);
  std::printf("| exponent | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | | | | | |\n\n",
              exponent(a.transfer, n0, b.transfer, n1), exponent(a.apply, n0, b.apply, n1),
              exponent(a.socket, n0, b.socket, n1), exponent(a.keyedTransfer, n0, b.keyedTransfer, n1),
              exponent(a.keyedApply, n0, b.keyedApply, n1), exponent(a.listTransfer, n0, b.listTransfer, n1),
              exponent(a.listApply, n0, b.listApply, n1));
}

// A trustedKeys text of bytes bytes: key ids separated by commas.
Kiv::String8 keysText(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 8);
  for (unsigned id = 1; s.size() < bytes; id = id % 65535 + 1) {
    if (!s.empty()) s += ',';
    s += std::to_string(id);
  }
  s.resize(bytes);
  if (s.back() == ',') s.back() = '1';
  return Kiv::String8(s);
}

// The least time in nanoseconds of runs of body: the noise of a shared
// machine (page faults of fresh memory wait on other processes) only adds.
double leastNs(int runs, std::function<void()> const& body) {
  double least = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    double t = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (i == 0 || t < least) least = t;
  }
  return least;
}

void printTrustedKeys() {
  std::printf("## Scaling in the length of trustedKeys\n\n");
  std::printf("A Config whose trustedKeys holds a text of the given length, sent in pieces through an output of\n"
              "64 KiB that the consumer empties after each round of passes, and applied: the stream given to the\n"
              "mirror's input whole (apply), or in reads of 64 KiB as from a connection (apply in reads). The\n"
              "apply's peer, memcpy, copies the text in pieces of 64 KiB into a new block of its length from the\n"
              "allocator (the least a receiver that keeps the text in one block does). Times in ns per KiB (the\n"
              "least of 9 runs); \"exponent\" is the slope of log(time) against log(length) from the row above (1\n"
              "is linear; below 64 KiB the fixed cost of a transfer dominates).\n\n");
  std::printf("| trustedKeys | transfer | apply | apply in reads | memcpy | apply in reads / memcpy | transfer exponent | "
              "apply exponent | apply in reads exponent | memcpy exponent |\n"
              "|---|---|---|---|---|---|---|---|---|---|\n");
  double lastTransfer = 0, lastApply = 0, lastRead = 0, lastCopy = 0, lastBytes = 0;
  for (std::size_t bytes = 1024; bytes <= (std::size_t{16} << 20); bytes *= 4) {
    Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("c");
    config->trustedKeysIs(keysText(bytes));
    // Through an output of the socket's limit: a text this long goes in
    // pieces over several passes. The timed transfer keeps none of the
    // bytes (collecting them would time the collection's growth); the
    // apply gets them from one more transfer.
    double transfer = leastNs(9, [&] { bench::runTransfer(config, bench::agentBits(), kSocketLimit, nullptr); });
    std::string stream = bench::captureTransfer(config, bench::agentBits(), kSocketLimit);
    bool ok = true;
    auto apply = [&](std::size_t read) {
      return leastNs(9, [&] {
        Kiv::Ptr<Ntp::Config> copy = bench::applyStream(stream, {}, read);
        ok = ok && copy && copy->trustedKeys() == config->trustedKeys();
      });
    };
    double whole = apply(0);
    double reads = apply(kSocketLimit);
    if (!ok) std::fprintf(stderr, "trustedKeys of %zu bytes did not arrive\n", bytes);
    Kiv::String8 const& text = config->trustedKeys();
    double copy = leastNs(9, [&] {
      std::unique_ptr<char[]> block(new char[bytes]);
      for (std::size_t at = 0; at < bytes; at += kSocketLimit)
        std::memcpy(block.get() + at, text.charPtr() + at, std::min(kSocketLimit, bytes - at));
      // The copy is kept: the compiler may not drop it as unread.
      asm volatile("" : : "r"(block.get()) : "memory");
    });
    double kib = static_cast<double>(bytes) / 1024;
    double n = static_cast<double>(bytes);
    std::printf("| %zu KiB | %.0f | %.0f | %.0f | %.0f | %.2f |", bytes / 1024, transfer / kib, whole / kib,
                reads / kib, copy / kib, reads / copy);
    auto slope = [&](double last, double now) { return exponent(last / lastBytes, lastBytes, now / n, n); };
    if (lastBytes > 0)
      std::printf(" %.2f | %.2f | %.2f | %.2f |\n", slope(lastTransfer, transfer), slope(lastApply, whole),
                  slope(lastRead, reads), slope(lastCopy, copy));
    else
      std::printf(" | | | |\n");
    lastTransfer = transfer;
    lastApply = whole;
    lastRead = reads;
    lastCopy = copy;
    lastBytes = n;
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool servers = true, keys = true;
  if (argc > 1 && std::strcmp(argv[1], "servers") == 0) keys = false;
  if (argc > 1 && std::strcmp(argv[1], "trustedKeys") == 0) servers = false;
  std::vector<Mirror> mirrors;
  if (servers)
    for (std::size_t n : kSizes) mirrors.push_back(forkMirror(n));
  if (servers) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) rows.push_back(measure(kSizes[i], mirrors[i]));
    printServers(rows);
  }
  if (keys) printTrustedKeys();
  return 0;
}
