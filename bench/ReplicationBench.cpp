// Replication of a Config through its state agent, beside protobuf doing the
// equivalent work with ServerPeer messages, in the same run.
//
// Names are replicate.OP/IMPL:
//   one_change  ours: one serverIs on a Config with an attached agent, whose
//               message goes into an in-memory output (taken by the consumer
//               after each change). The server alternates between two
//               values, so every call is a change. protobuf_keyed: what a
//               protobuf user pays for the same job: the server found by key
//               in a std::unordered_map, its message copy-assigned, one
//               observer told, which finds the message again and writes an
//               id word, a varint length and the message into an output
//               (taken after each change). protobuf_serialize: one message
//               serialized into a preallocated buffer (for reference).
//   initial_transfer  ours: a new agent attached to a Config of 100 thousand
//               servers, and the scheduled passes that send the whole Config
//               (the server collection between its markers) into an
//               in-memory output, taken by the consumer after each round of
//               passes. protobuf_keyed: the keyed peer's
//               std::unordered_map walked, each message written
//               length-delimited into one preallocated buffer. For
//               reference: protobuf_vector, the messages of a contiguous
//               std::vector serialized back to back without framing (which
//               could not be split apart again), and memcpy, the bytes of our
//               transfer copied into a preallocated buffer, the limit of any
//               writer of them.
//   apply       ours: the captured stream of an initial transfer of 100
//               thousand servers fed to a new demultiplexer, which makes the
//               Config, attaches its agent and applies every addition, with
//               one observer registered on the new Config.
//               protobuf_unordered_map: the keyed peer's transfer read back,
//               each length-delimited message parsed and inserted, keyed by
//               its vrf and host, into a std::unordered_map.
// items_per_second counts servers, bytes_per_second each format's own bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "MemoryLink.h"
#include "ServerData.h"
#include "ServerPeer.pb.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/replication/ConfigAgent.h"

namespace {

using bench::agentBits;
using Conn = bench::MemoryLink;

struct Data {
  std::vector<Ntp::Server> servers = bench::makeServers();
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("c");
  std::vector<bench_peer::Server> messages;
  std::vector<std::uint32_t> protoSizes;
  std::string proto;
  bench::PeerMap keyed;  // the keyed peer's servers
  std::string delimited;  // the keyed peer's transfer
  std::string stream;  // an initial transfer of config

