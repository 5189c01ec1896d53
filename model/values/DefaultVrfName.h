// Ntp::defaultVrfName: the VRF name "default" that the model's values start
// with.
//
// The name is made once, on first use, through Ip::VrfName's checked
// constructor from a string (so it passes the same 100-byte check as every
// other VRF name), and is shared from then on: a default VrfAndHost or
// VrfAndIntf copies it, which takes one more reference on the text instead
// of allocating a new one. The shared name is never destroyed, so values made
// or compared during static destruction still find it.
#pragma once

#include "Kiv/Export.h"
#include "Kiv/Ip/VrfName.h"

namespace Ntp {

// Thread-safe; raises only what allocating the text on the first call raises.
NTP_EXPORT Ip::VrfName const& defaultVrfName();

}  // namespace Ntp
