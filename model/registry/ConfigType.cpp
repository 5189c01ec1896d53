#include "model/registry/ConfigType.h"

namespace Ntp {

Config::_Type::_Type() : Kiv::KivType("Config", "Ntp", Kiv::Entity::_fwkType()) {}
Config::_Type::~_Type() = default;

Config::_Type* Config::_fwkType() {
  static _Type* type = [] {
    auto* t = new _Type;
    t->isNondestructingIs(true);
    return t;
  }();
  return type;
}

}  // namespace Ntp
