// How ntpmodel finds types: by full name in the process's type registry
// (Kiv::KivType::typeNode), which the model library filled when it was
// loaded with the tool.
#pragma once

#include <string>

#include "Kiv/KivType.h"

namespace ntpmodel {

// The descriptor filed under name. Raises std::runtime_error
// "unknown type 'NAME'", with "; did you mean 'SCOPE::NAME'?" when name is
// the short name of registered types.
Kiv::KivType const* registeredType(std::string const& name);

}  // namespace ntpmodel
