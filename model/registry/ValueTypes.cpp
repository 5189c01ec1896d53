/*
 * Makes the generic interfaces of the model's value types and supplies the attribute tables behind
 * them. A descriptor builds an interface from a value pointer or a text, and for the composite
 * types also from an argument list; made() then turns notification on. For a composite type,
 * ValueGenericIf::valueOp finds the attribute in the type's table and calls its read or write
 * function. A read goes through the descriptor of the attribute's own type, so its result is again
 * an interface. KeyType has no table and answers its one attribute directly.
 */
#include "model/registry/ValueTypes.h"

#include "Kiv/Builtin.h"
#include "model/registry/ValueGenericIf.h"

namespace Ntp {

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;

// A value read from an attribute: a new interface over a copy of v, made by
// the descriptor of v's type (asked for once: the descriptor of a builtin
// type is another library's function, a call through the PLT each time).
template <class T>
Ptr<GenericIf> readValue(T const& v, bool readOnly) {
  return GenericIf::typeOnce<T>()->genericIf(static_cast<void const*>(&v), readOnly);
}

template <class V, class T, auto Get>
Ptr<GenericIf> readField(V const& v, bool readOnly) {
  // The const reference fits getters that return a reference and those that return by value: a
  // returned temporary lives until the end of this function, past the call that copies it.
  T const& field = (v.*Get)();
  return readValue<T>(field, readOnly);
}

template <class V, class T, auto Get>
bool getField(V const& v, Kiv::KivType const* type, void* out) {
  // Yields false when type is not the descriptor of T; valueRead then raises the type exception
  // with the attribute's name.
  return GenericIf::valueStored<T>((v.*Get)(), type, out);
}

template <class V, class T, auto Set>
void writeField(V& v, GenericIf const& newValue) {
  (v.*Set)(newValue.valueAs<T>());
}

template <class V>
Ptr<GenericIf> readHash(V const& v, bool readOnly) {
  // The hash is computed anew on each read. A local is enough here, since the interface made from
  // it holds a copy.
  std::uint32_t h = v.hash();
  return readValue(h, readOnly);
}

// Reads an attribute that is the same for every Version, so the value passed in is ignored. The
// unnamed parameter keeps the signature that ValueField::read requires.
template <std::uint8_t kConstant>
Ptr<GenericIf> readConstant(Version const&, bool readOnly) {
  return readValue(kConstant, readOnly);
}

template <class V, class T, auto Get>
constexpr registry::ValueField<V> reads(Kiv::AttributeId id, char const* name) {
  // The null write pointer is what makes the attribute read-only: valueOp then falls through to
  // op-not-supported for op 128, even on a writable interface.
  return {id, name, &readField<V, T, Get>, nullptr, false, &getField<V, T, Get>};
}
template <class V, class T, auto Get, auto Set>
constexpr registry::ValueField<V> readsAndWrites(Kiv::AttributeId id, char const* name) {
  // Get and Set must agree on T: a write converts the incoming interface with valueAs<T> before
  // calling the setter, so a value of another type raises its exception with v unchanged.
  return {id, name, &readField<V, T, Get>, &writeField<V, T, Set>, false, &getField<V, T, Get>};
}

// The members of an argument list, after the check that it is one.
GenericIf::List argumentsOf(GenericIf const* arguments) {
  // A dynamic_cast of a null pointer gives null, so absent arguments raise the same type exception
  // as arguments that are not a list.
  if (!dynamic_cast<GenericIf::List_ const*>(arguments)) GenericIf::throwTypeException("Kiv::GenericIf::List_");
  return arguments->valueAs<GenericIf::List>();
}

// Argument i as a T; a missing or null member raises the type exception
// with the argument's name, a member of another type its own.
template <class T>
T argument(GenericIf::List const& list, std::size_t i, char const* name) {
  // The size test must come first, as it guards the indexing. With one member and i = 1, 1 >= 1
  // holds and list[1] is never evaluated.
  if (i >= list.size() || !list[i]) GenericIf::throwTypeException(name);
  return list[i]->valueAs<T>();
}

// Called after the wanted members have been read, so a missing or mistyped member is reported
// ahead of a surplus one.
void noMoreThan(GenericIf::List const& list, std::size_t n, char const* typeName) {
  if (list.size() > n) GenericIf::throwUnknownArgException(typeName);
}

template <class G, class V>
Ptr<GenericIf> made(V const& v, bool readOnly) {
  // The makers in this file create their interfaces here, which is how notification comes to be on
  // for each of them. A new maker should do the same.
  auto g = Kiv::makePtr<G>(v, readOnly);
  g->hasNotificationActiveIs(true);
  return g;
}

constexpr Kiv::KivTypeFlags kNoFlags{};

}  // namespace

