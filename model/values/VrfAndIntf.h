// Ntp::VrfAndIntf: a network interface within a VRF.
//
// A plain immutable value: made, copied, compared, hashed and printed, never
// changed in place. The VRF name holds the framework's shared string storage
// (a copy shares the text); the interface is a 32-bit Lumbo::IntfId held by
// value. A default value (VRF "default", the interface of the empty name)
// shares the one default VRF name (model/values/DefaultVrfName.h) and
// allocates nothing.
//
// It is the type of the Config's defaultSourceIntf attribute. Its text form
// is printed and parsed by the functions of model/text/TextForm.h, which
// this header includes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/KivType.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"
#include "model/values/PairHash.h"

namespace Ntp {

class NTP_EXPORT VrfAndIntf {
 public:
  // VRF "default" and the interface of the empty name.
  VrfAndIntf();
  VrfAndIntf(Ip::VrfName const& vrf, Lumbo::IntfId intf) noexcept : vrf_(vrf), intf_(intf) {}
  // Parses the text form from current and advances it past what was read.
  // Fields that the text leaves out are empty (an empty VRF name, unlike the
  // default value). Bad text raises Kiv::RangeException and makes nothing.
  VrfAndIntf(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads the wire form (model/replication/ValueWire.h).
  VrfAndIntf(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The type descriptor and the generic interface (model/registry/).
  class _Type;
  class GenericIf_;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const;

  Ip::VrfName const& vrf() const noexcept { return vrf_; }
  Lumbo::IntfId intf() const noexcept { return intf_; }

  // The VRF names decide first; the interfaces are looked at only when those
  // are equal.
  bool operator==(VrfAndIntf const& o) const noexcept { return vrf_ == o.vrf_ && intf_ == o.intf_; }
  bool operator!=(VrfAndIntf const& o) const noexcept { return !(*this == o); }
  // Lexicographic on (vrf, intf), with Lumbo::IntfId's own order; the other
  // three follow from < alone.
  bool operator<(VrfAndIntf const& o) const {
    if (vrf_ < o.vrf_) return true;
    return vrf_ == o.vrf_ && intf_ < o.intf_;
  }
  bool operator<=(VrfAndIntf const& o) const { return !(o < *this); }
  bool operator>(VrfAndIntf const& o) const { return o < *this; }
  bool operator>=(VrfAndIntf const& o) const { return !(*this < o); }

  // Equal values have equal hashes.
  std::uint32_t hash() const { return pairHash(vrf_.hash(), intf_.hash()); }
  // True exactly when this equals the default value.
  bool operator!() const;

 private:
  Ip::VrfName vrf_;
  Lumbo::IntfId intf_;
};

}  // namespace Ntp
