// Reading and writing a field of Ntp::Server through its generic interface,
// by attribute id and by name, and building a Server from an argument list,
// beside the typed calls and protobuf's Reflection on the ServerPeer message
// (ServerPeer.proto) in the same run.
//
//   reflect.write_by_id/ours       attributeOp(minpoll, write) with a U8
//                                  value interface made once
//   reflect.write_by_id/typed      Server::minpollIs
//   reflect.write_by_id/protobuf_reflection
//                                  Reflection::SetUInt32 with the field
//                                  descriptor found once
//   reflect.read_by_id/...         the same reads: attributeOp(minpoll,
//                                  read) and the value out of the result;
//                                  Server::minpoll; Reflection::GetUInt32
//   reflect.write_by_name/...      the field looked up by name on every
//                                  call: attributeId("minpoll") then the
//                                  write; Descriptor::FindFieldByName then
//                                  SetUInt32
//   reflect.read_by_name/...       the same for reads
//   reflect.construct/...          a Server from its key: the descriptor's
//                                  genericIf from an argument list holding a
//                                  VrfAndHost interface; Server(key); a new
//                                  message (Message::New) whose key
//                                  message's two strings are set through
//                                  Reflection
// Every write stores a changed value (two values alternate).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "ServerPeer.pb.h"
#include "model/Ntp.h"

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;
constexpr Kiv::AttributeId kMinpoll = 10;

Ntp::Server sample() {
  Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName("mgmt"), "ntp1.example.net"));
  s.minpollIs(4);
  s.maxpollIs(10);
  return s;
}

Ptr<GenericIf> u8(std::uint8_t v) {
  return Kiv::TypeOf<std::uint8_t>::type()->genericIf(static_cast<void const*>(&v), false);
}

struct Peer {
  bench_peer::Server message;
  google::protobuf::Reflection const* reflection = message.GetReflection();
  google::protobuf::FieldDescriptor const* minpoll = message.GetDescriptor()->FindFieldByName("minpoll");
  Peer() { message.set_minpoll(4); }
};

void writeByIdOurs(benchmark::State& state) {
  Ptr<GenericIf> g = Ntp::Server::_fwkType()->genericIf(static_cast<void const*>(nullptr), false);
  Ptr<GenericIf> values[] = {u8(3), u8(4)};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g->attributeOp({kMinpoll, Op::kWrite}, nullptr, values[++i & 1]));
}
void writeByIdTyped(benchmark::State& state) {
  auto s = std::make_unique<Ntp::Server>(sample());
  unsigned i = 0;
  for (auto _ : state) {
    s->minpollIs(3 + (++i & 1));
    benchmark::DoNotOptimize(s.get());
  }
}
void writeByIdPeer(benchmark::State& state) {
  Peer p;
  unsigned i = 0;
  for (auto _ : state) {
    p.reflection->SetUInt32(&p.message, p.minpoll, 3 + (++i & 1));
    benchmark::DoNotOptimize(&p.message);
  }
}

void readByIdOurs(benchmark::State& state) {
  Ntp::Server s = sample();
  Ptr<GenericIf> g = Ntp::Server::_fwkType()->genericIf(static_cast<void const*>(&s), false);
  for (auto _ : state) benchmark::DoNotOptimize(g->attributeOp({kMinpoll, Op::kRead}, nullptr, nullptr)->valueAs<std::uint8_t>());
}
void readByIdTyped(benchmark::State& state) {
  auto s = std::make_unique<Ntp::Server>(sample());
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->minpoll());
    benchmark::ClobberMemory();
  }
}
void readByIdPeer(benchmark::State& state) {
  Peer p;
  for (auto _ : state) benchmark::DoNotOptimize(p.reflection->GetUInt32(p.message, p.minpoll));
}

