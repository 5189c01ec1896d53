#include "model/registry/StatusType.h"

namespace Ntp {

Status::_Type::_Type() : Kiv::KivType("Status", "Ntp", Kiv::Entity::_fwkType()) {}
Status::_Type::~_Type() = default;

Status::_Type* Status::_fwkType() {
  static _Type* type = [] {
    auto* t = new _Type;
    t->isNondestructingIs(true);
    return t;
  }();
  return type;
}

}  // namespace Ntp
