// Ntp::Config::_Type: the type descriptor of Ntp::Config.
//
// Made on first use by Config::_fwkType(), marked non-destructing and kept for
// the life of the process; its base is the framework's entity type. Its full
// name, "Ntp::Config", is the type name by which text references name a Config.
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Config.h"

namespace Ntp {

class NTP_EXPORT Config::_Type : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;
};

}  // namespace Ntp
