// Ntp::SymmetricKey: one NTP authentication key -- its number, its digest
// type and its secret.
//
// A plain value: made, copied, compared and printed, never shared by
// reference. The secret holds the framework's shared string storage, so a
// copy shares the text. It is the member value of the Config's symmetricKey
// collection, keyed by keyId. Its text form is printed and parsed by the
// functions of model/text/TextForm.h, which this header includes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/KivType.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"
#include "model/values/KeyType.h"

namespace Ntp {

class NTP_EXPORT SymmetricKey {
 public:
  // keyId 0, md5, empty secret.
  SymmetricKey() noexcept = default;
  SymmetricKey(std::uint16_t keyId, KeyType keyType, Kiv::String8 const& secret) noexcept
      : keyId_(keyId), keyType_(keyType), secret_(secret) {}
  // Parses the text form from current and advances it past what was read;
  // fields that the text leaves out keep the defaults above. Bad text raises
  // Kiv::RangeException and makes nothing.
  SymmetricKey(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads the wire form (model/replication/ValueWire.h).
  SymmetricKey(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The type descriptor and the generic interface (model/registry/).
  class _Type;
  class GenericIf_;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const;

  std::uint16_t keyId() const noexcept { return keyId_; }
  KeyType keyType() const noexcept { return keyType_; }
  Kiv::String8 const& secret() const noexcept { return secret_; }

  // keyId, then keyType, then secret; the first difference decides.
  bool operator==(SymmetricKey const& o) const noexcept;
  bool operator!=(SymmetricKey const& o) const noexcept { return !(*this == o); }
  // True exactly when this is the default key (0, md5, empty secret).
  bool operator!() const noexcept;

 private:
  std::uint16_t keyId_ = 0;
  KeyType keyType_ = md5;
  Kiv::String8 secret_;
};

}  // namespace Ntp
