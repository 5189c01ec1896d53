#include "model/registry/StatusType.h"

namespace Ntp {

Status::_Type::_Type() : Kiv::KivType("Status", "Ntp", Kiv::Entity::_fwkType()) {}
Status::_Type::~_Type() = default;

Status::_Type* Status::_fwkType() { return Kiv::staticType<_Type>(); }

}  // namespace Ntp
