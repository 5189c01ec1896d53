// Kiv::KivMemPool: the framework's sized small-object allocator.
//
// Framework objects (entities, collection members, observers) are allocated
// through Kiv::VFPtrInterface::operator new, which lands here. Blocks up to
// kMaxPooled bytes come from per-thread free lists of fixed size classes, so
// that allocating and freeing a collection member costs a few instructions
// and carries no malloc header. Larger blocks, and every block in sanitizer
// builds (so that AddressSanitizer sees each object), go to the global
// operator new.
//
// Blocks are cut from 64 KB slabs of one size class each, which are kept
// for reuse and not returned to the system. Each thread keeps at most about
// two batches of free blocks per class (a batch is about 4 KB of blocks);
// beyond that it gives a batch to a shared pool, from which a thread whose
// list is empty takes one before any new slab is cut. A block freed on
// another thread than its allocator's therefore finds its way back to
// allocating threads, and the blocks of an exited thread (its lists go to the
// shared pool) serve the threads after it. The memory held stays within the
// peak of live blocks, plus two batches per class per live thread, plus one
// slab per class, whatever the pattern of threads. Blocks freed after a
// thread's pool is gone (during static destruction) go to the shared pool.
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
  // Bytes of slabs the pool holds in the whole process (every thread's,
  // never returned): the pool's own footprint.
  static std::int64_t heldBytes() noexcept;
};

}  // namespace Kiv
