#include "Kiv/MemPool.h"

#include <new>
#include <vector>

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

// The free lists of one thread. Slabs are carved into blocks of one size
// class when its list runs dry; they are never returned, so a block freed on
// another thread simply joins that thread's list.
struct ThreadPool {
  FreeBlock* free[kClasses] = {};
  std::uint64_t allocations = 0;

  void* take(std::size_t cls) {
    FreeBlock* b = free[cls];
    if (!b) b = refill(cls);
    free[cls] = b->next;
    // Blocks freed long ago are cold; fetching the next one now hides the
    // cache miss of the next allocation of this size.
    if (b->next) __builtin_prefetch(b->next, 1);
    return b;
  }
  FreeBlock* refill(std::size_t cls) {
    std::size_t block = (cls + 1) * KivMemPool::kGranule;
    char* slab = static_cast<char*>(::operator new(kSlabBytes));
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
  ++pool.allocations;
  if (!kPooling || size > kMaxPooled) return ::operator new(size);
  return pool.take(sizeClass(size));
}

void KivMemPool::free(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (!kPooling || size > kMaxPooled) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  std::size_t cls = sizeClass(size);
  b->next = pool.free[cls];
  pool.free[cls] = b;
}

std::uint64_t KivMemPool::allocationsOnThisThread() noexcept { return pool.allocations; }

}  // namespace Kiv
