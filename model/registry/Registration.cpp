// The registration of the model's types: the descriptor accessors, the
// one-shot registration routine, the load initializer with the attribute
// handles, and the .kiv.type section.
//
// The load initializer is the dynamic initialization of this file, the one
// static constructor of the library: C++ runs the initializers below in the
// order they are written, so each step is one initialized object, and each
// handle is filled by its own initializer, whose release at exit the runtime
// registers right after it (handles are released at unload in the reverse
// order). No other file of the library has dynamic initialization.
//
// The steps:
//   1. obtain the descriptors of Version, VrfAndHost, VrfAndIntf, Server,
//      KeyType, SymmetricKey and Config (the first runs the registration)
//      and file each under its full name;
//   2. fill the eleven Config handles, each by name in Config's table;
//   3. file Status, fill the four Status handles;
//   4. run the registration routine once more (it does nothing if it ran).
// A failure anywhere in a step is caught here: an exception must not leave a
// loader constructor, which would end the process inside dlopen. The library
// is then left unregistered exactly as when the registry is not ready: the
// descriptors exist and are filed, what the registration gave them
// (attributes, arguments, sizes, type flags) is taken back, the handles are
// empty, the reactor's scopes that the routine opened are closed again, and
// no later attempt is made.
//
// The registration routine (ntpIntrospectionInit) runs at the first call made
// while the global reactor is ready, at most once per process; while it is
// not ready it returns and is tried again by the next call. Its failures
// propagate to its caller; the flag stays set.
//
// Threads: everything here runs on the loading thread, before other threads
// use the library; the statics are plain.
#include <span>

#include "Kiv/Builtin.h"
#include "Kiv/Entity.h"
#include "Kiv/IntrospectionReactor.h"
#include "Kiv/KivAttr.h"
#include "model/entities/Config.h"
#include "model/entities/Status.h"
#include "model/registry/ConfigType.h"
#include "model/registry/StatusType.h"
#include "model/registry/ValueTypes.h"

