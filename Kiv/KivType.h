// Kiv::KivType: the descriptor of a type known to the framework, and the
// process-wide registry of descriptors by full name.
//
// Every type has one descriptor, made on first use and kept for the life of
// the process (it is marked non-destructing). A descriptor knows:
//   - its short name, its scope (the namespace) and its base type;
//   - its type flags (KivTypeFlags: value, enumeration, entity, generic
//     interface support), its byte size and its constructor arguments (names
//     and type names, in order);
//   - its attributes, twice: in the order they were registered (the attribute
//     queue) and by name, in the table of its type attribute (typeAttr(),
//     Kiv/KivAttr.h);
//   - the types derived from it (derivedTypeQEnq).
// The registration of a library fills these through Kiv::IntrospectionReactor
// (Kiv/IntrospectionReactor.h); they are written on the loading thread before
// other threads use the types and only read afterwards.
//
// The registry: typeNodeIs(descriptor, fullName) files a descriptor under a
// full name and typeNode(fullName) finds it, from any thread (the registry is
// guarded by a lock); typeNodeNames() lists every name filed. The framework's own types are filed on first use of the
// registry: "bool", "U8", "U16", "U32", "Kiv::String" and "Kiv::Name" (one
// descriptor, a name is a string), "Kiv::Entity", "Kiv::PtrInterface" and
// "Kiv::GenericIf::List". Filing a descriptor that has no scope under
// "SCOPE::NAME" gives it that scope, so a type made before its namespace is
// known gets its full name when it is filed. typeNodeDel withdraws a
// descriptor (a library does so when it is unloaded).
//
// The type-specific virtuals (making entities, making generic interfaces) are
// in slot order below. The base raises Kiv::InternalException
// "TYPE: OPERATION not supported" for every one a type does not override.
// Overloads: genericIf(void const*) takes the address of a value,
// genericIf(GenericIf const*) an argument list, and the non-virtual
// genericIf(PtrInterface*) an object (an entity); a null pointer must be cast
// to the overload meant.
#pragma once

#include <cstdint>
#include <vector>

#include "Kiv/BitSet.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KivAttr;
class GenericIf;
class Entity;
class Dir;
namespace NboAttrLog {
class In;
}

// Two 32-bit words of type flags. The framework gives meaning to four bits.
struct KivTypeFlags {
  static constexpr std::uint32_t kIsValue = 0x00000001u;         // first word
  static constexpr std::uint32_t kIsEnumType = 0x00000010u;      // first word
  static constexpr std::uint32_t kIsEntity = 0x08000000u;        // second word
  static constexpr std::uint32_t kGenericIfSupport = 0x20000000u;  // second word
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(KivTypeFlags, KivTypeFlags) = default;
};

class KIV_EXPORT KivType : public VFPtrInterface {
 public:
  class AttributeQIteratorConst;

  KivType(String8 name, String8 scope, KivType const* base, KivTypeFlags flags = {});
  ~KivType() override;

  String8 const& name() const noexcept { return name_; }
  String8 const& scope() const noexcept { return scope_; }
  // "scope::name", or the name alone without a scope.
  String8 const& fullName() const noexcept { return fullName_; }
  KivType const* base() const noexcept { return base_; }
  // Sets the scope (and so the full name); for the registry, while a type is
  // registered.
  void scopeIs(String8 const& scope);

  // Type flags. Each setter changes its bit and, only when the bit actually
  // changes, calls typeFlagsDoEmbeddedWriteConstraints() once.
  KivTypeFlags typeFlags() const noexcept { return flags_; }
  bool isValue() const noexcept { return flags_.first & KivTypeFlags::kIsValue; }
  bool isEnumType() const noexcept { return flags_.first & KivTypeFlags::kIsEnumType; }
  bool isEntity() const noexcept { return flags_.second & KivTypeFlags::kIsEntity; }
  bool hasGenericIfSupport() const noexcept { return flags_.second & KivTypeFlags::kGenericIfSupport; }
  void isValueIs(bool b);
  void isEnumTypeIs(bool b);
  void isEntityIs(bool b);
  void hasGenericIfSupportIs(bool b);

  unsigned size() const noexcept { return size_; }
  void sizeIs(unsigned bytes) noexcept { size_ = bytes; }

  // Constructor arguments, in order; names and type names are enqueued
  // separately and pair up by position.
  std::vector<String8> const& constructorArgNames() const noexcept { return argNames_; }
  std::vector<String8> const& constructorArgTypes() const noexcept { return argTypes_; }
  void constructorArgNameQEnq(String8 const& name) { argNames_.push_back(name); }
  void constructorArgTypeQEnq(String8 const& typeName) { argTypes_.push_back(typeName); }

