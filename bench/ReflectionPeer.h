// The protobuf peer of the reflective walks over an entity's collection: a
// repeated field of n servers walked through Reflection, GetRepeatedMessage
// then GetUInt32 of each member's minpoll, the work a protobuf user pays for
// the same reflective read of every member. Shared by the iteration and the
// visiting-walk benchmarks, so that both rows are judged against one peer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "ServerPeer.pb.h"

namespace bench {

inline void protobufReflectionWalk(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  bench_peer::ServerList list;
  for (std::size_t i = 0; i < n; ++i) {
    bench_peer::Server* m = list.add_server();
    m->mutable_vrfandhost()->set_vrf("default");
    m->mutable_vrfandhost()->set_iporhost("ntp" + std::to_string(i) + ".example.net");
    m->set_minpoll(6);
  }
  google::protobuf::Reflection const* reflection = list.GetReflection();
  google::protobuf::FieldDescriptor const* field = list.GetDescriptor()->FindFieldByName("server");
  google::protobuf::FieldDescriptor const* minpoll = bench_peer::Server::descriptor()->FindFieldByName("minpoll");
  google::protobuf::Reflection const* server = bench_peer::Server::default_instance().GetReflection();
  for (auto _ : state) {
    unsigned sum = 0;
    int size = reflection->FieldSize(list, field);
    for (int i = 0; i < size; ++i) sum += server->GetUInt32(reflection->GetRepeatedMessage(list, field, i), minpoll);
    if (sum != 6 * n) state.SkipWithError("the walk missed members");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["members"] = static_cast<double>(n);
}

}  // namespace bench
