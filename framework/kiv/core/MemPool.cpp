#include "Kiv/MemPool.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

#include "Kiv/PtrInterface.h"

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

constexpr std::size_t blockBytes(std::size_t cls) noexcept { return (cls + 1) * KivMemPool::kGranule; }

// The number of blocks that move between a thread and the shared pool at a
// time: about 4 KB of blocks, at least 8 and at most 128, so that a transfer
// (one lock) is rare for every size and a thread's cache stays small.
constexpr std::size_t batchFor(std::size_t cls) noexcept {
  std::size_t n = 4096 / blockBytes(cls);
  return n < 8 ? 8 : n > 128 ? 128 : n;
}
// The batch sizes, by class, as a table: every free compares its list's
// length with twice its class's batch, and a table look-up there costs a
// load where computing it costs a division.
struct BatchTable {
  std::uint8_t of[kClasses];
};
constexpr BatchTable kBatches = [] {
  BatchTable t{};
  for (std::size_t cls = 0; cls < kClasses; ++cls) t.of[cls] = static_cast<std::uint8_t>(batchFor(cls));
  return t;
}();
static_assert(batchFor(0) <= 255 && batchFor(kClasses - 1) >= 8);
constexpr std::size_t batchOf(std::size_t cls) noexcept { return kBatches.of[cls]; }

// A free block. The head of a full batch in the shared pool also links the
// next full batch; every block is at least two words long.
struct FreeBlock {
  FreeBlock* next;
  FreeBlock* nextBatch;
};
static_assert(sizeof(FreeBlock) <= KivMemPool::kGranule);

std::atomic<std::int64_t> heldTotal{0};

// The counters of one thread; they live in its ThreadState (below).
struct ThreadCounters {
  std::uint64_t allocations;
  std::int64_t pooledBytes;
  std::int64_t slabBytes;
};
ThreadCounters& counters() noexcept;

// The blocks that no thread holds, per size class: a stack of full batches
// (exactly batchOf(cls) blocks each, so their length need not be stored) and
// one partial list of fewer blocks than a batch. A thread whose list runs dry
// takes one full batch, else the partial list, else it carves a new slab
// here; a thread whose list grows past two batches gives one batch back.
// Carving happens under the lock and only when no block of the class is free
// anywhere but in the live threads' lists, each of which holds at most two
// batches and one block; so the pool's memory stays within the peak of live
// blocks, plus that much per class per live thread, plus one slab per class.
struct SharedPool {
  struct Class {
    FreeBlock* full = nullptr;
    FreeBlock* partial = nullptr;
    std::size_t partialCount = 0;
  };
  std::mutex mutex;
  Class classes[kClasses];

  static SharedPool& instance() {
    // Never destroyed: blocks may be freed during static destruction.
    static SharedPool* shared = new SharedPool;
    return *shared;
  }

