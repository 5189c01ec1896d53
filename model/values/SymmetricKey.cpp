/*
 * Compares keys field by field; operator! compares against a freshly built default, so it follows
 * the header's initial values.
 */
#include "model/values/SymmetricKey.h"

namespace Ntp {

bool SymmetricKey::operator==(SymmetricKey const& o) const noexcept {
  return keyId_ == o.keyId_ && keyType_ == o.keyType_ && secret_ == o.secret_;
}

bool SymmetricKey::operator!() const noexcept { return *this == SymmetricKey(); }

}  // namespace Ntp