namespace Ntp {

namespace {

using Kiv::KivAttr;
using Kiv::KivAttrIntrospectionFlags;
using Kiv::KivType;
using Kiv::Ptr;
using Flags = KivAttr::AttrFlags;

// The .kiv.type section: the eight full type names, each ended by NUL, with
// nothing between them (docs/kiv-type-section.md). Nothing reads it here; it
// lets a tool list the library's types without loading it. The sanitizer
// must not pad it, or the section would grow.
#if defined(__clang__)
#define NTP_NO_SANITIZE_ADDRESS __attribute__((no_sanitize("address")))
#else
// GCC does not instrument objects placed in a named section.
#define NTP_NO_SANITIZE_ADDRESS
#endif
[[gnu::used, gnu::section(".kiv.type"), gnu::aligned(1)]] NTP_NO_SANITIZE_ADDRESS char kivTypeSection[112] =
    "Ntp::Version\0Ntp::VrfAndHost\0Ntp::VrfAndIntf\0Ntp::Server\0Ntp::KeyType\0Ntp::SymmetricKey\0"
    "Ntp::Config\0Ntp::Status";

// The descriptors, set once each.
Version::_Type* versionType = nullptr;
VrfAndHost::_Type* vrfAndHostType = nullptr;
VrfAndIntf::_Type* vrfAndIntfType = nullptr;
Server::_Type* serverType = nullptr;
KeyType__Type* keyTypeType = nullptr;
SymmetricKey::_Type* symmetricKeyType = nullptr;
Config::_Type* configType = nullptr;
Status::_Type* statusType = nullptr;

// Whether the registration routine has started.
bool introspectionStarted = false;

void ntpIntrospectionInit();

// The accessor of a descriptor: made on first use, after the registration
// routine has had its chance to make it. new frees the storage if the
// constructor fails, and the slot then stays unset for a later try.
template <class D>
D* descriptor(D*& slot, KivType const* base) {
  if (slot) return slot;
  ntpIntrospectionInit();
  if (slot) return slot;
  D* d = new D;
  slot = d;
  d->isNondestructingIs(true);
  if (base) base->derivedTypeQEnq(Ptr<KivType const>(d));
  return d;
}

// The attribute flag patterns, as low and high words.
constexpr Flags F1{0x00220109, 0x40000400};   // value fields that are constructor arguments
constexpr Flags F2{0x00220001, 0x40000410};   // Version's min and max
constexpr Flags F3{0x00220005, 0x00000400};   // hash of the two pair values
constexpr Flags F4{0x00220001, 0x40000400};   // Server's vrf and ipOrHost
constexpr Flags F5{0x00220107, 0x00000400};   // Server's settable fields
constexpr Flags F6{0x00020001, 0x40200400};   // KeyType's literals
constexpr Flags F7{0x00002043, 0x01000000};   // isNondestructing of the entities
constexpr Flags F8{0x00022001, 0x00000400};   // kivHasAttrLogInterface of the entities
constexpr Flags F9{0x00220143, 0x01000400};   // scalar attributes of the entities
constexpr Flags F10{0x01a20143, 0x01000400};  // collection attributes of Config

using TypeFn = KivType const* (*)();
template <class T>
KivType const* typeOf() {
  return Kiv::TypeOf<T>::type();
}

struct AttrRow {
  Kiv::AttributeId id;
  char const* name;
  TypeFn type;
  Flags flags;
  unsigned introspection;
  TypeFn indexType = nullptr;
  // Collections defined through the attribute table: the key name and type.
  char const* keyName = nullptr;
  TypeFn keyType = nullptr;
};

struct ArgRow {
  char const* name;
  char const* typeName;
};

enum class Kind { value, enumeration, entity };

struct TypeRow {
  KivType* (*descriptor)();
  Kind kind;
  unsigned size;
  std::span<ArgRow const> args;
  std::span<AttrRow const> attrs;
  bool valAttr;
};

constexpr ArgRow kVersionArgs[] = {{"value", "U8"}};
constexpr ArgRow kVrfAndHostArgs[] = {{"vrf", "Ip::VrfName"}, {"ipOrHost", "Kiv::String"}};
constexpr ArgRow kVrfAndIntfArgs[] = {{"vrf", "Ip::VrfName"}, {"intf", "Lumbo::IntfId"}};
constexpr ArgRow kServerArgs[] = {{"vrfAndHost", "Ntp::VrfAndHost"}};
constexpr ArgRow kSymmetricKeyArgs[] = {{"keyId", "U16"}, {"keyType", "Ntp::KeyType"}, {"secret", "Kiv::String"}};
constexpr ArgRow kEntityArgs[] = {{"name", "Kiv::Name"}};

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using Str = Kiv::String8;

AttrRow const kVersionAttrs[] = {
    {2, "value", typeOf<U8>, F1, 2},
    {3, "min", typeOf<U8>, F2, 0},
    {4, "max", typeOf<U8>, F2, 0},
};
AttrRow const kVrfAndHostAttrs[] = {
    {2, "vrf", typeOf<Ip::VrfName>, F1, 2},
    {3, "ipOrHost", typeOf<Str>, F1, 2},
    {4, "hash", typeOf<U32>, F3, 8},
};
AttrRow const kVrfAndIntfAttrs[] = {
    {2, "vrf", typeOf<Ip::VrfName>, F1, 2},
    {3, "intf", typeOf<Lumbo::IntfId>, F1, 2},
    {4, "hash", typeOf<U32>, F3, 8},
};
AttrRow const kServerAttrs[] = {
    {2, "vrfAndHost", typeOf<VrfAndHost>, F1, 2}, {3, "vrf", typeOf<Ip::VrfName>, F4, 0},
    {4, "ipOrHost", typeOf<Str>, F4, 0},          {5, "prefer", typeOf<bool>, F5, 2},
    {6, "version", typeOf<Version>, F5, 2},       {7, "sourceIntf", typeOf<Str>, F5, 2},
    {8, "burst", typeOf<bool>, F5, 2},            {9, "iburst", typeOf<bool>, F5, 2},
    {10, "minpoll", typeOf<U8>, F5, 2},           {11, "maxpoll", typeOf<U8>, F5, 2},
    {12, "keyId", typeOf<U16>, F5, 2},
};
AttrRow const kKeyTypeAttrs[] = {
    {md5, "md5", typeOf<KeyType>, F6, 0},
    {sha1, "sha1", typeOf<KeyType>, F6, 0},
};
AttrRow const kSymmetricKeyAttrs[] = {
    {2, "keyId", typeOf<U16>, F1, 2},
    {3, "keyType", typeOf<KeyType>, F1, 2},
    {4, "secret", typeOf<Str>, F1, 2},
};
AttrRow const kConfigAttrs[] = {
    {Kiv::Entity::kIsNondestructingId, "isNondestructing", typeOf<bool>, F7, 0},
    {Kiv::Entity::kHasAttrLogInterfaceId, "kivHasAttrLogInterface", typeOf<bool>, F8, 8},
    {Config::kServer, "server", typeOf<Server>, F10, 34, nullptr, "vrfAndHost", typeOf<VrfAndHost>},
    {Config::kSymmetricKey, "symmetricKey", typeOf<SymmetricKey>, F10, 34, nullptr, "keyId", typeOf<U16>},
    {Config::kTrustedKeys, "trustedKeys", typeOf<Str>, F9, 2},
    {Config::kDoAuthentication, "doAuthentication", typeOf<bool>, F9, 2},
    {Config::kDefaultSourceIntf, "defaultSourceIntf", typeOf<VrfAndIntf>, F9, 2},
    {Config::kServerModeEnabledDefault, "serverModeEnabledDefault", typeOf<bool>, F9, 2},
    {Config::kServerModeDisabledIntf, "serverModeDisabledIntf", typeOf<bool>, F10, 2, typeOf<Str>},
    {Config::kServerModeEnabledIntf, "serverModeEnabledIntf", typeOf<bool>, F10, 2, typeOf<Str>},
};
AttrRow const kStatusAttrs[] = {
    {Kiv::Entity::kIsNondestructingId, "isNondestructing", typeOf<bool>, F7, 0},
    {Kiv::Entity::kHasAttrLogInterfaceId, "kivHasAttrLogInterface", typeOf<bool>, F8, 8},
    {Status::kRestartsOnIntfChangesEnabled, "restartsOnIntfChangesEnabled", typeOf<bool>, F9, 2},
};

template <class T>
KivType* mutableType() {
  return T::_fwkType();
}

TypeRow const kTypes[] = {
    {mutableType<Version>, Kind::value, sizeof(Version), kVersionArgs, kVersionAttrs, true},
    {mutableType<VrfAndHost>, Kind::value, sizeof(VrfAndHost), kVrfAndHostArgs, kVrfAndHostAttrs, false},
    {mutableType<VrfAndIntf>, Kind::value, sizeof(VrfAndIntf), kVrfAndIntfArgs, kVrfAndIntfAttrs, false},
    {mutableType<Server>, Kind::value, sizeof(Server), kServerArgs, kServerAttrs, false},
    {[]() -> KivType* { return _fwkType_KeyType(); }, Kind::enumeration, sizeof(KeyType), {}, kKeyTypeAttrs, true},
    {mutableType<SymmetricKey>, Kind::value, sizeof(SymmetricKey), kSymmetricKeyArgs, kSymmetricKeyAttrs, false},
    {mutableType<Config>, Kind::entity, sizeof(Config), kEntityArgs, kConfigAttrs, false},
    {mutableType<Status>, Kind::entity, sizeof(Status), kEntityArgs, kStatusAttrs, false},
};

// The process-wide reactor as the registration routine feeds it. It counts
// the scopes (the namespace, a type) that the routine has opened, so that a
// failure half way closes them again on its way out: the reactor is then
// left as the routine found it, and the next library's types are not filed
// inside this one's namespace. A handler that raises has opened nothing; a
// scope is counted closed before its exit handler is called. An attribute's
// context is closed right after it is opened, so no failure leaves one open.
class Feed {
 public:
  explicit Feed(Kiv::IntrospectionReactor& reactor) noexcept : reactor_(reactor) {}
  Feed(Feed const&) = delete;
  Feed& operator=(Feed const&) = delete;
  ~Feed() {
    try {
      while (scopes_ > 0) scopeExit();
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
  }

  void nameSpace(Kiv::String8 const& name) {
    reactor_.handleNameSpace(name);
    ++scopes_;
  }
  void type(KivType* type, KivType const* base) {
    reactor_.handleType(type, base);
    ++scopes_;
  }
  void scopeExit() {
    --scopes_;
    reactor_.handleScopeExit();
  }
  void attr(Ptr<KivAttr> const& attr) {
    reactor_.handleAttr(attr);
    reactor_.handleAttrContextExit();
  }
  void defNoninstantiatingAttr(KivType* owner, AttrRow const& row) {
    reactor_.defNoninstantiatingAttr(owner, row.name, row.type(), row.indexType ? row.indexType() : nullptr,
                                     row.flags, KivAttrIntrospectionFlags(row.introspection), row.id);
  }

 private:
  Kiv::IntrospectionReactor& reactor_;
  unsigned scopes_ = 0;
};

// A collection attribute of Config, defined through its attribute table.
void defineThroughTable(Feed& feed, KivType* owner, AttrRow const& row) {
  KivAttrIntrospectionFlags introspection =
      KivAttrIntrospectionFlags::hasInternalIndex_() | KivAttrIntrospectionFlags::isIndependentDomainAttr_();
  KivAttr* table = owner->typeAttr();
  table->attrDel(row.name);
  Ptr<KivAttr const> key = table->attr(row.keyName);
  Ptr<KivAttr> attr = table->attrIs(row.name, row.type(), key, nullptr, row.flags, row.id);
  attr->keyTypeIs(row.keyType());
  attr->keyNameIs(row.keyName);
  attr->introspectionFlagsIs(introspection);
  owner->attributeQEnq(attr);
  feed.attr(attr);
}

void registerType(Feed& feed, TypeRow const& row) {
  KivType* type = row.descriptor();
  KivType const* base = row.kind == Kind::entity ? Kiv::Entity::_fwkType() : nullptr;
  feed.type(type, base);
  type->sizeIs(row.size);
  if (row.kind == Kind::entity) {
    type->isEntityIs(true);
  } else {
    type->isValueIs(true);
    if (row.kind == Kind::enumeration) type->isEnumTypeIs(true);
  }
  type->hasGenericIfSupportIs(true);
  for (ArgRow const& arg : row.args) {
    type->constructorArgNameQEnq(arg.name);
    type->constructorArgTypeQEnq(arg.typeName);
  }
  if (base) {
    for (auto it = base->attributeQIteratorConst(); !it.done(); ++it) {
      Ptr<KivAttr> copy = it->copyForOwner(type);
      type->attributeQEnq(copy);
      feed.attr(copy);
    }
  }
  for (AttrRow const& attr : row.attrs) {
    if (attr.keyName)
      defineThroughTable(feed, type, attr);
    else
      feed.defNoninstantiatingAttr(type, attr);
  }
  if (row.valAttr) type->valAttrIs(type->typeAttr()->attr("value"));
  feed.scopeExit();
}

void ntpIntrospectionInit() {
  if (introspectionStarted) return;
  Ptr<Kiv::IntrospectionReactor> reactor = Kiv::IntrospectionReactor::global();
  if (!reactor || !reactor->ready()) return;
  introspectionStarted = true;
  Config::_fwkType();
  _fwkType_KeyType();
  Server::_fwkType();
  Status::_fwkType();
  SymmetricKey::_fwkType();
  Version::_fwkType();
  VrfAndHost::_fwkType();
  VrfAndIntf::_fwkType();
  Kiv::Entity::_fwkType();
  Feed feed(*reactor);
  feed.nameSpace("Ntp");
  for (TypeRow const& row : kTypes) registerType(feed, row);
  feed.scopeExit();
}

struct Filing {
  KivType* (*descriptor)();
  char const* fullName;
};
Filing const kFilings[] = {
    {kTypes[0].descriptor, "Ntp::Version"},      {kTypes[1].descriptor, "Ntp::VrfAndHost"},
    {kTypes[2].descriptor, "Ntp::VrfAndIntf"},   {kTypes[3].descriptor, "Ntp::Server"},
    {kTypes[4].descriptor, "Ntp::KeyType"},      {kTypes[5].descriptor, "Ntp::SymmetricKey"},
    {kTypes[6].descriptor, "Ntp::Config"},       {kTypes[7].descriptor, "Ntp::Status"},
};

// Whether the library is registered (steps 1 and 3 went through).
bool registered = false;

// The fifteen handles, in the order their initializers fill them, and how
// many of them have been filled so far.
Ptr<KivAttr const>* const kHandles[] = {
    &Config::isNondestructingAttr_,
    &Config::kivNboAttrLogSaForMsgChannelAttr_,
    &Config::kivHasAttrLogInterfaceAttr_,
    &Config::serverAttr_,
    &Config::symmetricKeyAttr_,
    &Config::trustedKeysAttr_,
    &Config::doAuthenticationAttr_,
    &Config::defaultSourceIntfAttr_,
    &Config::serverModeEnabledDefaultAttr_,
    &Config::serverModeDisabledIntfAttr_,
    &Config::serverModeEnabledIntfAttr_,
    &Status::isNondestructingAttr_,
    &Status::kivNboAttrLogSaForMsgChannelAttr_,
    &Status::kivHasAttrLogInterfaceAttr_,
    &Status::restartsOnIntfChangesEnabledAttr_,
};
std::size_t handlesFilled = 0;

// After a failure: no registration from now on, and the library exactly as
// when the registry is not ready at load: every descriptor made and filed,
// without attributes, arguments, size or type flags, and the handles filled
// so far emptied. (The routine has closed what it opened on the reactor.)
// Gives up quietly if even that fails.
void unregister() noexcept {
  registered = false;
  introspectionStarted = true;
  for (std::size_t i = 0; i < handlesFilled; ++i) *kHandles[i] = nullptr;
  try {
    for (Filing const& f : kFilings) {
      KivType* type = f.descriptor();
      // What registerType gives a type, taken back: the descriptors are made
      // with no flags and no size.
      type->attributesDelAll();
      type->sizeIs(0);
      type->isValueIs(false);
      type->isEnumTypeIs(false);
      type->isEntityIs(false);
      type->hasGenericIfSupportIs(false);
      KivType::typeNodeIs(type, f.fullName);
    }
  } catch (...) {
  }
}

// Step 1 (first is 0, last 7) or step 3 (Status alone).
bool file(std::size_t first, std::size_t last) noexcept {
  try {
    for (std::size_t i = first; i < last; ++i) KivType::typeNodeIs(kFilings[i].descriptor(), kFilings[i].fullName);
    return true;
  } catch (...) {
    unregister();
    return false;
  }
}

// A handle: the attribute of the name in the type's own table, or empty.
// Once registered, the descriptor exists and the look-up cannot fail.
Ptr<KivAttr const> handle(KivType* (*type)(), char const* name) noexcept {
  ++handlesFilled;
  return registered ? type()->typeAttr()->attr(name) : nullptr;
}

// At unload, the descriptors leave the registry and the framework entity
// type's derived types: their code goes away with the library. Defined
// before the handles, so that it is destroyed after them.
struct Withdrawal {
  ~Withdrawal() {
    KivType const* const made[] = {versionType, vrfAndHostType, vrfAndIntfType,   serverType,
                                   keyTypeType, symmetricKeyType, configType, statusType};
    for (KivType const* type : made) {
      if (!type) continue;
      KivType::typeNodeDel(type);
      Kiv::Entity::_fwkType()->derivedTypeDel(type);
    }
  }
};

}  // namespace

// The accessors.
Version::_Type* Version::_fwkType() { return descriptor(versionType, nullptr); }
VrfAndHost::_Type* VrfAndHost::_fwkType() { return descriptor(vrfAndHostType, nullptr); }
VrfAndIntf::_Type* VrfAndIntf::_fwkType() { return descriptor(vrfAndIntfType, nullptr); }
Server::_Type* Server::_fwkType() { return descriptor(serverType, nullptr); }
KeyType__Type* _fwkType_KeyType() { return descriptor(keyTypeType, nullptr); }
SymmetricKey::_Type* SymmetricKey::_fwkType() { return descriptor(symmetricKeyType, nullptr); }
Config::_Type* Config::_fwkType() { return descriptor(configType, Kiv::Entity::_fwkType()); }
Status::_Type* Status::_fwkType() { return descriptor(statusType, Kiv::Entity::_fwkType()); }

// The load initializer, in order.
namespace {
Withdrawal withdrawal;
[[maybe_unused]] bool const step1 = (registered = file(0, 7));
}  // namespace

Ptr<KivAttr const> Config::isNondestructingAttr_ = handle(mutableType<Config>, "isNondestructing");
Ptr<KivAttr const> Config::kivNboAttrLogSaForMsgChannelAttr_ =
    handle(mutableType<Config>, "kivNboAttrLogSaForMsgChannel");
Ptr<KivAttr const> Config::kivHasAttrLogInterfaceAttr_ = handle(mutableType<Config>, "kivHasAttrLogInterface");
Ptr<KivAttr const> Config::serverAttr_ = handle(mutableType<Config>, "server");
Ptr<KivAttr const> Config::symmetricKeyAttr_ = handle(mutableType<Config>, "symmetricKey");
Ptr<KivAttr const> Config::trustedKeysAttr_ = handle(mutableType<Config>, "trustedKeys");
Ptr<KivAttr const> Config::doAuthenticationAttr_ = handle(mutableType<Config>, "doAuthentication");
Ptr<KivAttr const> Config::defaultSourceIntfAttr_ = handle(mutableType<Config>, "defaultSourceIntf");
Ptr<KivAttr const> Config::serverModeEnabledDefaultAttr_ = handle(mutableType<Config>, "serverModeEnabledDefault");
Ptr<KivAttr const> Config::serverModeDisabledIntfAttr_ = handle(mutableType<Config>, "serverModeDisabledIntf");
Ptr<KivAttr const> Config::serverModeEnabledIntfAttr_ = handle(mutableType<Config>, "serverModeEnabledIntf");

namespace {
[[maybe_unused]] bool const step3 = registered && (registered = file(7, 8));
}  // namespace

Ptr<KivAttr const> Status::isNondestructingAttr_ = handle(mutableType<Status>, "isNondestructing");
Ptr<KivAttr const> Status::kivNboAttrLogSaForMsgChannelAttr_ =
    handle(mutableType<Status>, "kivNboAttrLogSaForMsgChannel");
Ptr<KivAttr const> Status::kivHasAttrLogInterfaceAttr_ = handle(mutableType<Status>, "kivHasAttrLogInterface");
Ptr<KivAttr const> Status::restartsOnIntfChangesEnabledAttr_ =
    handle(mutableType<Status>, "restartsOnIntfChangesEnabled");

namespace {
bool finish() noexcept {
  try {
    ntpIntrospectionInit();
    return true;
  } catch (...) {
    unregister();
    return false;
  }
}
[[maybe_unused]] bool const step4 = finish();
}  // namespace

}  // namespace Ntp
