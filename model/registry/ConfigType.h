// Ntp::Config::_Type: the type descriptor of Ntp::Config.
//
// Made on first use by Config::_fwkType() (model/registry/Registration.cpp),
// marked non-destructing, kept for the life of the library and enqueued
// among the derived types of the framework's entity type, its base. It is
// filed as "Ntp::Config", the type name by which text references name a
// Config.
//
// newEntity(name, dir) makes a Config through Ntp::configFactory; dir is not
// used.
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Config.h"

namespace Ntp {

class NTP_EXPORT Config::_Type final : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;

  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
};

}  // namespace Ntp
