// The server collection of Ntp::Config beside std::unordered_map and
// absl::flat_hash_map, both keyed by Ntp::VrfAndHost with a hasher that calls
// VrfAndHost::hash(), the hash our collection uses, and beside
// absl::flat_hash_map with absl::Hash (through an AbslHashValue of the key),
// as a user of Abseil would write it.
//
// The containers that the look-up and iteration benchmarks read are built
// together, one key into each in turn, so that none of them gets a fresher
// heap than the others; the script runs the benchmarks interleaved and
// reports the spread of the repetitions beside each ratio.
//
// Names are GROUP/IMPL, GROUP being collection.OP.N for N members:
//   insert        serverIs of N new keys into an empty collection (the peers:
//                 insert_or_assign, which is serverIs's contract)
//   find_present  a look-up of each present key, in shuffled order
//   find_absent   a look-up of N keys that are not there, shuffled
//   iterate       one full iteration, reading each member's value
//   find_after_churn
//                 find_present on containers built after a churn of the
//                 heap: a million members of each container made and
//                 deleted in shuffled order first, so that freed blocks
//                 come back in no order
//   delete        serverDel of every key, shuffled, down to empty
//   memory        bytes held per member (see below)
// IMPL is ours, std_unordered_map, absl_flat_hash_map,
// absl_flat_hash_map_absl_hash, or std_unordered_map_ref (look-ups only, see
// below).
//
// Every timed iteration is a whole pass over the N members; the "members"
// counter gives N, so time per member is the iteration time divided by it.
// Insert and delete time only the pass (manual time): making the full or
// empty container around it is not timed.
//
// Look-ups: Config::server(key) returns the Server by value (the default
// Server when the key is absent), so the peers do the same: find, then copy
// the value out or make the default. std_unordered_map_ref is the idiomatic
// look-up that reads through the reference without a copy, for comparison.
// Look-up keys are separate copies of the keys (their own string storage),
// as keys that arrive from elsewhere are.
//
// Memory: bytes held per member. The benchmark program's operator new and
// delete (CountingAllocator.h) track, per thread, the usable bytes of the
// heap blocks held; Kiv::KivMemPool tracks, per thread, the bytes of the
// pooled blocks held (at their size class) and of the slabs it took from
// operator new. What a container holds is heap bytes, less slabs, plus
// pooled bytes: the slack of partly used slabs is left out, and so is
// whether the pool's blocks were carved now or reused from an earlier
// container (the pool keeps freed blocks, also those of exited threads).
// bytes_per_member is what the first container of N members on the
// measuring thread holds, marginal_bytes_per_member what further containers
// of N members add per member while the first still lives (as many as hold
// 100 thousand members, at least one). kiv_allocs is the number of pool
// blocks taken per member. The empty containers are made before counting
// starts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Kiv/MemPool.h"
#include "model/entities/Config.h"
#include "CountingAllocator.h"


// What a user of Abseil adds to a key type to hash it with absl::Hash.
namespace Ntp {
template <class H>
H AbslHashValue(H h, VrfAndHost const& k) {
  return H::combine(std::move(h), k.vrf().string().view(), k.ipOrHost().view());
}
}  // namespace Ntp

