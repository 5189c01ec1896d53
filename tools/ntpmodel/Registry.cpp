/*
 * Looks a type up by full name and, failing that, throws with suggestions.
 */
#include "Registry.h"

#include <stdexcept>
#include <string_view>

namespace ntpmodel {

Kiv::KivType const* registeredType(std::string const& name) {
  if (Kiv::KivType const* t = Kiv::KivType::typeNode(name)) return t;
  std::string message = "unknown type '" + name + "'";
  std::string suggestions;
  for (Kiv::String8 const& full : Kiv::KivType::typeNodeNames()) {
    std::string_view f = full.view();
    // For Config, Ntp::Config matches: 11 is more than 6 + 2, and '::' stands at 3. Ntp::MyConfig
    // does not.
    if (f.size() > name.size() + 2 && f.ends_with(name) && f.substr(f.size() - name.size() - 2, 2) == "::")
      suggestions += (suggestions.empty() ? "" : " or ") + ("'" + full.str() + "'");
  }
  if (!suggestions.empty()) message += "; did you mean " + suggestions + "?";
  throw std::runtime_error(message);
}

}  // namespace ntpmodel
