// The memory that Kiv::KivMemPool holds under two patterns of threads,
// beside the C library's malloc under the same patterns.
//
//   pool.threads_in_groups/IMPL   rounds of four threads at a time, each
//                                 allocating a thousand 64-byte blocks and
//                                 freeing them once all four hold theirs
//   pool.producer_consumer/IMPL   one thread allocates 80-byte blocks and
//                                 another frees them, at most 800 in flight
//
// IMPL is ours (KivMemPool::alloc and free) or malloc. The figure is
// held_per_peak_live: the bytes the allocator holds after the pattern, more
// than before it (our pool's slabs, KivMemPool::heldBytes; malloc's arenas
// and mapped blocks, mallinfo2), per byte of the peak of live blocks. Each
// pattern uses a size class of its own and runs once; the program uses the
// pool for nothing else. malloc's arenas outlive the threads and serve the
// next pattern, which can only flatter the peer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Kiv/MemPool.h"

namespace {

struct Ours {
  static void* alloc(std::size_t n) { return Kiv::KivMemPool::alloc(n); }
  static void free(void* p, std::size_t n) { Kiv::KivMemPool::free(p, n); }
  static std::int64_t held() { return Kiv::KivMemPool::heldBytes(); }
};

struct Malloc {
  static void* alloc(std::size_t n) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    return p;
  }
  static void free(void* p, std::size_t) { std::free(p); }
  static std::int64_t held() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.arena + m.hblkhd);
  }
};

void report(benchmark::State& state, std::int64_t held, std::int64_t peakLive) {
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["peak_live_bytes"] = static_cast<double>(peakLive);
  state.counters["held_per_peak_live"] = static_cast<double>(held) / static_cast<double>(peakLive);
}

template <class Impl>
void threadsInGroups(benchmark::State& state) {
  constexpr std::size_t kSize = 64;
  constexpr int kThreads = 4, kRounds = 250, kBlocks = 1000;
  std::int64_t before = Impl::held();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::barrier allHold(kThreads);
      std::vector<std::thread> group;
      for (int t = 0; t < kThreads; ++t)
        group.emplace_back([&] {
          std::vector<void*> blocks;
          blocks.reserve(kBlocks);
          for (int i = 0; i < kBlocks; ++i) blocks.push_back(Impl::alloc(kSize));
          allHold.arrive_and_wait();
          for (void* p : blocks) Impl::free(p, kSize);
        });
      for (auto& t : group) t.join();
    }
  }
  report(state, Impl::held() - before, std::int64_t{kThreads} * kBlocks * kSize);
}

template <class Impl>
void producerConsumer(benchmark::State& state) {
  constexpr std::size_t kSize = 80;
  constexpr std::size_t kInFlight = 800;
  constexpr std::size_t kTotal = 4'000'000;
  std::int64_t before = Impl::held();
  for (auto _ : state) {
    std::array<void*, kInFlight> ring{};
    std::atomic<std::size_t> produced{0}, consumed{0};
    std::thread producer([&] {
      for (std::size_t n = 0; n < kTotal; ++n) {
        while (n - consumed.load(std::memory_order_acquire) >= kInFlight) std::this_thread::yield();
        ring[n % kInFlight] = Impl::alloc(kSize);
        produced.store(n + 1, std::memory_order_release);
      }
    });
    std::thread consumer([&] {
      for (std::size_t n = 0; n < kTotal; ++n) {
        while (produced.load(std::memory_order_acquire) == n) std::this_thread::yield();
        Impl::free(ring[n % kInFlight], kSize);
        consumed.store(n + 1, std::memory_order_release);
      }
    });
    producer.join();
    consumer.join();
  }
  report(state, Impl::held() - before, static_cast<std::int64_t>(kInFlight * kSize));
}

[[maybe_unused]] bool const registered = [] {
  auto once = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Repetitions(1)->UseRealTime(); };
  once(benchmark::RegisterBenchmark("pool.threads_in_groups/ours", threadsInGroups<Ours>));
  once(benchmark::RegisterBenchmark("pool.threads_in_groups/malloc", threadsInGroups<Malloc>));
  once(benchmark::RegisterBenchmark("pool.producer_consumer/ours", producerConsumer<Ours>));
  once(benchmark::RegisterBenchmark("pool.producer_consumer/malloc", producerConsumer<Malloc>));
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
