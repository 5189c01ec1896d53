/*
 * Takes the default VRF from one shared name for both construction and operator!, with IntfId() as
 * the default interface.
 */
#include "model/values/VrfAndIntf.h"

#include "model/values/DefaultVrfName.h"

namespace Ntp {

VrfAndIntf::VrfAndIntf() : vrf_(defaultVrfName()) {}

bool VrfAndIntf::operator!() const { return vrf_ == defaultVrfName() && intf_ == Lumbo::IntfId(); }

}  // namespace Ntp
