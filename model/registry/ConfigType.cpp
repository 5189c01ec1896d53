/*
 * Makes Configs and generic interfaces over them: both newEntity forms end in configFactory, and
 * the three interface makers hand their work to shared templates bound to GenericIf_ and Config.
 */
#include "model/registry/ConfigType.h"

#include "Kiv/NboAttrLog.h"
#include "model/registry/ConfigGenericIf.h"

namespace Ntp {

Config::_Type::_Type() : Kiv::KivType("Config", "", Kiv::Entity::_fwkType()) {}
Config::_Type::~_Type() = default;

Kiv::Ptr<Kiv::Entity> Config::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const { return configFactory(name); }

Kiv::Ptr<Kiv::Entity> Config::_Type::newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, Kiv_BitSet, unsigned int,
                                            Kiv::PtrInterface*) const {
  return configFactory(Kiv::validPtr(in)->nextString());
}

Kiv::Ptr<Kiv::GenericIf> Config::_Type::genericIf(Kiv::GenericIf const* arguments, bool) const {
  // The factory goes in as a pointer, so the shared template makes the Config itself once it has
  // the name from the list.
  return registry::genericIfFromArguments<GenericIf_, Config>(arguments, &configFactory);
}

Kiv::Ptr<Kiv::GenericIf> Config::_Type::genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const {
  return registry::genericIfFromText<GenericIf_, Config>(text, readOnly);
}

Kiv::Ptr<Kiv::GenericIf> Config::_Type::genericIf_(Kiv::PtrInterface* object, bool readOnly) const {
  return registry::genericIfOver<GenericIf_, Config>(object, readOnly);
}

}  // namespace Ntp
