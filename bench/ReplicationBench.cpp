// Replication of a Config through its state agent, beside protobuf doing the
// equivalent work with ServerPeer messages, in the same run.
//
// Names are replicate.OP/IMPL:
//   one_change  ours: one serverIs on a Config with an attached agent, whose
//               message goes into an in-memory output (taken by the consumer
//               after each change). The server alternates between two
//               values, so every call is a change. protobuf: one ServerPeer
//               message serialized with SerializeToArray into a preallocated
//               buffer.
//   initial_transfer  ours: a new agent attached to a Config of 100 thousand
//               servers, and the scheduled passes that send the whole Config
//               (the server collection between its markers) into an
//               in-memory output. protobuf: each server's message
//               serialized, one after the other, into one preallocated
//               buffer. memcpy: the bytes of our transfer copied into a
//               preallocated buffer, the limit of any writer of them.
//   apply       ours: the captured stream of an initial transfer of 100
//               thousand servers fed to a new demultiplexer, which makes the
//               Config, attaches its agent and applies every addition, with
//               one observer registered on the new Config. protobuf: each
//               message parsed from its place in the buffer and inserted,
//               keyed by its vrf and host, into a std::unordered_map.
// items_per_second counts servers, bytes_per_second each format's own bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kiv/NboAttrLogDemuxer.h"
#include "ServerData.h"
#include "ServerPeer.pb.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/replication/ConfigAgent.h"

namespace {

Kiv_BitSet agentBits() {
  Kiv_BitSet b;
  b.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  b.bitIs(Kiv::StreamAdapter::kWriteNowBit, true);
  return b;
}

// An output paired with an input and its demultiplexer: the in-memory end
// of a connection.
struct Conn {
  Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::Ptr<Kiv::NboAttrLog::In> in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux;
  Conn() {
    out->pairedInIs(in);
    demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  }
};

struct Data {
  std::vector<Ntp::Server> servers = bench::makeServers();
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("c");
  std::vector<bench_peer::Server> messages;
  std::vector<std::uint32_t> protoSizes;
  std::string proto;
  std::string stream;  // an initial transfer of config

