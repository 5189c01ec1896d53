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
// pattern uses a size class of its own and runs once, in a child process of
// its own: malloc's arenas outlive their threads, so a pattern run after
// another in the same process would find them grown already, and each
// figure would depend on the order in which the benchmarks ran. Every child
// starts from this program's allocators, in which no pattern has run.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "Kiv/MemPool.h"
#include "tests/framework/kiv/core/PoolPatterns.h"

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

// Runs pattern, which returns the bytes it left held, in a child process
// and hands that figure back; false when the child could not run or report.
template <class Fn>
bool inChild(Fn&& pattern, std::int64_t& held) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    std::int64_t v = pattern();
    _exit(write(fds[1], &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? 0 : 1);
  }
  close(fds[1]);
  std::int64_t v = 0;
  ssize_t got = read(fds[0], &v, sizeof v);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (got != static_cast<ssize_t>(sizeof v)) return false;
  held = v;
  return true;
}

template <class Impl>
void threadsInGroups(benchmark::State& state) {
  constexpr std::size_t kSize = 64;
  constexpr int kThreads = 4, kRounds = 250, kBlocks = 1000;
  std::int64_t held = 0;
  auto pattern = [] {
    std::int64_t before = Impl::held();
    poolpatterns::threadsInGroups<Impl>(kSize, kThreads, kRounds, kBlocks);
    return Impl::held() - before;
  };
  for (auto _ : state)
    if (!inChild(pattern, held)) state.SkipWithError("the pattern's process failed");
  report(state, held, std::int64_t{kThreads} * kBlocks * kSize);
}

template <class Impl>
void producerConsumer(benchmark::State& state) {
  constexpr std::size_t kSize = 80;
  constexpr std::size_t kInFlight = 800;
  constexpr std::size_t kTotal = 4'000'000;
  std::int64_t held = 0;
  auto pattern = [] {
    std::int64_t before = Impl::held();
    poolpatterns::producerConsumer<Impl, kInFlight>(kSize, kTotal);
    return Impl::held() - before;
  };
  for (auto _ : state)
    if (!inChild(pattern, held)) state.SkipWithError("the pattern's process failed");
  report(state, held, static_cast<std::int64_t>(kInFlight * kSize));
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
