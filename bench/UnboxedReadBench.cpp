// Reading through a generic interface without a new interface per read:
// the typed read (attributeValue) and the visiting walk
// (attributeMembersVisit), beside protobuf's Reflection in the same run.
//
//   reflect.read_unboxed/ours      attributeValue(minpoll, u8) on a Server
//                                  interface
//   reflect.read_unboxed/protobuf_reflection
//                                  Reflection::GetUInt32 with the field
//                                  descriptor found once
//   reflect.read_unboxed/typed     Server::minpoll
//   entity.visit.N/ours            attributeMembersVisit over N servers of
//                                  a Config, each server's minpoll read
//                                  through attributeValue on the reused
//                                  member interface
//   entity.visit.N/protobuf_reflection
//                                  a ServerList message whose repeated
//                                  field holds the same servers, walked
//                                  through Reflection: FieldSize, then
//                                  GetRepeatedMessage and GetUInt32 of
//                                  minpoll for each
//   entity.visit.N/typed           the Config's read iterator, each
//                                  server's minpoll
// N is 1,000 (in the cache: the cost of the walk itself) and 100,000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ReflectionPeer.h"
#include "ServerPeer.pb.h"
#include "model/Ntp.h"

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;
constexpr Kiv::AttributeId kMinpoll = 10;

Ntp::Server sample(std::string const& host) {
  Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName("default"), Kiv::String8(host)));
  s.minpollIs(6);
  return s;
}

void readUnboxedOurs(benchmark::State& state) {
  Ntp::Server s = sample("ntp1.example.net");
  Ptr<GenericIf> g = Ntp::Server::_fwkType()->genericIf(static_cast<void const*>(&s), false);
  std::uint8_t v = 0;
  for (auto _ : state) {
    g->attributeValue(kMinpoll, v);
    benchmark::DoNotOptimize(v);
  }
}
void readUnboxedPeer(benchmark::State& state) {
  bench_peer::Server message;
  message.set_minpoll(6);
  google::protobuf::Reflection const* reflection = message.GetReflection();
  google::protobuf::FieldDescriptor const* minpoll = message.GetDescriptor()->FindFieldByName("minpoll");
  for (auto _ : state) benchmark::DoNotOptimize(reflection->GetUInt32(message, minpoll));
}
void readUnboxedTyped(benchmark::State& state) {
  auto s = std::make_unique<Ntp::Server>(sample("ntp1.example.net"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->minpoll());
    benchmark::ClobberMemory();
  }
}

Ptr<Ntp::Config> filled(std::size_t n) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  for (std::size_t i = 0; i < n; ++i) c->serverIs(sample("ntp" + std::to_string(i) + ".example.net"));
  return c;
}

void visitOurs(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  Ptr<Ntp::Config> c = filled(n);
  Ptr<GenericIf> g = Ntp::Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(c.get()), false);
  Kiv::AttributeId id = g->attributeId("server");
  for (auto _ : state) {
    unsigned sum = 0;
    g->attributeMembersVisit(id, [&](GenericIf const&, GenericIf const& server) {
      std::uint8_t minpoll = 0;
      server.attributeValue(kMinpoll, minpoll);
      sum += minpoll;
    });
    if (sum != 6 * n) state.SkipWithError("the walk missed members");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["members"] = static_cast<double>(n);
}
void visitTyped(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  Ptr<Ntp::Config> c = filled(n);
  for (auto _ : state) {
    unsigned sum = 0;
    for (auto it = c->serverIteratorConst(); !it.done(); ++it) sum += it.value().minpoll();
    if (sum != 6 * n) state.SkipWithError("the walk missed members");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["members"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(readUnboxedOurs)->Name("reflect.read_unboxed/ours");
BENCHMARK(readUnboxedPeer)->Name("reflect.read_unboxed/protobuf_reflection");
BENCHMARK(readUnboxedTyped)->Name("reflect.read_unboxed/typed");
BENCHMARK(visitOurs)->Name("entity.visit.1000/ours")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bench::protobufReflectionWalk)->Name("entity.visit.1000/protobuf_reflection")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(visitTyped)->Name("entity.visit.1000/typed")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(visitOurs)->Name("entity.visit.100000/ours")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::protobufReflectionWalk)->Name("entity.visit.100000/protobuf_reflection")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(visitTyped)->Name("entity.visit.100000/typed")->Arg(100000)->Unit(benchmark::kMillisecond);
