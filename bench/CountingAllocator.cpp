/*
 * Routes the global new and delete forms defined here through two helpers over malloc and free,
 * which adjust the calling thread's counters.
 */
#include "CountingAllocator.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace bench {
// Signed live counts matter: a block freed on another thread lowers that thread's figures,
// possibly below zero.
thread_local AllocationCounters allocations = {0, 0, 0};
}  // namespace bench

// The helpers are not inlined, so that the compiler does not see a
// new-expression paired with free().
namespace {

__attribute__((noinline)) void* countedAlloc(std::size_t n) {
  // malloc(0) may return null, which would read as failure here, so a zero request takes one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  bench::allocations.calls += 1;
  // Counts the usable size, not n, because countedFree has only the pointer to measure by.
  bench::allocations.liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
  bench::allocations.liveBlocks += 1;
  return p;
}

__attribute__((noinline)) void countedFree(void* p) noexcept {
  if (!p) return;
  // Must precede free(), after which the block's size can't be read.
  bench::allocations.liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  bench::allocations.liveBlocks -= 1;
  std::free(p);
}

}  // namespace

__attribute__((visibility("default"))) void* operator new(std::size_t n) { return countedAlloc(n); }
__attribute__((visibility("default"))) void* operator new[](std::size_t n) { return countedAlloc(n); }
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { countedFree(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { countedFree(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
