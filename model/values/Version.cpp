#include "model/values/Version.h"

#include "Kiv/Exception.h"

namespace Ntp {

Version::Version(unsigned value) {
  // min is 0 and the value unsigned, so only the upper bound can fail.
  if (value > max) Kiv::throwRangeException("Version::value < Version::min or > Version::max not allowed");
  value_ = static_cast<std::uint8_t>(value);
}

}  // namespace Ntp
