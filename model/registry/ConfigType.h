// Ntp::Config::_Type: the type descriptor of Ntp::Config.
//
// Made on first use by Config::_fwkType() (model/registry/Registration.cpp),
// marked non-destructing, kept for the life of the library and enqueued
// among the derived types of the framework's entity type, its base. It is
// filed as "Ntp::Config", the type name by which text references name a
// Config.
//
// newEntity(name, dir) makes a Config through Ntp::configFactory; dir is not
// used. newEntity(in, bits, flags, context) makes one the same way, named by
// the next string of the attribute-log input (how a peer's announcement
// names it); the other three arguments are not used. A payload that ends
// before the string raises the stream's own Kiv::StreamException, a null
// input Kiv::RangeException "null ValidPtr"; nothing is made then.
//
// Generic interfaces (model/registry/ConfigGenericIf.h), always with
// notification on. Those of genericIf_ and genericIfFromStrep do not keep
// their Config alive: the caller holds it while it uses the interface, and
// once the Config is gone the interface's operations raise the type exception
// "Config" (Kiv/KivType.h tells the whole of it). genericIf_(object, readOnly)
// over a Config (a null object or one of another class raises the type
// exception "Config" and makes nothing); genericIf(arguments, bool) over a new
// Config named by the list ["name"], writable and holding the new entity (the
// checks, in order: not a list "Kiv::GenericIf::List_", no or null name
// "name", a name of another type its own type exception, more members the
// unknown argument "Config"); genericIfFromStrep(text, readOnly) over the live
// Config that a reference text names (None raises the type exception
// "Config").
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Config.h"

namespace Ntp {

class NTP_EXPORT Config::_Type final : public Kiv::KivType {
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
