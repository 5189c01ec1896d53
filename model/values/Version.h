// Ntp::Version: the NTP protocol version of a server association, a small
// bounded number from Version::min (0) to Version::max (4).
//
// A one-byte value passed by value. Every way of making one from a number
// or from text checks the bound; min and max are constants of the type, not
// stored. Its text form is the bare number, printed and parsed by the
// functions of model/text/TextForm.h, which this header includes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/KivType.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"

namespace Ntp {

class NTP_EXPORT Version {
 public:
  static constexpr std::uint8_t min = 0;
  static constexpr std::uint8_t max = 4;

  constexpr Version() noexcept = default;
  // Raises Kiv::RangeException "Version::value < Version::min or >
  // Version::max not allowed" for a value above max. The parameter is wider
  // than the stored byte so that a number beyond 255 is rejected instead of
  // being narrowed into range first.
  explicit Version(unsigned value);
  // Parses the bare number from current and advances it past what was read.
  // A number outside 0..255 is the width error of the U8 reader, annotated
  // "value"; one above max is the limit error above.
  Version(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads one U8 from the stream, with no limit check (model/replication/ValueWire.h).
  Version(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The type descriptor and the generic interface (model/registry/).
  class _Type;
  class GenericIf_;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const;

  std::uint8_t value() const noexcept { return value_; }

  bool operator==(Version const& o) const noexcept { return value_ == o.value_; }
  bool operator!=(Version const& o) const noexcept { return value_ != o.value_; }
  // True for the default, version 0.
  bool operator!() const noexcept { return value_ == 0; }

 private:
  std::uint8_t value_ = 0;
};

}  // namespace Ntp
