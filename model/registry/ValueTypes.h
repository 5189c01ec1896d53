// The type descriptors of the model's six value types: Ntp::Version::_Type,
// VrfAndHost::_Type, VrfAndIntf::_Type, Server::_Type, SymmetricKey::_Type
// and Ntp::KeyType__Type.
//
// Each is made on first use by its static accessor (X::_fwkType(),
// Ntp::_fwkType_KeyType()), marked non-destructing and never destroyed; the
// load initializer files it under its full name ("Ntp::Server") and the
// registration fills its flags, size, constructor arguments and attributes.
// A descriptor makes generic interfaces (model/registry/ValueGenericIf.h):
//   - genericIf(address, readOnly): over a copy of the value at the address;
//     a null address gives the type's default value (VRF "default" and empty
//     fields, version 0, md5);
//   - genericIf(arguments, bool): over a value built from a
//     Kiv::GenericIf::List_ of constructor arguments, always writable. The
//     checks, in order: not a list raises the type exception
//     "Kiv::GenericIf::List_"; an empty list gives the default value; then
//     each argument in turn, a missing or null member raising the type
//     exception with the argument's name and a member of another type its
//     own type exception; members left over raise the unknown-argument
//     exception with the type's short name; a Version above 4 raises
//     "Version::value < Version::min or > Version::max not allowed". Nothing
//     is made when any of them is raised. KeyType has no arguments and does
//     not offer this;
//   - genericIfFromStrep(text, readOnly): over the value parsed from its text
//     form; parse errors propagate.
// Arguments: Version ("value": U8); VrfAndHost ("vrf": Ip::VrfName,
// "ipOrHost": Kiv::String); VrfAndIntf ("vrf", "intf": Lumbo::IntfId);
// Server ("vrfAndHost": Ntp::VrfAndHost, every other field default);
// SymmetricKey ("keyId": U16, "keyType": Ntp::KeyType, "secret":
// Kiv::String).
#pragma once

#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace Ntp {

#define NTP_VALUE_TYPE(Value)                                                                        \
  class NTP_EXPORT Value::_Type final : public Kiv::KivType {                                               \
   public:                                                                                          \
    _Type();                                                                                        \
    ~_Type() override;                                                                              \
    using Kiv::KivType::genericIf;                                                                  \
    Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool readOnly) const override;            \
    Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* arguments, bool readOnly) const override; \
    Kiv::Ptr<Kiv::GenericIf> genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const override; \
  };
NTP_VALUE_TYPE(Version)
NTP_VALUE_TYPE(VrfAndHost)
NTP_VALUE_TYPE(VrfAndIntf)
NTP_VALUE_TYPE(Server)
NTP_VALUE_TYPE(SymmetricKey)
#undef NTP_VALUE_TYPE

class NTP_EXPORT KeyType__Type final : public Kiv::KivType {
 public:
  KeyType__Type();
  ~KeyType__Type() override;
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool readOnly) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const override;
};

}  // namespace Ntp

template <>
struct Kiv::TypeOf<Ntp::KeyType> {
  static KivType const* type() { return Ntp::_fwkType_KeyType(); }
};
