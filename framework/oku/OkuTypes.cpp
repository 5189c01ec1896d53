// The descriptors of the sibling library's value types.
#include "Kiv/Builtin.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"

namespace Ip {

Kiv::KivType const* VrfName::_fwkType() {
  static Kiv::KivType* const type = Kiv::PlainType<VrfName>::made("VrfName", "Ip");
  return type;
}

}  // namespace Ip

namespace Lumbo {

Kiv::KivType const* IntfId::_fwkType() {
  static Kiv::KivType* const type = Kiv::PlainType<IntfId>::made("IntfId", "Lumbo");
  return type;
}

}  // namespace Lumbo
