#include "model/registry/ConfigType.h"

namespace Ntp {

Config::_Type::_Type() : Kiv::KivType("Config", "", Kiv::Entity::_fwkType()) {}
Config::_Type::~_Type() = default;

Kiv::Ptr<Kiv::Entity> Config::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const { return configFactory(name); }

}  // namespace Ntp
