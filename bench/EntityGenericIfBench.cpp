// Changing and iterating a Config through its generic interface, beside the
// typed calls, in the same run.
//
//   entity.set_scalar/ours          attributeOp(trustedKeys, write) with a
//                                   string interface made once (two texts
//                                   alternate, so every write changes it)
//   entity.set_scalar/typed         Config::trustedKeysIs
//   entity.add_delete_server/ours   attributeOp(server, add) with a Server
//                                   interface made once, then
//                                   attributeOp(server, delete) with its key
//   entity.add_delete_server/typed  Config::serverIs then Config::serverDel
//   entity.iterate.100000/ours      an attribute iterator over 100,000
//                                   servers: nonNull, iterObj and the
//                                   server's minpoll out of it, iterInc
//   entity.iterate.100000/typed     the Config's read iterator, each
//                                   server's minpoll
//   entity.iterate.100000/typed_copy  the same with a copy of each server,
//                                   which is what the generic walk hands
//                                   out
//   entity.iterate.100000/protobuf_reflection
//                                   the peer of the generic walk: a
//                                   ServerList message whose repeated field
//                                   holds the same servers, walked through
//                                   protobuf's Reflection (FieldSize, then
//                                   GetRepeatedMessage and GetUInt32 of
//                                   minpoll for each)
//   entity.iterate.1000/...         the same over 1,000 servers, which stay
//                                   in the cache: the cost of the walk
//                                   itself, without the memory's
//
// In both halves the Config is observed by a generic interface (whose
// adapter every change reaches), so the pair measures what reflection adds
// to a change; .../typed_unobserved is the typed call on a Config that
// nobody observes, for reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ReflectionPeer.h"
#include "ServerPeer.pb.h"
#include "model/Ntp.h"

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

template <class T>
Ptr<GenericIf> over(T const& v) {
  return Kiv::TypeOf<T>::type()->genericIf(static_cast<void const*>(&v), false);
}

Ptr<GenericIf> interfaceOf(Ptr<Ntp::Config> const& c) {
  return Ntp::Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(c.get()), false);
}

Ntp::Server sample(std::string const& host) {
  Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName("default"), Kiv::String8(host)));
  s.minpollIs(6);
  return s;
}

void setScalarOurs(benchmark::State& state) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  Ptr<GenericIf> g = interfaceOf(c);
  Ptr<GenericIf> values[] = {over(Kiv::String8("1,2")), over(Kiv::String8("3"))};
  Kiv::AttributeId id = g->attributeId("trustedKeys");
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g->attributeOp({id, Op::kWrite}, nullptr, values[++i & 1]));
}
void setScalarTyped(benchmark::State& state) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  Ptr<GenericIf> g = interfaceOf(c);
  Kiv::String8 values[] = {"1,2", "3"};
  unsigned i = 0;
  for (auto _ : state) {
    c->trustedKeysIs(values[++i & 1]);
    benchmark::DoNotOptimize(c.get());
  }
}
void setScalarUnobserved(benchmark::State& state) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  Kiv::String8 values[] = {"1,2", "3"};
  unsigned i = 0;
  for (auto _ : state) {
    c->trustedKeysIs(values[++i & 1]);
    benchmark::DoNotOptimize(c.get());
  }
}

void addDeleteOurs(benchmark::State& state) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  Ptr<GenericIf> g = interfaceOf(c);
  Ntp::Server s = sample("ntp.example.net");
  Ptr<GenericIf> server = over(s);
  Ptr<GenericIf> key = over(s.vrfAndHost());
  Kiv::AttributeId id = g->attributeId("server");
  for (auto _ : state) {
    g->attributeOp({id, Op::kWrite}, nullptr, server);
    benchmark::DoNotOptimize(g->attributeOp({id, Op::kDelete}, key, nullptr));
  }
}
template <bool kObserved>
void addDeleteTyped(benchmark::State& state) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  Ptr<GenericIf> g = kObserved ? interfaceOf(c) : nullptr;
  Ntp::Server s = sample("ntp.example.net");
  for (auto _ : state) {
    c->serverIs(s);
    benchmark::DoNotOptimize(c->serverDel(s.vrfAndHost()));
  }
}

Ptr<Ntp::Config> filled(std::size_t n) {
  Ptr<Ntp::Config> c = Ntp::configFactory("bench");
  for (std::size_t i = 0; i < n; ++i) c->serverIs(sample("ntp" + std::to_string(i) + ".example.net"));
  return c;
}

void iterateOurs(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  Ptr<Ntp::Config> c = filled(n);
  Ptr<GenericIf> g = interfaceOf(c);
  Kiv::AttributeId id = g->attributeId("server");
  for (auto _ : state) {
    unsigned sum = 0;
    for (auto it = g->attributeIteratorConst(id); it.nonNull(); it.inc()) sum += it.obj()->valueAs<Ntp::Server>().minpoll();
    if (sum != 6 * n) state.SkipWithError("iteration missed members");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["members"] = static_cast<double>(n);
}
template <bool kCopy>
void iterateTyped(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  Ptr<Ntp::Config> c = filled(n);
  Ptr<GenericIf> g = interfaceOf(c);
  for (auto _ : state) {
    unsigned sum = 0;
    for (auto it = c->serverIteratorConst(); !it.done(); ++it) {
      if constexpr (kCopy) {
        Ntp::Server s = it.value();
        benchmark::DoNotOptimize(s);
        sum += s.minpoll();
      } else {
        sum += it.value().minpoll();
      }
    }
    if (sum != 6 * n) state.SkipWithError("iteration missed members");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["members"] = static_cast<double>(n);
}


}  // namespace

BENCHMARK(setScalarOurs)->Name("entity.set_scalar/ours");
BENCHMARK(setScalarTyped)->Name("entity.set_scalar/typed");
BENCHMARK(setScalarUnobserved)->Name("entity.set_scalar/typed_unobserved");
BENCHMARK(addDeleteOurs)->Name("entity.add_delete_server/ours");
BENCHMARK(addDeleteTyped<true>)->Name("entity.add_delete_server/typed");
BENCHMARK(addDeleteTyped<false>)->Name("entity.add_delete_server/typed_unobserved");
BENCHMARK(iterateOurs)->Name("entity.iterate.1000/ours")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(iterateTyped<false>)->Name("entity.iterate.1000/typed")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(iterateTyped<true>)->Name("entity.iterate.1000/typed_copy")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bench::protobufReflectionWalk)->Name("entity.iterate.1000/protobuf_reflection")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(iterateOurs)->Name("entity.iterate.100000/ours")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(iterateTyped<false>)->Name("entity.iterate.100000/typed")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(iterateTyped<true>)->Name("entity.iterate.100000/typed_copy")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bench::protobufReflectionWalk)
    ->Name("entity.iterate.100000/protobuf_reflection")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
