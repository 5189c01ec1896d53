// Ntp::Status::_Type: the type descriptor of Ntp::Status.
//
// Made on first use by Status::_fwkType(), marked non-destructing and kept for
// the life of the process; its base is the framework's entity type. Its full
// name, "Ntp::Status", is the type name by which text references name a Status.
#pragma once

#include "Kiv/KivType.h"
#include "model/entities/Status.h"

namespace Ntp {

class NTP_EXPORT Status::_Type : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;
};

}  // namespace Ntp
