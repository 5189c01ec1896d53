// Ip::VrfName: the name of a VRF (virtual routing and forwarding instance).
//
// A plain value holding a Kiv::String8 of at most kMaxBytes bytes. Every way
// of making one from text checks the length first and raises
// Kiv::RangeException "VrfName::bytes > 100 not allowed" for a longer text;
// nothing is made then. The default-constructed name is empty; the model's
// values use "default" as their default VRF. Equality, order and hash are
// those of the text.
//
// Text form: the framework's quoted string form of the name ('default').
// Wire form: the name as a framework string (docs/wire-format.md).
//
// Descriptor: _fwkType(), "Ip::VrfName", a plain value type whose generic
// interface holds a copy of a name (Kiv/Builtin.h); a null address gives the
// empty name.
#pragma once

#include <cstdint>
#include <ostream>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/String8.h"

namespace Kiv {
class KivType;
}

namespace Ip {

class OKU_EXPORT VrfName {
 public:
  static constexpr std::size_t kMaxBytes = 100;

  VrfName() noexcept = default;
  VrfName(Kiv::String8 const& name);
  VrfName(char const* name) : VrfName(Kiv::String8(name)) {}
  // Reads the text form from current, advancing it past what was read.
  VrfName(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads a string from the stream. A length above 100 raises the range
  // error as soon as the length is read, before the bytes are looked at.
  VrfName(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  static Kiv::KivType const* _fwkType();

  Kiv::String8 const& string() const noexcept { return name_; }
  operator Kiv::String8 const&() const noexcept { return name_; }

  std::uint32_t hash() const noexcept { return name_.hash(); }
  friend bool operator==(VrfName const& a, VrfName const& b) noexcept { return a.name_ == b.name_; }
  friend bool operator<(VrfName const& a, VrfName const& b) noexcept { return a.name_ < b.name_; }

 private:
  Kiv::String8 name_;
};

OKU_EXPORT Kiv::String8 valueToStrep(VrfName const& v);
// Reads the text form from current, advancing it; the reader of VrfName fields.
inline VrfName sequenceToValue(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end, VrfName*) {
  return VrfName(current, end);
}
OKU_EXPORT std::ostream& operator<<(std::ostream& os, VrfName const& v);
// Writes the name as a plain framework string. The name is taken by
// reference: a copy would count its shared text up and down for every write.
OKU_EXPORT Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                            VrfName const& v);

}  // namespace Ip
