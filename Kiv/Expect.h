// Kiv::Expect: the guard that is alive while one observer callback runs.
//
// The notification loop keeps one alive while its callbacks run (one guard
// may span several consecutive callbacks of one change). While any guard
// lives on a thread, Expect::depth() on that thread is non-zero and
// Expect::exceptionId() gives the id that the innermost guard was made with;
// framework code uses this to tell a change made from inside a callback from
// a top-level one. Guards nest and must be destroyed in reverse order of
// construction on the thread that made them.
//
// The guard runs at least once per change, so it is inline and its
// per-thread state uses the initial-exec TLS model: one thread-pointer
// relative access instead of a call to the dynamic TLS resolver.
#pragma once

#include "Kiv/Export.h"

namespace Kiv {

struct ExpectState {
  unsigned depth;
  unsigned exceptionId;
};

KIV_EXPORT extern thread_local ExpectState expectState __attribute__((tls_model("initial-exec")));

class Expect {
 public:
  explicit Expect(unsigned exceptionId) noexcept : savedId_(expectState.exceptionId) {
    ++expectState.depth;
    expectState.exceptionId = exceptionId;
  }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;
  ~Expect() {
    --expectState.depth;
    expectState.exceptionId = savedId_;
  }

  static unsigned depth() noexcept { return expectState.depth; }
  static unsigned exceptionId() noexcept { return expectState.exceptionId; }

 private:
  unsigned savedId_;
};

}  // namespace Kiv
