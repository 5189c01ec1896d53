// A program that links none of our libraries and loads them late, with
// dlopen, as a plug-in host does. The pool keeps its per-thread state in
// dynamic TLS and only a pointer to it in static TLS, so loading after the
// program has started must work, and each thread (one that existed before
// the load and one started after it) must get a state of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Pool {
  void* (*alloc)(std::size_t);
  void (*free)(void*, std::size_t);
  std::uint64_t (*allocations)();
};

template <class F>
F symbol(void* lib, char const* name) {
  void* p = dlsym(lib, name);
  EXPECT_NE(p, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<F>(p);
}

// Allocates and frees a few blocks on the calling thread and returns how
// many allocations the pool counted for it.
std::uint64_t churn(Pool const& pool) {
  std::uint64_t before = pool.allocations();
  for (std::size_t size : {8u, 24u, 64u, 200u}) {
    void* p = pool.alloc(size);
    EXPECT_NE(p, nullptr);
    static_cast<char*>(p)[size - 1] = 1;
    pool.free(p, size);
  }
  return pool.allocations() - before;
}

TEST(LateLoad, TheLibrariesLoadedWithDlopenServeThreadsFromBeforeAndAfterTheLoad) {
  // A thread that exists before the load: its TLS blocks are made before
  // the library's static TLS is known.
  std::uint64_t early = 0;
  void* lib = nullptr;
  Pool pool{};
  bool loaded = false;
  std::mutex m;
  std::condition_variable cv;
  std::thread before([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return loaded; });
    early = churn(pool);
  });
  lib = dlopen(NTP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  pool = {symbol<void* (*)(std::size_t)>(lib, "_ZN3Kiv10KivMemPool5allocEm"),
          symbol<void (*)(void*, std::size_t)>(lib, "_ZN3Kiv10KivMemPool4freeEPvm"),
          symbol<std::uint64_t (*)()>(lib, "_ZN3Kiv10KivMemPool23allocationsOnThisThreadEv")};
  {
    std::lock_guard lock(m);
    loaded = true;
  }
  cv.notify_one();
  before.join();
  EXPECT_EQ(early, 4u);
  EXPECT_EQ(churn(pool), 4u);
  std::uint64_t late = 0;
  std::thread after([&] { late = churn(pool); });
  after.join();
  EXPECT_EQ(late, 4u);
}

}  // namespace
