// Counts the allocations of the test program: the global operator new is
// replaced (in AllocationCounter.cpp) by one that counts and then allocates
// with malloc, so sanitizers still see every block.
#pragma once

#include <cstdint>

namespace Ntp::testing {
std::uint64_t globalAllocations() noexcept;
}
