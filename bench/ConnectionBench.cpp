// The initial transfer of a Config of 100 thousand servers between two
// processes over a Unix-domain stream socket (a socketpair), beside the same
// bytes written and read plainly and beside protobuf, in the same run.
//
// Names are socket.initial_transfer/IMPL. Each IMPL has a child process of
// its own, made once and kept for every iteration, which receives and
// answers one byte on a second socketpair when it has everything, and one
// more once it has thrown it away again (which the parent waits for with
// the clock stopped, as it does for dropping its agent):
//   ours              the parent attaches a new agent for the Config to a
//                     Kiv::AttrLogConnection with a 64 KiB output limit and
//                     runs its poll loop; the child mirrors through an
//                     AttrLogConnection of its own into a new Config (made
//                     by the orphan announcement, applied member by member)
//                     and answers when it holds every server.
//   plain_write_read  the bytes of our transfer written with blocking
//                     write(2) in 64 KiB blocks and read with read(2) into a
//                     64 KiB buffer: the limit of the socket (for reference).
//   in_process_apply  no socket and no child: the same bytes applied in this
//                     process through a new demultiplexer into a new Config,
//                     the stage that binds the mirror; ours over it is the
//                     share of that rate the socket transfer reaches.
//   protobuf          each server as a length-delimited ServerPeer message
//                     (a varint length, then the message), packed into 64 KiB
//                     blocks and written; the child parses each one and
//                     inserts it into a std::unordered_map keyed by its vrf
//                     and host.
// items_per_second counts servers, bytes_per_second each format's own bytes.
// ours also reports mirror_cpu_share: the CPU time the mirror child spent
// from the end of its last clearing to its answer, over the wall time of
// the transfer. Near 1, the mirror's apply binds the transfer; well below
// it, the mirror waits for bytes (the source's writing binds, and its own
// share is the cpu_time column over real_time).
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/UnixSocket.h"
#include "MemoryLink.h"
#include "ServerData.h"
#include "ServerPeer.pb.h"
#include "model/replication/ConfigAgent.h"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kLimit = 64 * 1024;

struct Data {
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("c");
  std::vector<bench_peer::Server> messages;
  std::string stream;  // the bytes of one transfer of config
  std::size_t protoBytes = 0;

  Data() {
    for (Ntp::Server const& s : bench::makeServers()) config->serverIs(s);
    for (auto it = config->serverIteratorConst(); !it.done(); ++it) {
      messages.push_back(bench::toMessage(*it));
      std::size_t n = messages.back().ByteSizeLong();
      protoBytes += n + google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(n));
    }
    stream = bench::captureTransfer(config, Kiv::AttrLogConnection::defaultAgentBits());
  }
  std::size_t servers() const { return config->servers(); }
};

Data& data() {
  static Data d;
  return d;
}

bool writeAll(int fd, char const* p, std::size_t n) {
  while (n) {
    ssize_t k = ::write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// A child process with a stream socket and a control socket to the parent;
// it ends when the parent goes.
struct Child {
  pid_t pid = -1;
  int stream = -1;
  int control = -1;

  explicit Child(std::function<void(int stream, int control)> const& body) {
    std::array<int, 2> s = Kiv::unixSocketPair();
    std::array<int, 2> c = Kiv::unixSocketPair();
    pid = ::fork();
    if (pid == 0) {
      ::close(s[0]);
      ::close(c[0]);
      body(s[1], c[1]);
      ::_exit(0);
    }
    ::close(s[1]);
    ::close(c[1]);
    stream = s[0];
    control = c[0];
  }
  ~Child() {
    ::close(stream);
    ::close(control);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  bool awaitDone() const {
    char b;
    return ::read(control, &b, 1) == 1;
  }
  // The second answer, with the clock stopped.
  bool awaitCleared(benchmark::State& state) const {
    state.PauseTiming();
    bool ok = awaitDone();
    state.ResumeTiming();
    return ok;
  }
};

void counters(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data().servers()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Tells the parent one step is done.
void answer(int control) {
  char b = 1;
  writeAll(control, &b, 1);
}

std::int64_t processCpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The mirror child: a new Config per transfer; answers when it is whole.
void mirrorChild(int stream, int control, std::size_t servers) {
  Kiv::EventLoop loop;
  Kiv::AttrLogConnection::Options o;
  o.idSpace = 1;
  o.outputLimit = kLimit;
  auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(loop, Kiv::makePtr<Kiv::FdConnection>(loop, stream), o);
  std::int64_t start = processCpuNs();
  loop.prepareIs([&] {
    Kiv::Dir::Entry* e = link->isOpen() ? link->dir()->entry("Ntp::Config", "c") : nullptr;
    auto c = e ? Kiv::ptrCast<Ntp::Config>(e->entity) : nullptr;
    if (!c || c->servers() != servers) return;
    // The answer carries the CPU time of this transfer.
    std::int64_t cpu = processCpuNs() - start;
    char b[1 + sizeof cpu] = {1};
    std::memcpy(b + 1, &cpu, sizeof cpu);
    writeAll(control, b, sizeof b);
    // Forget it, so that the next transfer makes a new Config.
    if (auto agent = c->kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const>(link->out())))
      link->demuxer()->reactorDel(agent->entityId());
    link->dir()->entryDel("Ntp::Config", "c");
    c = nullptr;
    start = processCpuNs();
    answer(control);
  });
  while (link->isOpen()) loop.runOnce();
}

void transferOurs(benchmark::State& state) {
  Data& d = data();
  std::size_t servers = d.servers();
  static Child child([servers](int s, int c) { mirrorChild(s, c, servers); });
  static Kiv::EventLoop loop;
  static auto link = [] {
    Kiv::AttrLogConnection::Options o;
    o.outputLimit = kLimit;
    return Kiv::AttrLogConnection::AttrLogConnectionIs(
        loop, Kiv::makePtr<Kiv::FdConnection>(loop, child.stream, Kiv::ConnectionSide::accepting), o);
  }();
  bool done = true;
  std::int64_t mirrorCpu = 0;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration wall{};
  for (auto _ : state) {
    auto agent = link->entityIs(d.config);
    // The child's answer comes once the last server is applied.
    while (!link->idle()) loop.runOnce();
    done = done && child.awaitDone();
    std::int64_t cpu = 0;
    done = done && ::read(child.control, &cpu, sizeof cpu) == sizeof cpu;
    mirrorCpu += cpu;
    wall += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    link->demuxer()->reactorDel(agent->entityId());
    agent = nullptr;
    state.ResumeTiming();
    done = done && child.awaitCleared(state);
    start = std::chrono::steady_clock::now();
  }
  if (!done || !link->isOpen()) state.SkipWithError("the mirror did not answer");
  counters(state, d.stream.size());
  auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
  state.counters["mirror_cpu_share"] = wallNs ? static_cast<double>(mirrorCpu) / static_cast<double>(wallNs) : 0.0;
}

void plainChild(int stream, int control, std::size_t bytes) {
  std::vector<char> buffer(kLimit);
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(stream, buffer.data(), buffer.size());
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
    if (got >= bytes) {
      got -= bytes;
      answer(control);
      answer(control);
    }
  }
}

void transferPlain(benchmark::State& state) {
  Data& d = data();
  std::size_t bytes = d.stream.size();
  static Child child([bytes](int s, int c) { plainChild(s, c, bytes); });
  bool done = true;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes; at += kLimit)
      done = done && writeAll(child.stream, d.stream.data() + at, std::min(kLimit, bytes - at));
    done = done && child.awaitDone();
    done = done && child.awaitCleared(state);
  }
  if (!done) state.SkipWithError("the reader did not answer");
  counters(state, bytes);
}

