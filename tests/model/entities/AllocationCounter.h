// Counts the allocations of the test program: the global operator new is
// replaced (in AllocationCounter.cpp) by one that counts and then allocates
// with malloc, so sanitizers still see every block. It also keeps the size
// of the largest block asked for, so that a test can show that a peer's
// message made nothing big be allocated. The model's entity tests link it,
// and so do its replication tests (tests/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Ntp::testing {
std::uint64_t globalAllocations() noexcept;
// The size of the largest block asked for since the last call (since the
// start for the first), over all threads; the call starts a new watch.
std::size_t largestAllocationSinceLastCall() noexcept;
}
