/*
 * Makes Status entities and the generic interfaces over them. Both newEntity forms end in
 * statusFactory, one with the given name and one with a name read from the log input. The
 * interface makers delegate to shared registry templates, bound here to GenericIf_ and Status.
 */
#include "model/registry/StatusType.h"

#include "Kiv/NboAttrLog.h"
#include "model/registry/StatusGenericIf.h"

namespace Ntp {

Status::_Type::_Type() : Kiv::KivType("Status", "", Kiv::Entity::_fwkType()) {}
Status::_Type::~_Type() = default;

Kiv::Ptr<Kiv::Entity> Status::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const { return statusFactory(name); }

Kiv::Ptr<Kiv::Entity> Status::_Type::newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, Kiv_BitSet, unsigned int,
                                            Kiv::PtrInterface*) const {
  return statusFactory(Kiv::validPtr(in)->nextString());
}

Kiv::Ptr<Kiv::GenericIf> Status::_Type::genericIf(Kiv::GenericIf const* arguments, bool) const {
  // The factory is passed along because this form creates a Status, while the other two work on
  // one that exists.
  return registry::genericIfFromArguments<GenericIf_, Status>(arguments, &statusFactory);
}

Kiv::Ptr<Kiv::GenericIf> Status::_Type::genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const {
  return registry::genericIfFromText<GenericIf_, Status>(text, readOnly);
}

Kiv::Ptr<Kiv::GenericIf> Status::_Type::genericIf_(Kiv::PtrInterface* object, bool readOnly) const {
  return registry::genericIfOver<GenericIf_, Status>(object, readOnly);
}

}  // namespace Ntp
