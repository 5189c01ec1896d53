// Kiv::KivMemPool across threads: the memory the pool holds stays bounded by
// the peak of live blocks plus a fixed amount per thread, whether threads come
// and go in groups or blocks made on one thread are freed on another.
//
// The pool is bypassed in sanitizer builds, so these tests run in plain
// builds only. Each uses a size class of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "Kiv/MemPool.h"
#include "framework/kiv/core/PoolPatterns.h"

namespace {

using Kiv::KivMemPool;

struct Pool {
  static void* alloc(std::size_t n) { return KivMemPool::alloc(n); }
  static void free(void* p, std::size_t n) { KivMemPool::free(p, n); }
};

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
  poolpatterns::threadsInGroups<Pool>(kSize, kThreads, kRounds, kBlocks);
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
  constexpr std::size_t kTotal = 1'000'000;
  std::int64_t const before = KivMemPool::heldBytes();
  poolpatterns::producerConsumer<Pool, kInFlight>(kSize, kTotal);
  std::int64_t const peakLive = std::int64_t{kInFlight} * kSize;
  EXPECT_LE(KivMemPool::heldBytes() - before, 2 * peakLive + 2 * kPerThread + 2 * kSlab);
}

}  // namespace
