// The main function of every benchmark program. Each program runs in two
// kinds of process, which scripts/bench.sh both measures:
//   - one that has never started a thread (the default): the C library and
//     libstdc++ (std::shared_ptr) and our counted objects then count
//     references without atomic operations;
//   - one that has started a thread and joined it before the benchmarks run
//     (--started_thread): every reference count is then atomic, as in any
//     program with threads.
// The kind goes into the results' context as "process".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "Kiv/Counting.h"

int main(int argc, char** argv) {
  bool startThread = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--started_thread") == 0)
      startThread = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (startThread) std::thread([] {}).join();
  benchmark::AddCustomContext("process", Kiv::singleThreaded() ? "one_thread" : "started_thread");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool oneThread = Kiv::singleThreaded();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark that starts a thread ends the one-thread kind for every one
  // that runs after it.
  if (oneThread && !Kiv::singleThreaded()) {
    std::fprintf(stderr, "a benchmark started a thread: the results after it are not of a one-thread process\n");
    return 1;
  }
  return 0;
}
