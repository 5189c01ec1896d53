// Reference counting that costs no atomic operation while the process has
// one thread: Kiv::PtrInterface's reference word and Kiv::String8's block
// count go through these helpers.
//
// glibc keeps __libc_single_threaded (<sys/single_threaded.h>) true until the
// process starts its second thread. While it is true, a count moves with a
// plain load and store (relaxed atomic accesses, which compile to ordinary
// moves); once it is false, with atomic read-modify-writes. The transition is
// sound for these reasons:
//   - only the process's one thread can start the second one, and glibc
//     clears the flag in pthread_create before the new thread exists; that
//     thread sees its own store in program order, so every count operation it
//     makes after the call is atomic;
//   - every plain update made before is sequenced before pthread_create,
//     which synchronizes with the start of the new thread: the new thread
//     reads the counts as the plain stores left them, and reads the flag as
//     false, so it counts atomically from its first operation;
//   - an operation that read the flag as true ran while no other thread
//     existed, so no other thread can update the word between its load and
//     its store.
// A count object made and shared before the second thread starts is thus
// counted plainly up to that point and atomically after it, and no update is
// lost. This is the contract libstdc++ relies on for std::shared_ptr. Two
// limits follow from it, as for shared_ptr: a thread started other than
// through pthread_create (a raw clone) is not seen, and a signal handler must
// not copy or drop counted references (between the load and the store it
// would lose an update; such handlers are not async-signal-safe anyway).
// Without the flag (another C library), counting is always atomic.
#pragma once

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIV_HAS_SINGLE_THREADED_FLAG 1
#else
#define KIV_HAS_SINGLE_THREADED_FLAG 0
#endif

namespace Kiv {

// Whether the process has only ever had one thread so far.
inline bool singleThreaded() noexcept {
#if KIV_HAS_SINGLE_THREADED_FLAG
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// Adds one to a count.
inline void countUp(std::atomic<std::uint32_t>& c) noexcept {
  if (singleThreaded())
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  else
    c.fetch_add(1, std::memory_order_relaxed);
}

// Takes one from a count and returns the value it had: 1 means the caller
// dropped the last reference, and the release-acquire order of the atomic
// path makes every other thread's use of the object visible to it.
inline std::uint32_t countDown(std::atomic<std::uint32_t>& c) noexcept {
  if (singleThreaded()) {
    std::uint32_t v = c.load(std::memory_order_relaxed);
    c.store(v - 1, std::memory_order_relaxed);
    return v;
  }
  return c.fetch_sub(1, std::memory_order_acq_rel);
}

// Replaces w by next if the word still holds w, as compare_exchange_weak
// does (with w updated on failure); without a second thread it always
// succeeds with a plain store.
inline bool countExchange(std::atomic<std::uint32_t>& c, std::uint32_t& w, std::uint32_t next,
                          std::memory_order success) noexcept {
  if (singleThreaded()) {
    c.store(next, std::memory_order_relaxed);
    return true;
  }
  return c.compare_exchange_weak(w, next, success, std::memory_order_relaxed);
}

}  // namespace Kiv
