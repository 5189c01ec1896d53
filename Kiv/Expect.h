// Kiv::Expect: the guard that is alive while one observer callback runs.
//
// The notification loop constructs one around each callback. While any guard
// lives on a thread, Expect::depth() on that thread is non-zero and
// Expect::exceptionId() gives the id that the innermost guard was made with;
// framework code uses this to tell a change made from inside a callback from
// a top-level one. Guards nest and must be destroyed in reverse order of
// construction on the thread that made them.
#pragma once

#include "Kiv/Export.h"

namespace Kiv {

class KIV_EXPORT Expect {
 public:
  explicit Expect(unsigned exceptionId) noexcept;
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;
  ~Expect();

  static unsigned depth() noexcept;
  static unsigned exceptionId() noexcept;

 private:
  unsigned savedId_;
};

}  // namespace Kiv
