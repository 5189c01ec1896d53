#include "model/registry/ConfigType.h"

namespace Ntp {

Config::_Type::_Type() : Kiv::KivType("Config", "Ntp", Kiv::Entity::_fwkType()) {}
Config::_Type::~_Type() = default;

Config::_Type* Config::_fwkType() { return Kiv::staticType<_Type>(); }

}  // namespace Ntp
