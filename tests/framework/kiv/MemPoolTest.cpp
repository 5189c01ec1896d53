// Kiv::KivMemPool across threads: the memory the pool holds stays bounded by
// the peak of live blocks plus a fixed amount per thread, whether threads come
// and go in groups or blocks made on one thread are freed on another.
//
// The pool is bypassed in sanitizer builds, so these tests run in plain
// builds only. Each uses a size class of its own.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

#include "Kiv/MemPool.h"

namespace {

using Kiv::KivMemPool;

constexpr std::int64_t kSlab = 64 * 1024;
// What a live thread may keep of one size class (two batches of about 4 KB)
// with some room.
constexpr std::int64_t kPerThread = 16 * 1024;

// Groups of four threads at a time, each allocating a thousand blocks and
// freeing them once all four hold theirs; then the next group.
TEST(MemPoolTest, ShortLivedThreadsInGroupsReuseTheSameBlocks) {
  if (!KivMemPool::pools()) GTEST_SKIP() << "sanitizer build: blocks are not pooled";
  constexpr std::size_t kSize = 64;
  constexpr int kThreads = 4, kRounds = 100, kBlocks = 1000;
  std::int64_t const before = KivMemPool::heldBytes();
  for (int round = 0; round < kRounds; ++round) {
    std::barrier allHold(kThreads);
    std::vector<std::thread> group;
    for (int t = 0; t < kThreads; ++t)
      group.emplace_back([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(KivMemPool::alloc(kSize));
        allHold.arrive_and_wait();
        for (void* p : blocks) KivMemPool::free(p, kSize);
      });
    for (auto& t : group) t.join();
  }
  std::int64_t const peakLive = std::int64_t{kThreads} * kBlocks * kSize;
  EXPECT_LE(KivMemPool::heldBytes() - before, 2 * peakLive + kThreads * kPerThread + 2 * kSlab)
      << "after " << kRounds << " rounds";
}

// A producer allocates, a consumer frees, with at most 800 blocks in flight
// between them: the consumer's freed blocks must flow back to the producer.
TEST(MemPoolTest, BlocksFreedOnAnotherThreadReturnToTheAllocatingOne) {
  if (!KivMemPool::pools()) GTEST_SKIP() << "sanitizer build: blocks are not pooled";
  constexpr std::size_t kSize = 80;
  constexpr std::size_t kInFlight = 800;
  constexpr int kTotal = 1'000'000;
  // A single-producer, single-consumer ring.
  std::array<void*, kInFlight> ring{};
  std::atomic<std::size_t> produced{0}, consumed{0};
  std::int64_t const before = KivMemPool::heldBytes();
  std::thread producer([&] {
    for (std::size_t n = 0; n < kTotal; ++n) {
      while (n - consumed.load(std::memory_order_acquire) >= kInFlight) std::this_thread::yield();
      ring[n % kInFlight] = KivMemPool::alloc(kSize);
      produced.store(n + 1, std::memory_order_release);
    }
  });
  std::thread consumer([&] {
    for (std::size_t n = 0; n < kTotal; ++n) {
      while (produced.load(std::memory_order_acquire) == n) std::this_thread::yield();
      KivMemPool::free(ring[n % kInFlight], kSize);
      consumed.store(n + 1, std::memory_order_release);
    }
  });
  producer.join();
  consumer.join();
  std::int64_t const peakLive = std::int64_t{kInFlight} * kSize;
  EXPECT_LE(KivMemPool::heldBytes() - before, 2 * peakLive + 2 * kPerThread + 2 * kSlab);
}

}  // namespace