namespace {

using Ntp::Server;
using Ntp::VrfAndHost;

// Deliberately not noexcept: libstdc++ then keeps each key's hash in its
// node, as it does for std::string keys, so that walking a bucket and
// erasing compare stored hashes instead of hashing the keys again. That is
// the faster std::unordered_map for a key whose hash reads all its bytes, and
// costs no memory here (the node's malloc block has room for it).
struct KeyHash {
  std::size_t operator()(VrfAndHost const& k) const { return k.hash(); }
};

// The data of one size: the servers to insert, in insertion order, and the
// shuffled look-up keys.
struct Keys {
  std::vector<Server> servers;
  std::vector<VrfAndHost> present;
  std::vector<VrfAndHost> absent;
};

Kiv::String8 address(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "10.%zu.%zu.%zu", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
  return Kiv::String8(text);
}

Keys const& keys(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Keys>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Keys>();
  Ip::VrfName vrf("default");
  std::mt19937_64 random(n);
  for (std::size_t i = 0; i < n; ++i) {
    Server s(VrfAndHost(vrf, address(i)));
    s.preferIs(i % 7 == 0);
    s.iburstIs(i % 2 == 0);
    s.versionIs(Ntp::Version(static_cast<unsigned>(i % 5)));
    s.minpollIs(static_cast<unsigned>(i % 7));
    s.maxpollIs(10);
    s.keyIdIs(static_cast<std::uint16_t>(i));
    slot->servers.push_back(s);
    slot->present.emplace_back(vrf, address(i));
    // Past the present keys: still distinct 10.x.y.z addresses.
    slot->absent.emplace_back(vrf, address(n + i));
  }
  std::shuffle(slot->present.begin(), slot->present.end(), random);
  std::shuffle(slot->absent.begin(), slot->absent.end(), random);
  return *slot;
}

// The three containers behind one interface, each with the contract of the
// Config call it stands beside.
struct Ours {
  using Container = Kiv::Ptr<Ntp::Config>;
  using Filler = Ours;
  static Container make() { return Ntp::Config::ConfigIs("bench"); }
  static void insert(Container& c, Server const& s) { c->serverIs(s); }
  static Server find(Container const& c, VrfAndHost const& k) { return c->server(k); }
  static Server erase(Container& c, VrfAndHost const& k) { return c->serverDel(k); }
  static std::uint64_t iterate(Container const& c) {
    std::uint64_t sum = 0;
    for (auto it = c->serverIteratorConst(); !it.done(); ++it) sum += it.value().keyId();
    return sum;
  }
  static std::size_t size(Container const& c) { return c->servers(); }
};

template <class Map>
struct Peer {
  using Container = std::unique_ptr<Map>;
  using Filler = Peer;
  static Container make() { return std::make_unique<Map>(); }
  static void insert(Container& c, Server const& s) { c->insert_or_assign(s.vrfAndHost(), s); }
  static Server find(Container const& c, VrfAndHost const& k) {
    auto it = c->find(k);
    return it != c->end() ? it->second : Server();
  }
  static Server erase(Container& c, VrfAndHost const& k) {
    auto it = c->find(k);
    if (it == c->end()) return Server();
    Server s = it->second;
    c->erase(it);
    return s;
  }
  static std::uint64_t iterate(Container const& c) {
    std::uint64_t sum = 0;
    for (auto const& kv : *c) sum += kv.second.keyId();
    return sum;
  }
  static std::size_t size(Container const& c) { return c->size(); }
};

using StdMap = Peer<std::unordered_map<VrfAndHost, Server, KeyHash>>;
using AbslMap = Peer<absl::flat_hash_map<VrfAndHost, Server, KeyHash>>;
using AbslMapAbslHash = Peer<absl::flat_hash_map<VrfAndHost, Server>>;

// The std map with the idiomatic look-up: read through the reference.
struct StdMapRef : StdMap {
  struct KeyIdOnly {
    std::uint16_t id;
    std::uint16_t keyId() const noexcept { return id; }
  };
  static KeyIdOnly find(Container const& c, VrfAndHost const& k) {
    auto it = c->find(k);
    return {it != c->end() ? it->second.keyId() : std::uint16_t{0}};
  }
};

template <class Impl>
typename Impl::Container fill(std::size_t n) {
  typename Impl::Container c = Impl::make();
  for (Server const& s : keys(n).servers) Impl::insert(c, s);
  return c;
}

// The full containers of every type for one size, made on first use and
// kept for the look-up and iteration benchmarks (Google Benchmark calls a
// benchmark function several times while it settles the iteration count, and
// the script interleaves the runs of different benchmarks). They are filled
// together, one key into each in turn, so that they share one heap state.
// With churn, each type first fills and empties (in shuffled order) a
// container of a million members, the types again in turn.
struct AllFilled {
  Ours::Container ours;
  StdMap::Container std;
  AbslMap::Container absl;
  AbslMapAbslHash::Container abslHash;

