#include "model/registry/StatusType.h"

namespace Ntp {

Status::_Type::_Type() : Kiv::KivType("Status", "", Kiv::Entity::_fwkType()) {}
Status::_Type::~_Type() = default;

Kiv::Ptr<Kiv::Entity> Status::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const { return statusFactory(name); }

}  // namespace Ntp
