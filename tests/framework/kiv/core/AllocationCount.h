// Counts the allocations of each thread of the framework test program: the
// global operator new is replaced (in AllocationCount.cpp) by one that counts
// and then allocates with malloc, so that sanitizers still see every block.
// String storage and the framework's own heap blocks come from it.
#pragma once

#include <cstdint>

namespace Kiv::testing {
std::uint64_t allocationsOnThisThread() noexcept;
}