  AllFilled(std::size_t n, bool churn) {
    if (churn) {
      Keys const& big = keys(1000000);
      AllFilled temporary(1000000, false);
      for (VrfAndHost const& k : big.present) {
        Ours::erase(temporary.ours, k);
        StdMap::erase(temporary.std, k);
        AbslMap::erase(temporary.absl, k);
        AbslMapAbslHash::erase(temporary.abslHash, k);
      }
    }
    ours = Ours::make();
    std = StdMap::make();
    absl = AbslMap::make();
    abslHash = AbslMapAbslHash::make();
    for (Server const& s : keys(n).servers) {
      Ours::insert(ours, s);
      StdMap::insert(std, s);
      AbslMap::insert(absl, s);
      AbslMapAbslHash::insert(abslHash, s);
    }
  }
  auto const& get(Ours*) const { return ours; }
  auto const& get(StdMap*) const { return std; }
  auto const& get(AbslMap*) const { return absl; }
  auto const& get(AbslMapAbslHash*) const { return abslHash; }
};

AllFilled const& allFilled(std::size_t n, bool churn) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<AllFilled>> cache;
  auto& slot = cache[{n, churn}];
  if (!slot) slot = std::make_unique<AllFilled>(n, churn);
  return *slot;
}

template <class Impl>
typename Impl::Container const& filled(std::size_t n, bool churn = false) {
  return allFilled(n, churn).get(static_cast<typename Impl::Filler*>(nullptr));
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void perMember(benchmark::State& state, std::size_t n) {
  state.counters["members"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

template <class Impl>
void insertBench(benchmark::State& state, std::size_t n) {
  Keys const& k = keys(n);
  for (auto _ : state) {
    typename Impl::Container c = Impl::make();
    auto start = std::chrono::steady_clock::now();
    for (Server const& s : k.servers) Impl::insert(c, s);
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(seconds(start, stop));
    if (Impl::size(c) != n) state.SkipWithError("wrong member count after insert");
  }
  perMember(state, n);
}

template <class Impl>
void findBench(benchmark::State& state, std::size_t n, bool present, bool churn = false) {
  Keys const& k = keys(n);
  auto const& c = filled<Impl>(n, churn);
  std::vector<VrfAndHost> const& probes = present ? k.present : k.absent;
  std::uint64_t expected = 0;
  if (present)
    for (Server const& s : k.servers) expected += s.keyId();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (VrfAndHost const& key : probes) sum += Impl::find(c, key).keyId();
    benchmark::DoNotOptimize(sum);
    if (sum != expected) state.SkipWithError("look-up found the wrong members");
  }
  perMember(state, n);
}

template <class Impl>
void iterateBench(benchmark::State& state, std::size_t n) {
  Keys const& k = keys(n);
  auto const& c = filled<Impl>(n);
  std::uint64_t expected = 0;
  for (Server const& s : k.servers) expected += s.keyId();
  for (auto _ : state) {
    std::uint64_t sum = Impl::iterate(c);
    benchmark::DoNotOptimize(sum);
    if (sum != expected) state.SkipWithError("iteration missed members");
  }
  perMember(state, n);
}

template <class Impl>
void deleteBench(benchmark::State& state, std::size_t n) {
  Keys const& k = keys(n);
  for (auto _ : state) {
    typename Impl::Container c = fill<Impl>(n);
    std::uint64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (VrfAndHost const& key : k.present) sum += Impl::erase(c, key).keyId();
    auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(seconds(start, stop));
    benchmark::DoNotOptimize(sum);
    if (Impl::size(c) != 0) state.SkipWithError("members left after delete");
  }
  perMember(state, n);
}

template <class Impl>
void memoryBench(benchmark::State& state, std::size_t n) {
  Keys const& k = keys(n);
  // Enough further containers to hold 100 thousand members, so that the
  // last partly used slab is a small part of the marginal figure.
  std::size_t extra = std::max<std::size_t>(1, 100000 / n);
  std::int64_t first = 0, second = 0, blocks = 0;
  std::uint64_t kivAllocs = 0;
  for (auto _ : state) {
    std::thread measure([&] {
      // The empty containers are made first: what is measured is what the
      // members cost.
      typename Impl::Container a = Impl::make();
      std::vector<typename Impl::Container> more;
      for (std::size_t i = 0; i < extra; ++i) more.push_back(Impl::make());
      auto held = [] {
        return bench::allocations.liveBytes - Kiv::KivMemPool::slabBytesOnThisThread() +
               Kiv::KivMemPool::pooledBytesOnThisThread();
      };
      std::int64_t before = held();
      std::int64_t blocksBefore = bench::allocations.liveBlocks;
      std::uint64_t kivBefore = Kiv::KivMemPool::allocationsOnThisThread();
      for (Server const& s : k.servers) Impl::insert(a, s);
      first = held() - before;
      blocks = bench::allocations.liveBlocks - blocksBefore;
      kivAllocs = Kiv::KivMemPool::allocationsOnThisThread() - kivBefore;
      std::int64_t middle = held();
      for (auto& c : more)
        for (Server const& s : k.servers) Impl::insert(c, s);
      second = held() - middle;
    });
    measure.join();
  }
  double members = static_cast<double>(n);
  state.counters["members"] = members;
  state.counters["bytes_per_member"] = static_cast<double>(first) / members;
  state.counters["marginal_bytes_per_member"] = static_cast<double>(second) / (members * static_cast<double>(extra));
  state.counters["heap_blocks_per_member"] = static_cast<double>(blocks) / members;
  state.counters["kiv_allocs"] = static_cast<double>(kivAllocs) / members;
}

template <class Impl>
void registerAll(char const* impl, std::size_t n, double minTime) {
  auto name = [&](char const* op) { return "collection." + std::string(op) + "." + std::to_string(n) + "/" + impl; };
  benchmark::RegisterBenchmark(name("insert").c_str(), insertBench<Impl>, n)->UseManualTime()->MinTime(minTime);
  benchmark::RegisterBenchmark(name("find_present").c_str(), findBench<Impl>, n, true, false)->MinTime(minTime);
  benchmark::RegisterBenchmark(name("find_absent").c_str(), findBench<Impl>, n, false, false)->MinTime(minTime);
  benchmark::RegisterBenchmark(name("iterate").c_str(), iterateBench<Impl>, n)->MinTime(minTime);
  benchmark::RegisterBenchmark(name("delete").c_str(), deleteBench<Impl>, n)->UseManualTime()->MinTime(minTime);
  if (n >= 1000000)
    benchmark::RegisterBenchmark(name("find_after_churn").c_str(), findBench<Impl>, n, true, true)->MinTime(minTime);
}

template <class Impl>
void registerMemory(char const* impl, std::size_t n) {
  std::string name = "collection.memory." + std::to_string(n) + "/" + impl;
  // The count of bytes does not vary from run to run: one run is enough.
  benchmark::RegisterBenchmark(name.c_str(), memoryBench<Impl>, n)->Iterations(1)->Repetitions(1);
}

[[maybe_unused]] bool const registered = [] {
  for (std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    double minTime = n >= 1000000 ? 0.5 : 0.2;
    registerAll<Ours>("ours", n, minTime);
    registerAll<StdMap>("std_unordered_map", n, minTime);
    registerAll<AbslMap>("absl_flat_hash_map", n, minTime);
    registerAll<AbslMapAbslHash>("absl_flat_hash_map_absl_hash", n, minTime);
    std::string ref = "/std_unordered_map_ref";
    benchmark::RegisterBenchmark(("collection.find_present." + std::to_string(n) + ref).c_str(),
                                 findBench<StdMapRef>, n, true, false)->MinTime(minTime);
    benchmark::RegisterBenchmark(("collection.find_absent." + std::to_string(n) + ref).c_str(),
                                 findBench<StdMapRef>, n, false, false)->MinTime(minTime);
  }
  for (std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    registerMemory<Ours>("ours", n);
    registerMemory<StdMap>("std_unordered_map", n);
    registerMemory<AbslMap>("absl_flat_hash_map", n);
    registerMemory<AbslMapAbslHash>("absl_flat_hash_map_absl_hash", n);
  }
  return true;
}();

}  // namespace
