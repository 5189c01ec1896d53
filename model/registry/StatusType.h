// Ntp::Status::_Type: the type descriptor of Ntp::Status.
//
// Made on first use by Status::_fwkType() (model/registry/Registration.cpp),
// marked non-destructing, kept for the life of the library and enqueued
// among the derived types of the framework's entity type, its base. It is
// filed as "Ntp::Status", the type name by which text references name a
// Status.
//
// newEntity(name, dir) makes a Status through Ntp::statusFactory; dir is not
// used. newEntity(in, bits, flags, context) makes one the same way, named by
// the next string of the attribute-log input (how a peer's announcement
// names it); the other three arguments are not used. A payload that ends
// before the string raises the stream's own Kiv::StreamException, a null
// input Kiv::RangeException "null ValidPtr"; nothing is made then.
//
// Generic interfaces (model/registry/StatusGenericIf.h), always with
// notification on. Those of genericIf_ and genericIfFromStrep do not keep
// their Status alive: the caller holds it while it uses the interface, and
// once the Status is gone the interface's operations raise the type exception
// "Status" (Kiv/KivType.h tells the whole of it). genericIf_(object, readOnly)
// over a Status (a null object or one of another class raises the type
// exception "Status" and makes nothing); genericIf(arguments, bool) over a new
// Status named by the list ["name"], writable and holding the new entity (the
// checks, in order: not a list "Kiv::GenericIf::List_", no or null name
// "name", a name of another type its own type exception, more members the
// unknown argument "Status"); genericIfFromStrep(text, readOnly) over the live
// Status that a reference text names (None raises the type exception
// "Status").
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Status.h"

namespace Ntp {

class NTP_EXPORT Status::_Type final : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;

  using Kiv::KivType::genericIf;
  using Kiv::KivType::newEntity;
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, Kiv_BitSet bits, unsigned int flags,
                                  Kiv::PtrInterface* context) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* arguments, bool readOnly) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf_(Kiv::PtrInterface* object, bool readOnly) const override;
};

}  // namespace Ntp