void writeByNameOurs(benchmark::State& state) {
  Ptr<GenericIf> g = Ntp::Server::_fwkType()->genericIf(static_cast<void const*>(nullptr), false);
  Ptr<GenericIf> values[] = {u8(3), u8(4)};
  Kiv::String8 name("minpoll");
  unsigned i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(g->attributeOp({g->attributeId(name), Op::kWrite}, nullptr, values[++i & 1]));
}
void writeByNamePeer(benchmark::State& state) {
  Peer p;
  std::string name("minpoll");
  unsigned i = 0;
  for (auto _ : state) {
    p.reflection->SetUInt32(&p.message, p.message.GetDescriptor()->FindFieldByName(name), 3 + (++i & 1));
    benchmark::DoNotOptimize(&p.message);
  }
}

void readByNameOurs(benchmark::State& state) {
  Ntp::Server s = sample();
  Ptr<GenericIf> g = Ntp::Server::_fwkType()->genericIf(static_cast<void const*>(&s), false);
  Kiv::String8 name("minpoll");
  for (auto _ : state)
    benchmark::DoNotOptimize(
        g->attributeOp({g->attributeId(name), Op::kRead}, nullptr, nullptr)->valueAs<std::uint8_t>());
}
void readByNamePeer(benchmark::State& state) {
  Peer p;
  std::string name("minpoll");
  for (auto _ : state)
    benchmark::DoNotOptimize(p.reflection->GetUInt32(p.message, p.message.GetDescriptor()->FindFieldByName(name)));
}

void constructOurs(benchmark::State& state) {
  Ntp::VrfAndHost key(Ip::VrfName("mgmt"), "ntp1.example.net");
  Ptr<GenericIf> args = GenericIf::List_::listIs(
      GenericIf::List{Ntp::VrfAndHost::_fwkType()->genericIf(static_cast<void const*>(&key), false)});
  for (auto _ : state) benchmark::DoNotOptimize(Ntp::Server::_fwkType()->genericIf(args.get(), false));
}
void constructTyped(benchmark::State& state) {
  Ntp::VrfAndHost key(Ip::VrfName("mgmt"), "ntp1.example.net");
  for (auto _ : state) {
    auto s = std::make_unique<Ntp::Server>(key);
    benchmark::DoNotOptimize(s.get());
  }
}
void constructPeer(benchmark::State& state) {
  bench_peer::Server prototype;
  auto const* d = prototype.GetDescriptor();
  auto const* keyField = d->FindFieldByName("vrfAndHost");
  auto const* vrf = keyField->message_type()->FindFieldByName("vrf");
  auto const* host = keyField->message_type()->FindFieldByName("ipOrHost");
  std::string vrfText("mgmt"), hostText("ntp1.example.net");
  for (auto _ : state) {
    std::unique_ptr<google::protobuf::Message> m(prototype.New());
    google::protobuf::Message* key = m->GetReflection()->MutableMessage(m.get(), keyField);
    key->GetReflection()->SetString(key, vrf, vrfText);
    key->GetReflection()->SetString(key, host, hostText);
    benchmark::DoNotOptimize(m.get());
  }
}

}  // namespace

BENCHMARK(writeByIdOurs)->Name("reflect.write_by_id/ours");
BENCHMARK(writeByIdTyped)->Name("reflect.write_by_id/typed");
BENCHMARK(writeByIdPeer)->Name("reflect.write_by_id/protobuf_reflection");
BENCHMARK(readByIdOurs)->Name("reflect.read_by_id/ours");
BENCHMARK(readByIdTyped)->Name("reflect.read_by_id/typed");
BENCHMARK(readByIdPeer)->Name("reflect.read_by_id/protobuf_reflection");
BENCHMARK(writeByNameOurs)->Name("reflect.write_by_name/ours");
BENCHMARK(writeByNamePeer)->Name("reflect.write_by_name/protobuf_reflection");
BENCHMARK(readByNameOurs)->Name("reflect.read_by_name/ours");
BENCHMARK(readByNamePeer)->Name("reflect.read_by_name/protobuf_reflection");
BENCHMARK(constructOurs)->Name("reflect.construct/ours");
BENCHMARK(constructTyped)->Name("reflect.construct/typed");
BENCHMARK(constructPeer)->Name("reflect.construct/protobuf_reflection");
