// Ntp::Status::_Type: the type descriptor of Ntp::Status.
//
// Made on first use by Status::_fwkType() (model/registry/Registration.cpp),
// marked non-destructing, kept for the life of the library and enqueued
// among the derived types of the framework's entity type, its base. It is
// filed as "Ntp::Status", the type name by which text references name a
// Status.
//
// newEntity(name, dir) makes a Status through Ntp::statusFactory; dir is not
// used.
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Status.h"

namespace Ntp {

class NTP_EXPORT Status::_Type final : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;

  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
};

}  // namespace Ntp
