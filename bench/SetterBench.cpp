// The cost of a scalar setter of Ntp::Config, beside plain C++ doing the same
// work in the same run.
//
// Every timed call is a change: the benchmarks toggle doAuthentication, so
// the setter always stores and always runs its notification loop.
//
//   setter.no_observers/ours          Config::doAuthenticationIs, nobody
//                                     observing
//   setter.no_observers/plain_store   a plain struct doing the same work: the
//                                     unchanged-value test, the store, and
//                                     the empty-list test guarding a call to
//                                     its (out-of-line) notification, inline
//   setter.no_observers/plain_call    the same in a function that is not
//                                     inlined: our setter is always a call
//                                     into libNtp, so this row shows how much
//                                     of the gap is the call itself
//   setter.observers_N/ours           the setter with N registered
//                                     Config::NotifieeConst observers
//   setter.observers_N/shared_ptr_snapshot
//                                     what a user would write for the same
//                                     guarantee (every observer stays alive
//                                     while it is called, even if its owner
//                                     releases it meanwhile; an exception
//                                     from one does not stop the others): a
//                                     snapshot of std::shared_ptr copies of
//                                     the observers, kept on the stack up to
//                                     16 like ours, then a loop of virtual
//                                     calls, each in a try block
//   setter.observers_N/plain_loop     the same store, then a bare loop of
//                                     virtual calls over a std::vector of N
//                                     observers, with no guarantee at all
//
// Both kinds of observer do the same trivial work: increment a counter.
// Each side has two observer classes, registered alternately (see below). The
// counters "allocs" (blocks from operator new per change) and
// "kiv_allocs" (blocks from Kiv::KivMemPool per change) show what each
// change allocates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kiv/MemPool.h"
#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"
#include "CountingAllocator.h"

namespace {

// Records allocations over the timed loop and reports them per iteration.
class AllocationCount {
 public:
  AllocationCount() : news_(bench::allocations.calls), kiv_(Kiv::KivMemPool::allocationsOnThisThread()) {}
  void report(benchmark::State& state) const {
    double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(bench::allocations.calls - news_) / n;
    state.counters["kiv_allocs"] = static_cast<double>(Kiv::KivMemPool::allocationsOnThisThread() - kiv_) / n;
  }

 private:
  std::uint64_t news_;
  std::uint64_t kiv_;
};

// Two observer classes that do the same work, registered alternately, on
// both sides: with a single implementation in view the compiler replaces the
// peer's virtual call by a guarded inline increment, and the peer would no
// longer be a loop of virtual calls. A program has many observer types.
class CountingObserver : public Ntp::Config::NotifieeConst {
 public:
  void onDoAuthentication() override { ++count_; }
  std::uint64_t count() const noexcept { return count_; }

 protected:
  std::uint64_t count_ = 0;
};

class OtherCountingObserver final : public CountingObserver {
 public:
  void onDoAuthentication() override { ++count_; }
};

}  // namespace

// The peers: a plain struct for the attribute, and plain observer classes
// with one virtual callback, two of them for the reason given above.
namespace bench_peer {

class PlainObserver {
 public:
  virtual ~PlainObserver() = default;
  virtual void onDoAuthentication() = 0;
};

// The attribute and an observer list, as ours has.
struct PlainConfig {
  bool doAuthentication = false;
  std::vector<std::shared_ptr<PlainObserver>> observers;
};

// The notification, out of line as ours is: a snapshot of shared_ptr copies
// (on the stack up to 16), then each observer called in a try block.
__attribute__((noinline)) void plainNotify(PlainConfig const* c) {
  std::size_t n = c->observers.size();
  std::array<std::shared_ptr<PlainObserver>, 16> local;
  std::vector<std::shared_ptr<PlainObserver>> heap;
  std::shared_ptr<PlainObserver>* snapshot = local.data();
  if (n > local.size()) {
    heap = c->observers;
    snapshot = heap.data();
  } else {
    std::copy(c->observers.begin(), c->observers.end(), local.begin());
  }
  for (std::size_t i = 0; i < n; ++i) {
    try {
      snapshot[i]->onDoAuthentication();
    } catch (...) {
    }
  }
}

class PlainCountingObserver : public PlainObserver {
 public:
  void onDoAuthentication() override { ++count_; }
  std::uint64_t count() const noexcept { return count_; }

 protected:
  std::uint64_t count_ = 0;
};

class OtherPlainCountingObserver final : public PlainCountingObserver {
 public:
  void onDoAuthentication() override { ++count_; }
};

inline void plainDoAuthenticationIsInline(PlainConfig* c, bool v) {
  if (c->doAuthentication == v) return;
  c->doAuthentication = v;
  if (!c->observers.empty()) plainNotify(c);
}

__attribute__((noinline)) void plainDoAuthenticationIs(PlainConfig* c, bool v) { plainDoAuthenticationIsInline(c, v); }

}  // namespace bench_peer

