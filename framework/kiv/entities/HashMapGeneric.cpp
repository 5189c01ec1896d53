#include "Kiv/HashMapGeneric.h"

#include <new>

#include "Kiv/Assert.h"
#include "Kiv/MemPool.h"

namespace Kiv {

namespace {

// The smallest log with 2^log >= n.
unsigned ceilLog2(std::size_t n) noexcept {
  unsigned log = 0;
  while (log < HashMapGeneric::kMaxLog && (std::size_t{1} << log) < n) ++log;
  return log;
}

}  // namespace

HashMapGeneric::HashMapGeneric(unsigned initial) : buckets_(&single_) {
  minLog_ = log_ = static_cast<std::uint8_t>(ceilLog2(initial));
  if (log_ > 0) buckets_ = allocBuckets(log_);
}

HashMapGeneric::~HashMapGeneric() { freeBuckets(); }

void** HashMapGeneric::allocBuckets(unsigned log) {
  std::size_t n = std::size_t{1} << log;
  // Bucket arrays come from the global allocator, not the pool: each size of
  // array is needed once per map, and a pool size class would hold a whole
  // slab for it.
  void** b = static_cast<void**>(::operator new(n * sizeof(void*)));
  for (std::size_t i = 0; i < n; ++i) b[i] = nullptr;
  return b;
}

void HashMapGeneric::freeBuckets() noexcept {
  if (buckets_ != &single_) ::operator delete(buckets_);
  buckets_ = &single_;
}

HashMapGeneric::Found HashMapGeneric::findNextG(VTable const& vt, std::uint32_t position,
                                                void const* key) const noexcept {
  std::size_t b = bucketOf(position);
  for (void* m = buckets_[b]; m; m = vt.getNext(m)) {
    std::uint32_t p = vt.hash(m);
    if (p > position || (p == position && vt.keyLessThan(key, m))) return {m, static_cast<std::ptrdiff_t>(b)};
  }
  return findNextBucketG(static_cast<std::ptrdiff_t>(b));
}

HashMapGeneric::Found HashMapGeneric::findNextBucketG(std::ptrdiff_t bucket) const noexcept {
  std::size_t n = buckets();
  for (std::size_t b = bucket < 0 ? 0 : static_cast<std::size_t>(bucket) + 1; b < n; ++b)
    if (buckets_[b]) return {buckets_[b], static_cast<std::ptrdiff_t>(b)};
  return {nullptr, -1};
}

void HashMapGeneric::insertedG(VTable const& vt) noexcept {
  ++members_;
  ++changes_;
  maybeGrowG(vt);
}

void HashMapGeneric::removedG(VTable const& vt) noexcept {
  KIV_ASSERT(members_ > 0);
  --members_;
  ++changes_;
  last_ = nullptr;
  if (!emptying_) maybeShrinkG(vt);
}

void HashMapGeneric::maybeGrowG(VTable const& vt) noexcept {
  if (members_ > buckets() && log_ < kMaxLog) resizeG(vt, log_ + 1u);
}

void HashMapGeneric::maybeShrinkG(VTable const& vt) noexcept {
  if (log_ == minLog_ || members_ * 4 >= buckets()) return;
  unsigned log = ceilLog2(2 * members_);
  resizeG(vt, log > minLog_ ? log : minLog_);
}

void HashMapGeneric::emptyingEnd(VTable const& vt) noexcept {
  KIV_ASSERT(emptying_ > 0);
  if (--emptying_ == 0) maybeShrinkG(vt);
}

void HashMapGeneric::resizeG(VTable const& vt, unsigned log) noexcept {
  if (log == log_) return;
  void** to = nullptr;
  void* single = nullptr;
  if (log > 0) {
    try {
      to = allocBuckets(log);
    } catch (std::bad_alloc const&) {
      return;
    }
  } else {
    // Shrinking to one bucket: gather into a local and store it in single_
    // once the old array is gone.
    to = &single;
  }
  std::size_t from = buckets();
  if (log > log_) {
    // One level up: the chain of bucket i splits at the first member whose
    // next position bit is set; the part before it goes to 2i, the rest to
    // 2i + 1. The chain is sorted, so only the members up to the split point
    // need hashing.
    KIV_ASSERT(log == log_ + 1u);
    // Members sit at random places, and each chain's head is read for its
    // position: the heads a few buckets ahead are asked for early, so that
    // their misses overlap instead of being waited for one by one.
    constexpr std::size_t kAhead = 64;
    std::uint32_t bit = std::uint32_t{1} << (31 - log_);
    for (std::size_t i = 0; i < from; ++i) {
      if (i + kAhead < from)
        if (void* ahead = buckets_[i + kAhead]) __builtin_prefetch(ahead);
      void* prev = nullptr;
      void* m = buckets_[i];
      while (m && !(vt.hash(m) & bit)) {
        prev = m;
        m = vt.getNext(m);
      }
      to[2 * i] = prev ? buckets_[i] : nullptr;
      to[2 * i + 1] = m;
      if (prev) vt.setNext(prev, nullptr);
    }
  } else {
    // Any number of levels down: the chains of each run of 2^shift
    // neighbouring buckets are concatenated in index order.
    unsigned shift = log_ - log;
    void* tail = nullptr;
    for (std::size_t i = 0; i < from; ++i) {
      std::size_t j = i >> shift;
      if ((i & ((std::size_t{1} << shift) - 1)) == 0) {
        to[j] = nullptr;
        tail = nullptr;
      }
      void* chain = buckets_[i];
      if (!chain) continue;
      if (tail)
        vt.setNext(tail, chain);
      else
        to[j] = chain;
      tail = chain;
      while (void* n = vt.getNext(tail)) tail = n;
    }
  }
  freeBuckets();
  log_ = static_cast<std::uint8_t>(log);
  if (log == 0) {
    single_ = single;
  } else {
    single_ = nullptr;
    buckets_ = to;
  }
}

// Finds the first member of position's chain for which matches(member)
// holds, unlinks it (clearing its link) and returns it; null when none does.
template <class Matches>
void* HashMapGeneric::unlinkFirst(VTable const& vt, std::uint32_t position, Matches&& matches) noexcept {
  std::size_t b = bucketOf(position);
  void* prev = nullptr;
  for (void* m = buckets_[b]; m; prev = m, m = vt.getNext(m)) {
    if (!matches(m)) continue;
    void* next = vt.getNext(m);
    if (prev)
      vt.setNext(prev, next);
    else
      buckets_[b] = next;
    vt.setNext(m, nullptr);
    removedG(vt);
    return m;
  }
  return nullptr;
}

void* HashMapGeneric::memberDelG(VTable const& vt, std::uint32_t position, void const* key) noexcept {
  return unlinkFirst(vt, position, [&](void* m) { return vt.keyEquals(key, m); });
}

bool HashMapGeneric::deleteMemberG(VTable const& vt, void* member, std::uint32_t position) noexcept {
  if (!unlinkFirst(vt, position, [member](void* m) { return m == member; })) return false;
  vt.release(member);
  return true;
}

void HashMapGeneric::emptyAllBucketsG(VTable const& vt) noexcept {
  last_ = nullptr;
  if (members_ == 0) return;
  // Gather every chain into one list first, so that the map is empty before
  // any member is released.
  void* first = nullptr;
  void* last = nullptr;
  std::size_t n = buckets();
  for (std::size_t b = 0; b < n; ++b) {
    void* chain = buckets_[b];
    if (!chain) continue;
    buckets_[b] = nullptr;
    if (last)
      vt.setNext(last, chain);
    else
      first = chain;
    last = chain;
    while (void* next = vt.getNext(last)) last = next;
  }
  changes_ += static_cast<std::uint32_t>(members_);
  members_ = 0;
  while (first) {
    void* next = vt.getNext(first);
    vt.setNext(first, nullptr);
    vt.release(first);
    first = next;
  }
}

}  // namespace Kiv