  Data() {
    for (Ntp::Server const& s : servers) config->serverIs(s);
    // The Config holds each key once; the peers get the same servers.
    for (auto it = config->serverIteratorConst(); !it.done(); ++it) {
      messages.push_back(bench::toMessage(*it));
      std::string p = messages.back().SerializeAsString();
      protoSizes.push_back(static_cast<std::uint32_t>(p.size()));
      proto += p;
    }
    Conn c;
    auto agent = config->kivNboAttrLogSaIs(agentBits(), 0, c.out, nullptr);
    c.demux->runFlowOut();
    stream = std::string(c.out->pending());
    c.demux->reactorDel(agent->entityId());
  }
  std::size_t members() const { return config->servers(); }
};

Data& data() {
  static Data d;
  return d;
}

void oneChangeOurs(benchmark::State& state) {
  auto config = Ntp::Config::ConfigIs("c");
  Conn c;
  auto agent = config->kivNboAttrLogSaIs(agentBits(), 0, c.out, nullptr);
  c.demux->runFlowOut();
  c.out->consumed(c.out->pending().size());
  Ntp::Server a = data().servers[1], b = a;
  b.keyIdIs(static_cast<std::uint16_t>(a.keyId() + 1));
  bool flip = false;
  for (auto _ : state) {
    config->serverIs(flip ? a : b);
    flip = !flip;
    c.out->consumed(c.out->pending().size());
  }
  if (c.out->messagesWritten() < state.iterations()) state.SkipWithError("changes were not written");
  c.demux->reactorDel(agent->entityId());
}

void oneChangeProtobuf(benchmark::State& state) {
  bench_peer::Server a = bench::toMessage(data().servers[1]), b = a;
  b.set_keyid(a.keyid() + 1);
  std::vector<char> buffer(1024);
  bool flip = false;
  for (auto _ : state) {
    bench_peer::Server const& m = flip ? a : b;
    flip = !flip;
    int size = static_cast<int>(m.ByteSizeLong());
    if (!m.SerializeToArray(buffer.data(), size)) state.SkipWithError("protobuf did not serialize");
    benchmark::DoNotOptimize(buffer.data());
  }
}

void counters(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data().members()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void transferOurs(benchmark::State& state) {
  Data& d = data();
  Conn c;
  bool same = true;
  for (auto _ : state) {
    c.out->consumed(c.out->pending().size());
    auto agent = d.config->kivNboAttrLogSaIs(agentBits(), 0, c.out, nullptr);
    c.demux->runFlowOut();
    c.out->messageEnd();
    state.PauseTiming();
    // The same bytes but for the entity id, which each agent gets anew; the
    // output's format message opens only its first transfer.
    std::size_t n = c.out->pending().size();
    same = same && (n == d.stream.size() || n + 4 + Kiv::NboAttrLog::kHeaderBytes + 6 == d.stream.size());
    c.demux->reactorDel(agent->entityId());
    agent = nullptr;
    state.ResumeTiming();
  }
  if (!same) state.SkipWithError("the transfer differs from the captured one");
  counters(state, d.stream.size());
}

void transferProtobuf(benchmark::State& state) {
  Data& d = data();
  std::vector<char> buffer(d.proto.size());
  for (auto _ : state) {
    char* p = buffer.data();
    for (std::size_t i = 0; i < d.messages.size(); ++i) {
      d.messages[i].SerializeToArray(p, static_cast<int>(d.protoSizes[i]));
      p += d.protoSizes[i];
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  counters(state, d.proto.size());
}

void transferMemcpy(benchmark::State& state) {
  Data& d = data();
  std::vector<char> buffer(d.stream.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), d.stream.data(), d.stream.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  counters(state, d.stream.size());
}

// The one observer of the applied Config.
class Counter : public Ntp::Config::NotifieeConst {
 public:
  std::size_t changes = 0;
  void onServer(Ntp::VrfAndHost const&) override { ++changes; }
};

void applyOurs(benchmark::State& state) {
  Data& d = data();
  bool applied = true;
  for (auto _ : state) {
    Conn c;
    auto counter = Kiv::makePtr<Counter>();
    c.demux->entityMadeHookIs([&](Kiv::Ptr<Kiv::Entity> const& e) {
      counter->notifierIs(e);
      counter->isRegisteredNotifieeIs(true);
    });
    c.in->bytesIs(d.stream);
    c.demux->processInput();
    state.PauseTiming();
    applied = applied && counter->changes == d.members() && c.demux->badMessages() == 0;
    counter->isRegisteredNotifieeIs(false);
    counter = nullptr;
    c = Conn();
    state.ResumeTiming();
  }
  if (!applied) state.SkipWithError("not applied");
  counters(state, d.stream.size());
}

void applyProtobuf(benchmark::State& state) {
  Data& d = data();
  bool inserted = true;
  for (auto _ : state) {
    std::unordered_map<std::string, bench_peer::Server> map;
    char const* p = d.proto.data();
    for (std::uint32_t size : d.protoSizes) {
      bench_peer::Server m;
      if (!m.ParseFromArray(p, static_cast<int>(size))) state.SkipWithError("protobuf did not parse");
      p += size;
      std::string key = m.vrfandhost().vrf() + '\0' + m.vrfandhost().iporhost();
      map.insert_or_assign(std::move(key), std::move(m));
    }
    state.PauseTiming();
    inserted = inserted && map.size() == d.members();
    map = {};
    state.ResumeTiming();
  }
  if (!inserted) state.SkipWithError("not inserted");
  counters(state, d.proto.size());
}

BENCHMARK(oneChangeOurs)->Name("replicate.one_change/ours");
BENCHMARK(oneChangeProtobuf)->Name("replicate.one_change/protobuf");
BENCHMARK(transferOurs)->Name("replicate.initial_transfer/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(transferProtobuf)->Name("replicate.initial_transfer/protobuf")->Unit(benchmark::kMillisecond);
BENCHMARK(transferMemcpy)->Name("replicate.initial_transfer/memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK(applyOurs)->Name("replicate.apply/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(applyProtobuf)->Name("replicate.apply/protobuf_unordered_map")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