// Descriptors. Each starts with no scope and no flags; the load initializer
// files it as "Ntp::NAME" and the registration sets the rest.

#define NTP_VALUE_TYPE_COMMON(Value)                                                              \
  Value::_Type::_Type() : Kiv::KivType(#Value, "", nullptr, kNoFlags) {}                          \
  Value::_Type::~_Type() = default;                                                               \
  Kiv::KivType const* Value::fwkType() const { return _fwkType(); }                               \
  Value::GenericIf_::~GenericIf_() = default;                                                     \
  Ptr<GenericIf> Value::_Type::genericIf(void const* value, bool readOnly) const {                \
    return made<Value::GenericIf_>(value ? *static_cast<Value const*>(value) : Value(), readOnly); \
  }                                                                                               \
  Ptr<GenericIf> Value::_Type::genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const { \
    return made<Value::GenericIf_>(Kiv::strepToValue<Value>(text), readOnly);                     \
  }
// In each expansion, a null value pointer gives an interface over a default-constructed value. A
// non-null one is cast unchecked, so the caller must pass a pointer to exactly this type.
NTP_VALUE_TYPE_COMMON(Version)
NTP_VALUE_TYPE_COMMON(VrfAndHost)
NTP_VALUE_TYPE_COMMON(VrfAndIntf)
NTP_VALUE_TYPE_COMMON(Server)
NTP_VALUE_TYPE_COMMON(SymmetricKey)
#undef NTP_VALUE_TYPE_COMMON

Ptr<GenericIf> Version::_Type::genericIf(GenericIf const* arguments, bool) const {
  GenericIf::List list = argumentsOf(arguments);
  // An empty list means the default value, not a missing argument. Once the list has a member, the
  // full set of arguments is required. The bool parameter is ignored and the result is writable.
  if (list.empty()) return made<GenericIf_>(Version(), false);
  std::uint8_t value = argument<std::uint8_t>(list, 0, "value");
  noMoreThan(list, 1, "Version");
  return made<GenericIf_>(Version(value), false);
}

Ptr<GenericIf> VrfAndHost::_Type::genericIf(GenericIf const* arguments, bool) const {
  GenericIf::List list = argumentsOf(arguments);
  if (list.empty()) return made<GenericIf_>(VrfAndHost(), false);
  Ip::VrfName vrf = argument<Ip::VrfName>(list, 0, "vrf");
  // Both members or none: a list with only a vrf passes the line above and then raises the type
  // exception "ipOrHost" here.
  Kiv::String8 host = argument<Kiv::String8>(list, 1, "ipOrHost");
  noMoreThan(list, 2, "VrfAndHost");
  return made<GenericIf_>(VrfAndHost(vrf, host), false);
}

Ptr<GenericIf> VrfAndIntf::_Type::genericIf(GenericIf const* arguments, bool) const {
  GenericIf::List list = argumentsOf(arguments);
  if (list.empty()) return made<GenericIf_>(VrfAndIntf(), false);
  Ip::VrfName vrf = argument<Ip::VrfName>(list, 0, "vrf");
  // Members are converted in list order, so when both are of a wrong type the vrf is the one
  // reported.
  Lumbo::IntfId intf = argument<Lumbo::IntfId>(list, 1, "intf");
  noMoreThan(list, 2, "VrfAndIntf");
  return made<GenericIf_>(VrfAndIntf(vrf, intf), false);
}

Ptr<GenericIf> Server::_Type::genericIf(GenericIf const* arguments, bool) const {
  GenericIf::List list = argumentsOf(arguments);
  if (list.empty()) return made<GenericIf_>(Server(), false);
  // The list can give only the key, itself a VrfAndHost interface. The remaining settings start as
  // Server(key) leaves them and can be written afterwards through attributes 5 to 12.
  VrfAndHost key = argument<VrfAndHost>(list, 0, "vrfAndHost");
  noMoreThan(list, 1, "Server");
  return made<GenericIf_>(Server(key), false);
}

Ptr<GenericIf> SymmetricKey::_Type::genericIf(GenericIf const* arguments, bool) const {
  GenericIf::List list = argumentsOf(arguments);
  if (list.empty()) return made<GenericIf_>(SymmetricKey(), false);
  std::uint16_t keyId = argument<std::uint16_t>(list, 0, "keyId");
  KeyType keyType = argument<KeyType>(list, 1, "keyType");
  // With two members, i = 2 is not below the size 2, so the type exception names "secret". A
  // fourth member passes this line and is refused by noMoreThan.
  Kiv::String8 secret = argument<Kiv::String8>(list, 2, "secret");
  noMoreThan(list, 3, "SymmetricKey");
  return made<GenericIf_>(SymmetricKey(keyId, keyType, secret), false);
}

KeyType__Type::KeyType__Type() : Kiv::KivType("KeyType", "", nullptr, kNoFlags) {}
KeyType__Type::~KeyType__Type() = default;

Ptr<GenericIf> KeyType__Type::genericIf(void const* value, bool readOnly) const {
  // An enumerator has no default constructor to call on, so md5 is named as the value for a null
  // pointer.
  return made<KeyType_GenericIf_>(value ? *static_cast<KeyType const*>(value) : md5, readOnly);
}

Ptr<GenericIf> KeyType__Type::genericIfFromStrep(Kiv::String8 const& text, bool readOnly) const {
  return made<KeyType_GenericIf_>(Kiv::strepToValue<KeyType>(text), readOnly);
}

// The attribute tables of the generic interfaces, in id order from 2.

std::span<registry::ValueField<Server> const> Server::GenericIf_::fields() noexcept {
  // Order matters: the lookup takes entry id - 2 and does not compare ids. Id 5 gives entry 3,
  // "prefer"; id 13 gives 11, equal to the table's size, and goes to the framework. An entry
  // inserted midway shifts those after it. Ids 3 and 4 reach through the key and have no typed
  // getter, so valueRead returns false for them.
  static constexpr registry::ValueField<Server> kFields[] = {
      reads<Server, VrfAndHost, &Server::vrfAndHost>(2, "vrfAndHost"),
      {3, "vrf", [](Server const& s, bool ro) { return readValue(s.vrfAndHost().vrf(), ro); }, nullptr, false},
      {4, "ipOrHost", [](Server const& s, bool ro) { return readValue(s.vrfAndHost().ipOrHost(), ro); }, nullptr,
       false},
      readsAndWrites<Server, bool, &Server::prefer, &Server::preferIs>(5, "prefer"),
      readsAndWrites<Server, Version, &Server::version, &Server::versionIs>(6, "version"),
      readsAndWrites<Server, Kiv::String8, &Server::sourceIntf, &Server::sourceIntfIs>(7, "sourceIntf"),
      readsAndWrites<Server, bool, &Server::burst, &Server::burstIs>(8, "burst"),
      readsAndWrites<Server, bool, &Server::iburst, &Server::iburstIs>(9, "iburst"),
      readsAndWrites<Server, std::uint8_t, &Server::minpoll, &Server::minpollIs>(10, "minpoll"),
      readsAndWrites<Server, std::uint8_t, &Server::maxpoll, &Server::maxpollIs>(11, "maxpoll"),
      readsAndWrites<Server, std::uint16_t, &Server::keyId, &Server::keyIdIs>(12, "keyId"),
  };
  return kFields;
}

std::span<registry::ValueField<VrfAndHost> const> VrfAndHost::GenericIf_::fields() noexcept {
  // The final true marks hash as a function, which makes valueOp demand an empty argument list
  // instead of refusing any argument.
  static constexpr registry::ValueField<VrfAndHost> kFields[] = {
      reads<VrfAndHost, Ip::VrfName, &VrfAndHost::vrf>(2, "vrf"),
      reads<VrfAndHost, Kiv::String8, &VrfAndHost::ipOrHost>(3, "ipOrHost"),
      {4, "hash", &readHash<VrfAndHost>, nullptr, true},
  };
  return kFields;
}

std::span<registry::ValueField<VrfAndIntf> const> VrfAndIntf::GenericIf_::fields() noexcept {
  static constexpr registry::ValueField<VrfAndIntf> kFields[] = {
      reads<VrfAndIntf, Ip::VrfName, &VrfAndIntf::vrf>(2, "vrf"),
      reads<VrfAndIntf, Lumbo::IntfId, &VrfAndIntf::intf>(3, "intf"),
      {4, "hash", &readHash<VrfAndIntf>, nullptr, true},
  };
  return kFields;
}

std::span<registry::ValueField<SymmetricKey> const> SymmetricKey::GenericIf_::fields() noexcept {
  // The table has no write functions, so a key is changed through its interface only as a whole,
  // by valueIs.
  static constexpr registry::ValueField<SymmetricKey> kFields[] = {
      reads<SymmetricKey, std::uint16_t, &SymmetricKey::keyId>(2, "keyId"),
      reads<SymmetricKey, KeyType, &SymmetricKey::keyType>(3, "keyType"),
      reads<SymmetricKey, Kiv::String8, &SymmetricKey::secret>(4, "secret"),
  };
  return kFields;
}

std::span<registry::ValueField<Version> const> Version::GenericIf_::fields() noexcept {
  // The two limits come from template constants and have neither writer nor typed getter; only
  // "value" depends on the Version held.
  static constexpr registry::ValueField<Version> kFields[] = {
      reads<Version, std::uint8_t, &Version::value>(2, "value"),
      {3, "min", &readConstant<Version::min>, nullptr, false},
      {4, "max", &readConstant<Version::max>, nullptr, false},
  };
  return kFields;
}

// KeyType

KeyType_GenericIf_::~KeyType_GenericIf_() = default;

Kiv::KivType const* KeyType_GenericIf_::valueType() const { return _fwkType_KeyType(); }

void const* KeyType_GenericIf_::valuePtr(Kiv::KivType const* type) const {
  // Descriptors are compared by address. The pointer returned refers to the member itself, so it
  // is valid only while this interface lives and shows later changes by valueIs.
  if (type != _fwkType_KeyType()) throwTypeException("KeyType");
  return &value_;
}

Kiv::AttributeId KeyType_GenericIf_::attributeId(Kiv::String8 const& name) const {
  // Answered before the base class is asked, because the attributes registered for this type are
  // its literals and "value" is not among them.
  if (name.view() == "value") return kValue;
  return GenericIf::attributeId(name);
}

Kiv::String8 KeyType_GenericIf_::attributeString(Kiv::AttributeId id) const {
  if (id == kValue) return "value";
  return GenericIf::attributeString(id);
}

Ptr<GenericIf> KeyType_GenericIf_::attributeOp(AttributeOp op, Ptr<GenericIf const> const&, Ptr<GenericIf> const&) {
  if (op.isModifying() && readOnly()) throwConstException(kConstText);
  // Comes after the read-only test: a write to id 5 raises the const exception on a read-only
  // interface and the unknown attribute on a writable one.
  if (op.attrId != kValue) throwUnknownAttrException("KeyType");
  // The enumerator is not changed through its interface: a modifying op
  // would store nothing yet report success.
  if (op.isModifying()) throwOpNotSupportedException("value", op.opId, false);
  // The result is writable even when this interface is read-only, which does no harm to the value
  // held here because it is a copy. clone(), by contrast, keeps the flag.
  return made<KeyType_GenericIf_>(value_, false);
}

Kiv::String8 KeyType_GenericIf_::strRep() const { return valueToStrep(value_); }

Ptr<GenericIf> KeyType_GenericIf_::clone() const { return made<KeyType_GenericIf_>(value_, readOnly()); }

}  // namespace Ntp