  Data() {
    for (Ntp::Server const& s : servers) config->serverIs(s);
    // The Config holds each key once; the peers get the same servers.
    for (auto it = config->serverIteratorConst(); !it.done(); ++it) {
      messages.push_back(bench::toMessage(*it));
      std::string p = messages.back().SerializeAsString();
      protoSizes.push_back(static_cast<std::uint32_t>(p.size()));
      proto += p;
      std::string key;
      bench::peerKey(messages.back(), key);
      keyed.emplace(std::move(key), messages.back());
    }
    std::size_t bytes = 0;
    for (auto const& [key, m] : keyed) bytes += bench::delimitedBytes(m);
    delimited.resize(bytes);
    auto* p = reinterpret_cast<std::uint8_t*>(delimited.data());
    for (auto const& [key, m] : keyed) p = bench::writeDelimited(m, p);
    stream = bench::captureTransfer(config);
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
  if (c.out->messagesWritten() < static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("changes were not written");
  c.demux->reactorDel(agent->entityId());
}

// The keyed peer of one change: the observer interface, the servers by key
// and an output that the consumer empties after each change.
class PeerObserver {
 public:
  virtual ~PeerObserver() = default;
  virtual void onServer(std::string const& key) = 0;
};

struct KeyedPeer {
  bench::PeerMap servers;
  PeerObserver* observer = nullptr;
  std::string key;  // reused, as the caller of a hot path would

  __attribute__((noinline)) void serverIs(bench_peer::Server const& m) {
    bench::peerKey(m, key);
    auto it = servers.find(key);
    if (it == servers.end())
      it = servers.emplace(key, m).first;
    else
      it->second = m;
    if (observer) observer->onServer(key);
  }
};

// The agent's part: the message found again, framed by an id word and a
// varint length.
class PeerWriter final : public PeerObserver {
 public:
  explicit PeerWriter(KeyedPeer& peer) : peer_(peer), out_(1024) {}
  void onServer(std::string const& key) override {
    auto it = peer_.servers.find(key);
    if (it == peer_.servers.end()) return;
    std::size_t need = 4 + bench::delimitedBytes(it->second);
    if (out_.size() - used_ < need) out_.resize(used_ + need);
    std::uint32_t id = 1;
    std::memcpy(out_.data() + used_, &id, 4);
    std::uint8_t* end = bench::writeDelimited(it->second, out_.data() + used_ + 4);
    used_ = static_cast<std::size_t>(end - out_.data());
    ++written_;
  }
  void consumed() noexcept { used_ = 0; }
  std::uint64_t written() const noexcept { return written_; }

 private:
  KeyedPeer& peer_;
  std::vector<std::uint8_t> out_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

void oneChangeKeyed(benchmark::State& state) {
  bench_peer::Server a = bench::toMessage(data().servers[1]), b = a;
  b.set_keyid(a.keyid() + 1);
  KeyedPeer peer;
  PeerWriter writer(peer);
  peer.serverIs(a);
  peer.observer = &writer;
  bool flip = false;
  for (auto _ : state) {
    peer.serverIs(flip ? a : b);
    flip = !flip;
    writer.consumed();
  }
  if (writer.written() < static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("changes were not written");
}

void oneChangeSerialize(benchmark::State& state) {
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
    auto agent = d.config->kivNboAttrLogSaIs(agentBits(), 0, c.out, nullptr);
    // Rounds of passes, the consumer taking the output after each, until a
    // round writes nothing (as bench::captureTransfer does).
    std::size_t n = 0;
    for (;;) {
      std::size_t waiting = c.demux->runFlowOut();
      std::size_t bytes = c.out->pending().size();
      n += bytes;
      c.out->consumed(bytes);
      if (!waiting || !bytes) break;
    }
    state.PauseTiming();
    // The same bytes but for the entity id, which each agent gets anew; the
    // output's format message opens only its first transfer.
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

void transferKeyed(benchmark::State& state) {
  Data& d = data();
  std::vector<std::uint8_t> buffer(d.delimited.size());
  for (auto _ : state) {
    std::uint8_t* p = buffer.data();
    for (auto const& [key, m] : d.keyed) p = bench::writeDelimited(m, p);
    benchmark::DoNotOptimize(buffer.data());
  }
  counters(state, d.delimited.size());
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
    Conn c(bench::kMirrorSpace);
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
    c = Conn(bench::kMirrorSpace);
    state.ResumeTiming();
  }
  if (!applied) state.SkipWithError("not applied");
  counters(state, d.stream.size());
}

void applyProtobuf(benchmark::State& state) {
  Data& d = data();
  bool inserted = true;
  for (auto _ : state) {
    bench::PeerMap map;
    if (!bench::applyDelimited(d.delimited, map)) state.SkipWithError("protobuf did not parse");
    state.PauseTiming();
    inserted = inserted && map.size() == d.members();
    map = {};
    state.ResumeTiming();
  }
  if (!inserted) state.SkipWithError("not inserted");
  counters(state, d.delimited.size());
}

BENCHMARK(oneChangeOurs)->Name("replicate.one_change/ours");
BENCHMARK(oneChangeKeyed)->Name("replicate.one_change/protobuf_keyed");
BENCHMARK(oneChangeSerialize)->Name("replicate.one_change/protobuf_serialize");
BENCHMARK(transferOurs)->Name("replicate.initial_transfer/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(transferKeyed)->Name("replicate.initial_transfer/protobuf_keyed")->Unit(benchmark::kMillisecond);
BENCHMARK(transferProtobuf)->Name("replicate.initial_transfer/protobuf_vector")->Unit(benchmark::kMillisecond);
BENCHMARK(transferMemcpy)->Name("replicate.initial_transfer/memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK(applyOurs)->Name("replicate.apply/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(applyProtobuf)->Name("replicate.apply/protobuf_unordered_map")->Unit(benchmark::kMillisecond);

}  // namespace