  // The attribute queue, in registration order.
  void attributeQEnq(Ptr<KivAttr const> const& attr);
  std::size_t attributes() const noexcept { return attributes_.size(); }
  AttributeQIteratorConst attributeQIteratorConst() const noexcept;
  // The attribute of this type with the id, from the queue; null if none.
  KivAttr const* attributeById(AttributeId id) const noexcept;
  // The type attribute: describes this type and holds its attributes by name
  // (attr, attrIs, attrDel). Never null.
  KivAttr* typeAttr() const noexcept { return typeAttr_.get(); }
  // The attribute that holds an enumeration's or a wrapper's value.
  Ptr<KivAttr const> const& valAttr() const noexcept { return valAttr_; }
  void valAttrIs(Ptr<KivAttr const> const& attr);
  // Empties the queue, the table, the constructor arguments and the value
  // attribute: a registration that failed half way is taken back with this
  // (and with the size and the flag setters, for what it set there).
  void attributesDelAll();

  // Types derived from this one. Registry bookkeeping, so a const
  // descriptor (every base is reached as one) takes it.
  void derivedTypeQEnq(Ptr<KivType const> const& derived) const;
  void derivedTypeDel(KivType const* derived) const noexcept;
  std::vector<Ptr<KivType const>> const& derivedTypes() const noexcept { return derived_; }

  // The registry.
  static void typeNodeIs(KivType* descriptor, String8 const& fullName);
  static KivType const* typeNode(String8 const& fullName);
  // Every full name filed, in byte order (a descriptor filed under two
  // names appears twice); what a tool lists as the registered types.
  static std::vector<String8> typeNodeNames();
  // Withdraws every name under which descriptor is filed.
  static void typeNodeDel(KivType const* descriptor) noexcept;

  // Virtual operations, in slot order after those of PtrInterface.
  // Called once by each type-flag setter that changes a bit; does nothing.
  virtual void typeFlagsDoEmbeddedWriteConstraints();
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in, Kiv_BitSet bits, unsigned int flags,
                                PtrInterface* context) const;
  // A generic interface over a copy of the value at the address; null
  // means the type's default value.
  virtual Ptr<GenericIf> genericIf(void const* value, bool readOnly) const;
  // A writable generic interface over a new value or entity built from the
  // argument list (a Kiv::GenericIf::List_).
  virtual Ptr<GenericIf> genericIf(GenericIf const* arguments, bool readOnly) const;
  // A generic interface over the value that the text form gives, or, for
  // an entity type, over the live entity that a reference text names.
  virtual Ptr<GenericIf> genericIfFromStrep(String8 const& text, bool readOnly) const;
  // A generic interface over the object, which should be of this type.
  //
  // Lifetime. An interface over an entity (from genericIf_ or
  // genericIfFromStrep) does not keep the entity alive: the caller keeps
  // its own reference for as long as it uses the interface. Only the
  // interface that genericIf(arguments) makes holds its entity, which
  // nothing else refers to; an attribute iterator holds the entity it walks
  // while it lives. Once the entity is gone, the interface's entity() is
  // empty, its strRep() is "None", every attribute operation, valuePtr and
  // clone raise the type exception with the type's short name ("wrong type
  // or no value: Config"), its generic observers hear nothing more, and
  // nothing it deferred is replayed.
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool readOnly) const;

  // The generic interface over an object through its own descriptor (its
  // fwkType(), or this one when it has none).
  Ptr<GenericIf> genericIf(PtrInterface* object, bool readOnly) const;

 protected:
  [[noreturn]] void throwNotSupported(char const* operation) const;

 private:
  void flagIs(std::uint32_t KivTypeFlags::*word, std::uint32_t mask, bool b);

  String8 name_;
  String8 scope_;
  String8 fullName_;
  KivType const* base_;
  KivTypeFlags flags_;
  unsigned size_ = 0;
  std::vector<String8> argNames_;
  std::vector<String8> argTypes_;
  std::vector<Ptr<KivAttr const>> attributes_;
  Ptr<KivAttr> typeAttr_;
  Ptr<KivAttr const> valAttr_;
  mutable std::vector<Ptr<KivType const>> derived_;
};

// Walks a type's attribute queue in order.
class KivType::AttributeQIteratorConst {
 public:
  explicit AttributeQIteratorConst(std::vector<Ptr<KivAttr const>> const& q) noexcept : q_(&q) {}
  KivAttr const* ptr() const noexcept { return done() ? nullptr : (*q_)[i_].get(); }
  KivAttr const* operator->() const noexcept { return ptr(); }
  bool done() const noexcept { return i_ >= q_->size(); }
  AttributeQIteratorConst& operator++() noexcept {
    ++i_;
    return *this;
  }

 private:
  std::vector<Ptr<KivAttr const>> const* q_;
  std::size_t i_ = 0;
};

inline KivType::AttributeQIteratorConst KivType::attributeQIteratorConst() const noexcept {
  return AttributeQIteratorConst(attributes_);
}

// The one descriptor of class T: made on first use, marked non-destructing
// and kept for the life of the process.
template <class T>
T* staticType() {
  static T* const type = [] {
    auto* t = new T;
    t->isNondestructingIs(true);
    return t;
  }();
  return type;
}

// The descriptor of the C++ type T: T::_fwkType() unless specialised (the
// framework's builtins are, in Kiv/Builtin.h).
template <class T>
struct TypeOf {
  static KivType const* type() { return T::_fwkType(); }
};

}  // namespace Kiv
