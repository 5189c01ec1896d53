// Kiv::KivMemPool: the framework's sized small-object allocator.
//
// Framework objects (entities, collection members, observers) are allocated
// through Kiv::VFPtrInterface::operator new, which lands here. Blocks up to
// kMaxPooled bytes come from per-thread free lists of fixed size classes, so
// that allocating and freeing a collection member costs a few instructions
// and carries no malloc header. Freed blocks go back to the free list of the
// thread that frees them; pool memory is kept for reuse and not returned to
// the system. Larger blocks, and every block in sanitizer builds (so that
// AddressSanitizer sees each object), go to the global operator new.
//
// When a thread exits, its free lists go to a shared pool, from which other
// threads refill before they carve new slabs; blocks freed after a thread's
// pool is gone (during static destruction) go there too.
//
// free() must be given the size that alloc() was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kiv/Export.h"

namespace Kiv {

class KIV_EXPORT KivMemPool {
 public:
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kMaxPooled = 512;

  static void* alloc(std::size_t size);
  static void free(void* p, std::size_t size) noexcept;
  // Whether blocks are pooled (false in sanitizer builds).
  static bool pools() noexcept;

  // Number of blocks this thread has allocated so far (pooled or not); for
  // tests that show a path allocates nothing.
  static std::uint64_t allocationsOnThisThread() noexcept;
  // Bytes of pooled blocks (at their size class) allocated minus freed on
  // this thread, and bytes of slabs this thread took from operator new; for
  // measuring what objects hold apart from the slack of the pool's slabs.
  static std::int64_t pooledBytesOnThisThread() noexcept;
  static std::int64_t slabBytesOnThisThread() noexcept;
};

}  // namespace Kiv
