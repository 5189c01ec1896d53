/*
 * Operator new updates both counters before it calls malloc, so a request that fails is counted
 * too.
 */
#include "tests/model/entities/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::size_t> largest{0};
}

std::uint64_t Ntp::testing::globalAllocations() noexcept { return allocations.load(); }

std::size_t Ntp::testing::largestAllocationSinceLastCall() noexcept { return largest.exchange(0); }

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A failed exchange reloads seen, so a smaller size never overwrites a larger one from another
  // thread.
  for (std::size_t seen = largest.load(std::memory_order_relaxed);
       size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed);) {
  }
  // malloc(0) may return null, which would be thrown as bad_alloc.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