  // A chain of exactly batchOf(cls) blocks.
  void giveBatch(std::size_t cls, FreeBlock* batch) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    pushBatch(classes[cls], batch);
  }
  // A null-terminated chain of count blocks, of any length: cut into full
  // batches (outside the lock), the rest joining the partial list.
  void giveChain(std::size_t cls, FreeBlock* head, std::size_t count) noexcept {
    std::size_t const batch = batchOf(cls);
    FreeBlock* batches = nullptr;
    while (count >= batch) {
      FreeBlock* b = head;
      head = cutAfter(b, batch);
      b->nextBatch = batches;
      batches = b;
      count -= batch;
    }
    FreeBlock* tail = head ? last(head) : nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    Class& c = classes[cls];
    while (FreeBlock* b = batches) {
      batches = b->nextBatch;
      pushBatch(c, b);
    }
    if (head) joinPartial(c, batch, head, tail, count);
  }
  // A null-terminated chain of at most one batch for a thread whose list is
  // empty, and its length.
  FreeBlock* take(std::size_t cls, std::size_t& count) {
    std::lock_guard<std::mutex> lock(mutex);
    Class& c = classes[cls];
    if (FreeBlock* b = c.full) {
      c.full = b->nextBatch;
      count = batchOf(cls);
      return b;
    }
    if (FreeBlock* p = c.partial) {
      count = c.partialCount;
      c.partial = nullptr;
      c.partialCount = 0;
      return p;
    }
    return carve(cls, count);
  }
  // One block, for a thread whose own pool is gone.
  FreeBlock* takeOne(std::size_t cls) {
    std::size_t count = 0;
    FreeBlock* b = take(cls, count);
    if (count > 1) giveChain(cls, b->next, count - 1);
    return b;
  }

  static FreeBlock* last(FreeBlock* b) noexcept {
    while (b->next) b = b->next;
    return b;
  }
  // Ends the chain at its n-th block and returns what followed.
  static FreeBlock* cutAfter(FreeBlock* head, std::size_t n) noexcept {
    for (std::size_t i = 1; i < n; ++i) head = head->next;
    FreeBlock* rest = head->next;
    head->next = nullptr;
    return rest;
  }

 private:
  static void pushBatch(Class& c, FreeBlock* batch) noexcept {
    batch->nextBatch = c.full;
    c.full = batch;
  }
  // With the lock held: adds a chain of fewer than a batch to the partial
  // list, and makes a full batch of the list once it has enough.
  static void joinPartial(Class& c, std::size_t batch, FreeBlock* head, FreeBlock* tail, std::size_t count) noexcept {
    tail->next = c.partial;
    c.partial = head;
    c.partialCount += count;
    if (c.partialCount < batch) return;
    FreeBlock* b = c.partial;
    c.partial = cutAfter(b, batch);
    c.partialCount -= batch;
    pushBatch(c, b);
  }
  // With the lock held. Cuts a new slab into blocks: the first batch goes to
  // the caller, the other full batches to the stack, the rest to the partial
  // list.
  FreeBlock* carve(std::size_t cls, std::size_t& count) {
    std::size_t const block = blockBytes(cls);
    std::size_t const batch = batchOf(cls);
    char* slab = static_cast<char*>(::operator new(kSlabBytes));
    counters().slabBytes += static_cast<std::int64_t>(kSlabBytes);
    heldTotal.fetch_add(static_cast<std::int64_t>(kSlabBytes), std::memory_order_relaxed);
    std::size_t const blocks = kSlabBytes / block;
    Class& c = classes[cls];
    FreeBlock* first = nullptr;
    for (std::size_t start = 0; start < blocks; start += batch) {
      std::size_t n = blocks - start < batch ? blocks - start : batch;
      FreeBlock* head = nullptr;
      FreeBlock* tail = nullptr;
      for (std::size_t i = start + n; i-- > start;) {
        auto* b = reinterpret_cast<FreeBlock*>(slab + i * block);
        b->next = head;
        head = b;
        if (!tail) tail = b;
      }
      if (!first) {
        first = head;
        count = n;
      } else if (n == batch) {
        pushBatch(c, head);
      } else {
        joinPartial(c, batch, head, tail, n);
      }
    }
    return first;
  }
};

// The free lists of one thread, each with its length (at most two batches
// and one block). A block freed on another thread than the one that
// allocated it joins the freeing thread's list; a list longer than two
// batches gives one batch back to the shared pool, from where it reaches the
// threads that allocate. At thread exit the lists go to the shared pool.
//
// All of a thread's state is one constant-initialized, trivially
// destructible thread-local, so that an allocation or a free in this shared
// library costs one thread-local address look-up and no initialization
// guard. Its exit work is done by a second thread-local, ThreadExit, whose
// destructor the runtime registers on the thread's first pooled operation;
// after it has run, gone is set and the thread's blocks come from and go to
// the shared pool directly (static destruction on that thread).
struct ThreadState {
  struct List {
    FreeBlock* head;
    std::size_t count;
  };
  ThreadCounters counters;
  bool gone;
  bool exitRegistered;
  List lists[kClasses];

  // The fast paths of take and give touch only the class's list; refilling
  // an empty list and giving a batch back are calls out of line, so that the
  // common case needs no stack frame of its own.
  void* take(std::size_t cls) {
    List& l = lists[cls];
    if (!l.head) [[unlikely]]
      refill(cls, l);
    FreeBlock* b = l.head;
    l.head = b->next;
    --l.count;
    // Blocks freed long ago are cold; fetching the next one now hides the
    // cache miss of the next allocation of this size.
    if (l.head) __builtin_prefetch(l.head, 1);
    return b;
  }

  void give(std::size_t cls, FreeBlock* b) noexcept {
    if (!exitRegistered) [[unlikely]]
      registerExit();
    List& l = lists[cls];
    b->next = l.head;
    l.head = b;
    if (++l.count > 2 * batchOf(cls)) [[unlikely]]
      giveBack(cls, l);
  }

  [[gnu::noinline]] void refill(std::size_t cls, List& l) {
    registerExit();
    l.head = SharedPool::instance().take(cls, l.count);
  }