void protobufChild(int stream, int control, std::size_t servers) {
  std::vector<char> buffer(2 * kLimit);
  std::size_t have = 0;
  std::unordered_map<std::string, bench_peer::Server> map;
  for (;;) {
    ssize_t n = ::read(stream, buffer.data() + have, buffer.size() - have);
    if (n <= 0) return;
    have += static_cast<std::size_t>(n);
    google::protobuf::io::CodedInputStream in(reinterpret_cast<std::uint8_t const*>(buffer.data()),
                                              static_cast<int>(have));
    std::size_t used = 0;
    for (;;) {
      std::uint32_t size = 0;
      if (!in.ReadVarint32(&size)) break;
      int start = in.CurrentPosition();
      if (have - static_cast<std::size_t>(start) < size) break;
      bench_peer::Server m;
      m.ParseFromArray(buffer.data() + start, static_cast<int>(size));
      in.Skip(static_cast<int>(size));
      used = static_cast<std::size_t>(start) + size;
      std::string key = m.vrfandhost().vrf() + '\0' + m.vrfandhost().iporhost();
      map.insert_or_assign(std::move(key), std::move(m));
      if (map.size() == servers) {
        answer(control);
        map = {};
        answer(control);
      }
    }
    std::memmove(buffer.data(), buffer.data() + used, have - used);
    have -= used;
  }
}

void transferProtobuf(benchmark::State& state) {
  Data& d = data();
  std::size_t servers = d.servers();
  static Child child([servers](int s, int c) { protobufChild(s, c, servers); });
  std::vector<std::uint8_t> block(kLimit);
  bool done = true;
  for (auto _ : state) {
    std::size_t at = 0;
    for (bench_peer::Server const& m : d.messages) {
      std::uint32_t size = static_cast<std::uint32_t>(m.ByteSizeLong());
      std::size_t need = google::protobuf::io::CodedOutputStream::VarintSize32(size) + size;
      if (at + need > block.size()) {
        done = done && writeAll(child.stream, reinterpret_cast<char*>(block.data()), at);
        at = 0;
      }
      std::uint8_t* p = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(size, block.data() + at);
      m.SerializeWithCachedSizesToArray(p);
      at += need;
    }
    done = done && writeAll(child.stream, reinterpret_cast<char*>(block.data()), at);
    done = done && child.awaitDone();
    done = done && child.awaitCleared(state);
  }
  if (!done) state.SkipWithError("the reader did not answer");
  counters(state, d.protoBytes);
}

void applyInProcess(benchmark::State& state) {
  Data& d = data();
  bool applied = true;
  for (auto _ : state) {
    Kiv::Ptr<Ntp::Config> c = bench::applyStream(d.stream);
    state.PauseTiming();
    applied = applied && c && c->servers() == d.servers();
    c = nullptr;
    state.ResumeTiming();
  }
  if (!applied) state.SkipWithError("not applied");
  counters(state, d.stream.size());
}

BENCHMARK(transferOurs)->Name("socket.initial_transfer/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(transferPlain)->Name("socket.initial_transfer/plain_write_read")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(transferProtobuf)->Name("socket.initial_transfer/protobuf")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(applyInProcess)
    ->Name("socket.initial_transfer/in_process_apply")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