namespace {

using bench_peer::PlainConfig;

void oursNoObservers(benchmark::State& state) {
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("bench");
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    config->doAuthenticationIs(v);
  }
  allocs.report(state);
  if (config->doAuthentication() != v) state.SkipWithError("setter did not store");
}

void plainStoreNoObservers(benchmark::State& state) {
  auto plain = std::make_unique<PlainConfig>();
  PlainConfig* p = plain.get();
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    // The compiler may assume nothing about *p: it must load the field, test
    // it and store.
    benchmark::DoNotOptimize(p);
    bench_peer::plainDoAuthenticationIsInline(p, v);
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  if (p->doAuthentication != v) state.SkipWithError("peer did not store");
}

void plainCallNoObservers(benchmark::State& state) {
  auto plain = std::make_unique<PlainConfig>();
  PlainConfig* p = plain.get();
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    benchmark::DoNotOptimize(p);
    bench_peer::plainDoAuthenticationIs(p, v);
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  if (p->doAuthentication != v) state.SkipWithError("peer did not store");
}

void oursObservers(benchmark::State& state, int observers) {
  Kiv::Ptr<Ntp::Config> config = Ntp::Config::ConfigIs("bench");
  std::vector<Kiv::Ptr<CountingObserver>> list;
  for (int i = 0; i < observers; ++i) {
    Kiv::Ptr<CountingObserver> n;
    if (i % 2)
      n = Kiv::makePtr<OtherCountingObserver>();
    else
      n = Kiv::makePtr<CountingObserver>();
    n->notifierIs(config);
    n->isRegisteredNotifieeIs(true);
    list.push_back(n);
  }
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    config->doAuthenticationIs(v);
  }
  allocs.report(state);
  for (auto const& n : list)
    if (n->count() != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("an observer missed a change");
}

void sharedPtrSnapshotObservers(benchmark::State& state, int observers) {
  auto plain = std::make_unique<PlainConfig>();
  PlainConfig* p = plain.get();
  std::vector<bench_peer::PlainCountingObserver*> counted;
  for (int i = 0; i < observers; ++i) {
    std::shared_ptr<bench_peer::PlainCountingObserver> o;
    if (i % 2)
      o = std::make_shared<bench_peer::OtherPlainCountingObserver>();
    else
      o = std::make_shared<bench_peer::PlainCountingObserver>();
    counted.push_back(o.get());
    p->observers.push_back(std::move(o));
  }
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    benchmark::DoNotOptimize(p);
    bench_peer::plainDoAuthenticationIs(p, v);
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  for (auto const* o : counted)
    if (o->count() != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("an observer missed a change");
}

void plainLoopObservers(benchmark::State& state, int observers) {
  auto plain = std::make_unique<PlainConfig>();
  PlainConfig* p = plain.get();
  std::vector<std::unique_ptr<bench_peer::PlainCountingObserver>> owned;
  std::vector<bench_peer::PlainObserver*> list;
  for (int i = 0; i < observers; ++i) {
    if (i % 2)
      owned.push_back(std::make_unique<bench_peer::OtherPlainCountingObserver>());
    else
      owned.push_back(std::make_unique<bench_peer::PlainCountingObserver>());
    list.push_back(owned.back().get());
  }
  bool v = false;
  AllocationCount allocs;
  for (auto _ : state) {
    v = !v;
    benchmark::DoNotOptimize(p);
    if (p->doAuthentication != v) {
      p->doAuthentication = v;
      for (bench_peer::PlainObserver* o : list) o->onDoAuthentication();
    }
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  for (auto const& o : owned)
    if (o->count() != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("an observer missed a change");
}

[[maybe_unused]] bool const registered = [] {
  benchmark::RegisterBenchmark("setter.no_observers/ours", oursNoObservers);
  benchmark::RegisterBenchmark("setter.no_observers/plain_store", plainStoreNoObservers);
  benchmark::RegisterBenchmark("setter.no_observers/plain_call", plainCallNoObservers);
  for (int n : {1, 4, 16}) {
    std::string group = "setter.observers_" + std::to_string(n);
    benchmark::RegisterBenchmark((group + "/ours").c_str(), oursObservers, n);
    benchmark::RegisterBenchmark((group + "/shared_ptr_snapshot").c_str(), sharedPtrSnapshotObservers, n);
    benchmark::RegisterBenchmark((group + "/plain_loop").c_str(), plainLoopObservers, n);
  }
  return true;
}();

}  // namespace
