/*
 * Builds and recognises the default value through the same shared VRF name, so an empty VRF name
 * does not count as default.
 */
#include "model/values/VrfAndHost.h"

#include "model/values/DefaultVrfName.h"

namespace Ntp {

VrfAndHost::VrfAndHost() : vrf_(defaultVrfName()) {}

bool VrfAndHost::operator!() const { return vrf_ == defaultVrfName() && ipOrHost_.empty(); }

}  // namespace Ntp
