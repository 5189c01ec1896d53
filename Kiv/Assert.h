// Assertions of the framework's internal invariants.
//
// A broken invariant is a bug, not an input error: KIV_ASSERT prints the
// header it stands in (relative to the source tree, without extension, for
// example "Kiv/HashMap"), the line and the failed condition to stderr and
// aborts. Assertions stay on in every build type; they guard data structure
// integrity and are cheap compared with the corruption they prevent.
#pragma once

#include "Kiv/Export.h"

namespace Kiv {

[[noreturn]] KIV_EXPORT void assertionFailed(const char* file, int line, const char* condition) noexcept;

}  // namespace Kiv

#define KIV_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::Kiv::assertionFailed(__FILE__, __LINE__, #cond))
