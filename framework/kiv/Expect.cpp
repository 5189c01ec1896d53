/*
 * Each guard saves the enclosing guard's id and restores it on destruction, so guards must nest
 * strictly within one thread.
 */
#include "Kiv/Expect.h"

namespace Kiv {

namespace {
thread_local unsigned guardDepth = 0;
thread_local unsigned innermostId = 0;
}  // namespace

Expect::Expect(unsigned exceptionId) noexcept : savedId_(innermostId) {
  ++guardDepth;
  innermostId = exceptionId;
}

Expect::~Expect() {
  --guardDepth;
  innermostId = savedId_;
}

unsigned Expect::depth() noexcept { return guardDepth; }
unsigned Expect::exceptionId() noexcept { return innermostId; }

}  // namespace Kiv
