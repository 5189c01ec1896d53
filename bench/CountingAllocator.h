// The benchmark programs' global operator new and delete (in
// CountingAllocator.cpp) count, per thread, the blocks handed out and the
// bytes and blocks still held, so that benchmarks can report what a path
// allocates and what a container holds. The replacements have default
// visibility, so the libraries' allocations are counted too.
#pragma once

#include <cstdint>

namespace bench {

struct AllocationCounters {
  std::uint64_t calls;     // blocks handed out so far
  std::int64_t liveBytes;  // usable bytes of the blocks still held
  std::int64_t liveBlocks;
};

extern thread_local AllocationCounters allocations;

}  // namespace bench
