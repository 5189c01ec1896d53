// Two patterns of threads that allocate and free blocks, written once for
// the memory pool's tests (which bound what the pool holds after them) and
// its benchmark (which sets that beside malloc's). Impl names the allocator:
// static alloc(size) and free(block, size).
//
// Each call starts and joins all its threads; the blocks are freed before it
// returns.
#pragma once

#include <array>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <thread>
#include <vector>

namespace poolpatterns {

// Rounds of `threads` threads at a time, each allocating `blocks` blocks of
// `size` bytes and freeing them once all the round's threads hold theirs;
// then the next round.
template <class Impl>
void threadsInGroups(std::size_t size, int threads, int rounds, int blocks) {
  for (int round = 0; round < rounds; ++round) {
    std::barrier allHold(threads);
    std::vector<std::thread> group;
    for (int t = 0; t < threads; ++t)
      group.emplace_back([&] {
        std::vector<void*> held;
        held.reserve(static_cast<std::size_t>(blocks));
        for (int i = 0; i < blocks; ++i) held.push_back(Impl::alloc(size));
        allHold.arrive_and_wait();
        for (void* p : held) Impl::free(p, size);
      });
    for (auto& t : group) t.join();
  }
}

// A producer allocates `total` blocks of `size` bytes and a consumer frees
// them, with at most kInFlight in flight between them (a single-producer,
// single-consumer ring): the consumer's freed blocks must flow back to the
// producer.
template <class Impl, std::size_t kInFlight>
void producerConsumer(std::size_t size, std::size_t total) {
  std::array<void*, kInFlight> ring{};
  std::atomic<std::size_t> produced{0}, consumed{0};
  std::thread producer([&] {
    for (std::size_t n = 0; n < total; ++n) {
      while (n - consumed.load(std::memory_order_acquire) >= kInFlight) std::this_thread::yield();
      ring[n % kInFlight] = Impl::alloc(size);
      produced.store(n + 1, std::memory_order_release);
    }
  });
  std::thread consumer([&] {
    for (std::size_t n = 0; n < total; ++n) {
      while (produced.load(std::memory_order_acquire) == n) std::this_thread::yield();
      Impl::free(ring[n % kInFlight], size);
      consumed.store(n + 1, std::memory_order_release);
    }
  });
  producer.join();
  consumer.join();
}

}  // namespace poolpatterns
