// Ntp::VrfAndHost: an NTP server as seen from one VRF -- the VRF in which
// the server is reached and the server's address or host name.
//
// A plain immutable value: made, copied, compared, hashed and printed, never
// changed in place. Both fields hold the framework's shared string storage,
// so a copy takes two references and shares the text. A default value (VRF
// "default", empty host) shares the one default VRF name
// (model/values/DefaultVrfName.h) and allocates nothing.
//
// It is the key of the Config's server collection and the first field of
// every Ntp::Server. Its text form is printed and parsed by the functions of
// model/text/TextForm.h, which this header includes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/KivType.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"
#include "model/values/PairHash.h"

namespace Ntp {

class NTP_EXPORT VrfAndHost {
 public:
  // VRF "default" and an empty host.
  VrfAndHost();
  VrfAndHost(Ip::VrfName const& vrf, Kiv::String8 const& ipOrHost) noexcept : vrf_(vrf), ipOrHost_(ipOrHost) {}
  // Parses the text form from current and advances it past what was read.
  // Fields that the text leaves out are empty (an empty VRF name, unlike the
  // default value). Bad text raises Kiv::RangeException and makes nothing.
  VrfAndHost(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads the wire form (model/replication/ValueWire.h).
  VrfAndHost(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The type descriptor and the generic interface (model/registry/).
  class _Type;
  class GenericIf_;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const;

  Ip::VrfName const& vrf() const noexcept { return vrf_; }
  Kiv::String8 const& ipOrHost() const noexcept { return ipOrHost_; }

  // The VRF names decide first; the hosts are looked at only when those are
  // equal.
  bool operator==(VrfAndHost const& o) const noexcept { return vrf_ == o.vrf_ && ipOrHost_ == o.ipOrHost_; }
  bool operator!=(VrfAndHost const& o) const noexcept { return !(*this == o); }
  // Lexicographic on (vrf, ipOrHost); the other three follow from < alone.
  bool operator<(VrfAndHost const& o) const noexcept {
    if (vrf_ < o.vrf_) return true;
    return vrf_ == o.vrf_ && ipOrHost_ < o.ipOrHost_;
  }
  bool operator<=(VrfAndHost const& o) const noexcept { return !(o < *this); }
  bool operator>(VrfAndHost const& o) const noexcept { return o < *this; }
  bool operator>=(VrfAndHost const& o) const noexcept { return !(*this < o); }

  // Equal values have equal hashes.
  std::uint32_t hash() const noexcept { return pairHash(vrf_.hash(), ipOrHost_.hash()); }
  // True exactly when this equals the default value.
  bool operator!() const;

 private:
  Ip::VrfName vrf_;
  Kiv::String8 ipOrHost_;
};

}  // namespace Ntp
