#include "model/values/DefaultVrfName.h"

namespace Ntp {

Ip::VrfName const& defaultVrfName() {
  // Deliberately never freed; see the header.
  static Ip::VrfName const* const name = new Ip::VrfName("default");
  return *name;
}

}  // namespace Ntp
