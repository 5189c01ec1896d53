#include "Kiv/MemPool.h"

#include <mutex>
#include <new>
#include <utility>

namespace Kiv {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

constexpr std::size_t kClasses = KivMemPool::kMaxPooled / KivMemPool::kGranule;
constexpr std::size_t kSlabBytes = 64 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

// Blocks that no live thread's pool holds: those of threads that have
// exited, and those freed on a thread whose pool is already gone (static
// destructors). Threads refill from here before carving a new slab, so a
// process that starts and ends threads does not lose their blocks.
struct SharedPool {
  std::mutex mutex;
  FreeBlock* free[kClasses] = {};

  static SharedPool& instance() {
    // Never destroyed: blocks may be freed during static destruction.
    static SharedPool* shared = new SharedPool;
    return *shared;
  }
  // Links the chain first..last in front of the class's list.
  void give(std::size_t cls, FreeBlock* first, FreeBlock* last) {
    std::lock_guard<std::mutex> lock(mutex);
    last->next = free[cls];
    free[cls] = first;
  }
  FreeBlock* takeAll(std::size_t cls) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(free[cls], nullptr);
  }
  FreeBlock* takeOne(std::size_t cls) {
    std::lock_guard<std::mutex> lock(mutex);
    FreeBlock* b = free[cls];
    if (b) free[cls] = b->next;
    return b;
  }
};

// Trivially destructible, so both stay usable after the thread's pool is
// destroyed.
thread_local bool poolGone = false;
thread_local std::uint64_t allocationCount = 0;
thread_local std::int64_t pooledBytes = 0;
thread_local std::int64_t slabBytes = 0;

// The free lists of one thread. A class whose list runs dry takes the
// shared list of that class, or else carves a new slab. Slabs are never
// returned to the system; a block freed on another thread simply joins that
// thread's list. At thread exit the lists go to the shared pool.
struct ThreadPool {
  FreeBlock* free[kClasses] = {};

  ~ThreadPool() {
    poolGone = true;
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
      FreeBlock* first = free[cls];
      if (!first) continue;
      FreeBlock* last = first;
      while (last->next) last = last->next;
      SharedPool::instance().give(cls, first, last);
    }
  }

  void* take(std::size_t cls) {
    FreeBlock* b = free[cls];
    if (!b) b = refill(cls);
    free[cls] = b->next;
    // Blocks freed long ago are cold; fetching the next one now hides the
    // cache miss of the next allocation of this size.
    if (b->next) __builtin_prefetch(b->next, 1);
    return b;
  }
  static FreeBlock* refill(std::size_t cls) {
    if (FreeBlock* shared = SharedPool::instance().takeAll(cls)) return shared;
    return carve(cls);
  }
  static FreeBlock* carve(std::size_t cls) {
    std::size_t block = (cls + 1) * KivMemPool::kGranule;
    char* slab = static_cast<char*>(::operator new(kSlabBytes));
    slabBytes += static_cast<std::int64_t>(kSlabBytes);
    FreeBlock* head = nullptr;
    for (std::size_t off = (kSlabBytes / block) * block; off >= block; off -= block) {
      auto* b = reinterpret_cast<FreeBlock*>(slab + off - block);
      b->next = head;
      head = b;
    }
    return head;
  }
};

thread_local ThreadPool pool;

std::size_t sizeClass(std::size_t size) { return size == 0 ? 0 : (size - 1) / KivMemPool::kGranule; }

}  // namespace

void* KivMemPool::alloc(std::size_t size) {
  ++allocationCount;
  if (!kPooling || size > kMaxPooled) return ::operator new(size);
  std::size_t cls = sizeClass(size);
  pooledBytes += static_cast<std::int64_t>((cls + 1) * kGranule);
  if (!poolGone) return pool.take(cls);
  // Static destruction on a thread whose pool is gone: one block from the
  // shared pool, or a new slab whose other blocks go to the shared pool.
  if (FreeBlock* b = SharedPool::instance().takeOne(cls)) return b;
  FreeBlock* b = ThreadPool::carve(cls);
  FreeBlock* last = b->next;
  while (last->next) last = last->next;
  SharedPool::instance().give(cls, b->next, last);
  return b;
}

void KivMemPool::free(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (!kPooling || size > kMaxPooled) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  std::size_t cls = sizeClass(size);
  pooledBytes -= static_cast<std::int64_t>((cls + 1) * kGranule);
  if (poolGone) {
    SharedPool::instance().give(cls, b, b);
    return;
  }
  b->next = pool.free[cls];
  pool.free[cls] = b;
}

bool KivMemPool::pools() noexcept { return kPooling; }
std::int64_t KivMemPool::pooledBytesOnThisThread() noexcept { return pooledBytes; }
std::int64_t KivMemPool::slabBytesOnThisThread() noexcept { return slabBytes; }

std::uint64_t KivMemPool::allocationsOnThisThread() noexcept { return allocationCount; }

}  // namespace Kiv
