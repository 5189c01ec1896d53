// Encoding and decoding 100 thousand Ntp::Server values in the attribute-log
// wire form, beside protobuf's binary serialization and parsing of the
// equivalent ServerPeer message, and a plain memcpy of our encoded bytes as
// the limit, in the same run.
//
// Names are wire.encode/IMPL and wire.decode/IMPL, IMPL being ours,
// protobuf, protobuf_arena (decode only) or memcpy. Each timed iteration
// handles all the values; bytes_per_second counts each format's own bytes,
// items_per_second the values.
//
//   encode  ours: the wire writer of each value into one attribute-log
//           output, reused across iterations (so its buffer is already
//           grown), all values as the payload of one message (the output's
//           message limit is raised to hold them). protobuf: each message
//           serialized with SerializeToArray into one preallocated buffer,
//           one after the other. memcpy: our encoded bytes copied into a
//           preallocated buffer.
//   decode  ours: the bytes handed to a new attribute-log input (one copy
//           into its buffer, as from a socket), then one Server made by its
//           stream constructor per value, checked as it is read. protobuf:
//           one new message per value parsed with ParseFromArray from its
//           place in the buffer (the sizes are known beforehand, as a
//           length-delimited stream would give them); protobuf_arena: the
//           same with the messages on an arena reset after each iteration.
//           memcpy: as for encode.
// Each decoded value's keyId is summed and compared, so that no decoder can
// skip its work.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ServerData.h"
#include "ServerPeer.pb.h"
#include "model/replication/ValueWire.h"

namespace {

using bench::kValues;

Kiv::NboAttrLog::Limits bigMessages() {
  Kiv::NboAttrLog::Limits l;
  l.maxMessageBytes = 1u << 30;
  return l;
}

void encodeOurs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, std::vector<Ntp::Server> const& servers) {
  out->consumed(out->size());
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  h.attrId = 258;
  out->nextHeaderIs(h);
  for (Ntp::Server const& s : servers) out << s;
  out->messageEnd();
}

struct Data {
  std::vector<Ntp::Server> servers = bench::makeServers();
  std::vector<bench_peer::Server> messages;
  std::vector<std::uint32_t> protoSizes;
  std::string ours;
  std::string proto;
  std::uint64_t keyIdSum = 0;

  Data() {
    for (Ntp::Server const& s : servers) {
      messages.push_back(bench::toMessage(s));
      std::string p = messages.back().SerializeAsString();
      protoSizes.push_back(static_cast<std::uint32_t>(p.size()));
      proto += p;
      keyIdSum += s.keyId();
    }
    auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>(0, bigMessages());
    encodeOurs(out, servers);
    ours = std::string(out->pending());
  }
};

Data const& data() {
  static Data const d;
  return d;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
  state.counters["bytes_per_value"] = static_cast<double>(bytes) / kValues;
}

void oursEncode(benchmark::State& state) {
  Data const& d = data();
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>(0, bigMessages());
  for (auto _ : state) {
    encodeOurs(out, d.servers);
    benchmark::DoNotOptimize(out->pending().data());
  }
  // Only the first message of an output carries the format message.
  if (!std::string_view(d.ours).ends_with(out->pending())) state.SkipWithError("the encoding differs between runs");
  report(state, out->pending().size());
}

void protoEncode(benchmark::State& state) {
  Data const& d = data();
  std::string buffer(d.proto.size(), '\0');
  for (auto _ : state) {
    char* p = buffer.data();
    char* end = p + buffer.size();
    for (bench_peer::Server const& m : d.messages) {
      m.SerializeToArray(p, static_cast<int>(end - p));
      p += m.GetCachedSize();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer != d.proto) state.SkipWithError("protobuf's encoding differs");
  report(state, d.proto.size());
}

void copyOurBytes(benchmark::State& state) {
  Data const& d = data();
  std::string buffer(d.ours.size(), '\0');
  for (auto _ : state) {
    std::memcpy(buffer.data(), d.ours.data(), d.ours.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  report(state, d.ours.size());
}

void oursDecode(benchmark::State& state) {
  Data const& d = data();
  for (auto _ : state) {
    auto in = Kiv::makePtr<Kiv::NboAttrLog::In>(bigMessages());
    in->bytesIs(d.ours);
    if (!in->nextMessage()) state.SkipWithError("no message");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kValues; ++i) sum += Ntp::Server(in.get(), Kiv::StreamBogon()).keyId();
    benchmark::DoNotOptimize(sum);
    if (sum != d.keyIdSum || in->remaining() != 0) state.SkipWithError("decoded the wrong values");
  }
  report(state, d.ours.size());
}

template <bool onArena>
void protoDecode(benchmark::State& state) {
  Data const& d = data();
  google::protobuf::Arena arena;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    char const* p = d.proto.data();
    for (std::uint32_t size : d.protoSizes) {
      if constexpr (onArena) {
        auto* m = google::protobuf::Arena::CreateMessage<bench_peer::Server>(&arena);
        if (!m->ParseFromArray(p, static_cast<int>(size))) state.SkipWithError("protobuf did not parse");
        sum += m->keyid();
      } else {
        bench_peer::Server m;
        if (!m.ParseFromArray(p, static_cast<int>(size))) state.SkipWithError("protobuf did not parse");
        sum += m.keyid();
      }
      p += size;
    }
    benchmark::DoNotOptimize(sum);
    if (sum != d.keyIdSum) state.SkipWithError("decoded the wrong values");
    if constexpr (onArena) arena.Reset();
  }
  report(state, d.proto.size());
}

[[maybe_unused]] bool const registered = [] {
  // The decoded values must be the encoded ones before anything is timed.
  Data const& d = data();
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>(bigMessages());
  in->bytesIs(d.ours);
  in->nextMessage();
  for (Ntp::Server const& s : d.servers)
    if (!(Ntp::Server(in.get(), Kiv::StreamBogon()) == s)) throw std::runtime_error("wire round trip failed");

  benchmark::RegisterBenchmark("wire.encode/ours", oursEncode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.encode/protobuf", protoEncode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.encode/memcpy", copyOurBytes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.decode/ours", oursDecode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.decode/protobuf", protoDecode<false>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.decode/protobuf_arena", protoDecode<true>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wire.decode/memcpy", copyOurBytes)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