  // At thread exit: every list goes to the shared pool.
  void release() noexcept {
    gone = true;
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
      List& l = lists[cls];
      if (l.head) SharedPool::instance().giveChain(cls, l.head, l.count);
      l = List{nullptr, 0};
    }
  }

  // Keeps the most recently freed (warm) blocks, one batch and one block,
  // and gives the older batch to the shared pool.
  [[gnu::noinline]] static void giveBack(std::size_t cls, List& l) noexcept {
    std::size_t const batch = batchOf(cls);
    FreeBlock* rest = SharedPool::cutAfter(l.head, l.count - batch);
    l.count -= batch;
    SharedPool::instance().giveBatch(cls, rest);
  }

  [[gnu::noinline]] void registerExit() noexcept;
};

static_assert(std::is_trivially_destructible_v<ThreadState>);

constinit thread_local ThreadState state{};

struct ThreadExit {
  ~ThreadExit() { state.release(); }
};
thread_local ThreadExit threadExit;

void ThreadState::registerExit() noexcept {
  if (exitRegistered) return;
  exitRegistered = true;
  // The first use of threadExit constructs it and registers its destructor.
  [[maybe_unused]] ThreadExit volatile* hook = &threadExit;
}

ThreadCounters& counters() noexcept { return state.counters; }

// This thread's state, reached at every allocation and free. The state
// itself (some 600 bytes) stays in the library's dynamic TLS block, whose
// address is a call to the TLS resolver; its address is cached in a
// pointer of the initial-exec model (one thread-pointer relative load, as
// Kiv::Expect's state and the current activity are reached), which is made
// on the thread's first use. Only those 8 bytes take static TLS space, so a
// program that loads the library late (dlopen) is not refused for it.
thread_local ThreadState* stateAddress __attribute__((tls_model("initial-exec"))) = nullptr;

[[gnu::noinline]] ThreadState& firstThreadState() noexcept {
  ThreadState* t = &state;
  stateAddress = t;
  return *t;
}

ThreadState& threadState() noexcept {
  ThreadState* t = stateAddress;
  if (t == nullptr) [[unlikely]]
    return firstThreadState();
  return *t;
}

std::size_t sizeClass(std::size_t size) { return size == 0 ? 0 : (size - 1) / KivMemPool::kGranule; }

// Static destruction on a thread whose lists are gone: its blocks come
// from and go to the shared pool.
[[gnu::noinline]] void* takeGone(std::size_t cls) { return SharedPool::instance().takeOne(cls); }
[[gnu::noinline]] void giveGone(std::size_t cls, FreeBlock* b) noexcept {
  b->next = nullptr;
  SharedPool::instance().giveChain(cls, b, 1);
}

// The allocator's two operations. VFPtrInterface's operators (defined here)
// call them directly; KivMemPool::alloc and free, which the library exports,
// are the same operations for everyone else.
void* poolAlloc(std::size_t size) {
  ThreadState& t = threadState();
  ++t.counters.allocations;
  if (!kPooling || size > KivMemPool::kMaxPooled) return ::operator new(size);
  std::size_t cls = sizeClass(size);
  t.counters.pooledBytes += static_cast<std::int64_t>(blockBytes(cls));
  if (!t.gone) [[likely]]
    return t.take(cls);
  return takeGone(cls);
}

void poolFree(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (!kPooling || size > KivMemPool::kMaxPooled) {
    ::operator delete(p);
    return;
  }
  ThreadState& t = threadState();
  auto* b = static_cast<FreeBlock*>(p);
  std::size_t cls = sizeClass(size);
  t.counters.pooledBytes -= static_cast<std::int64_t>(blockBytes(cls));
  if (t.gone) [[unlikely]] {
    giveGone(cls, b);
    return;
  }
  t.give(cls, b);
}

}  // namespace

void* KivMemPool::alloc(std::size_t size) { return poolAlloc(size); }
void KivMemPool::free(void* p, std::size_t size) noexcept { poolFree(p, size); }

void* VFPtrInterface::operator new(std::size_t size) { return poolAlloc(size); }
void VFPtrInterface::operator delete(void* p, std::size_t size) noexcept { poolFree(p, size); }

bool KivMemPool::pools() noexcept { return kPooling; }
std::int64_t KivMemPool::pooledBytesOnThisThread() noexcept { return state.counters.pooledBytes; }
std::int64_t KivMemPool::slabBytesOnThisThread() noexcept { return state.counters.slabBytes; }
std::int64_t KivMemPool::heldBytes() noexcept { return heldTotal.load(std::memory_order_relaxed); }

std::uint64_t KivMemPool::allocationsOnThisThread() noexcept { return state.counters.allocations; }

}  // namespace Kiv
