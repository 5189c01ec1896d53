// The generic interfaces of the model's value types: Ntp::Server::GenericIf_,
// VrfAndHost::GenericIf_, VrfAndIntf::GenericIf_, SymmetricKey::GenericIf_,
// Version::GenericIf_ and Ntp::KeyType_GenericIf_.
//
// Each holds a private copy of one value and a read-only flag; changing the
// copy never changes an entity or another value. They are counted objects,
// made by the descriptors (model/registry/ValueTypes.h), by clone() and by
// reading an attribute, always with notification on.
//
// Attributes (ids and names as registered; read = op 0, write = op 128):
//   Server        2 vrfAndHost, 3 vrf, 4 ipOrHost (read); 5 prefer,
//                 6 version, 7 sourceIntf, 8 burst, 9 iburst, 10 minpoll,
//                 11 maxpoll, 12 keyId (read and write; a poll interval above
//                 17 raises "Server::minpoll > 17 not allowed" or
//                 "Server::maxpoll > 17 not allowed", and a write of the
//                 value held succeeds without a check)
//   VrfAndHost    2 vrf, 3 ipOrHost (read); 4 hash (function)
//   VrfAndIntf    2 vrf, 3 intf (read); 4 hash (function)
//   SymmetricKey  2 keyId, 3 keyType, 4 secret (read)
//   Version       2 value, 3 min (always 0), 4 max (always 4) (read)
// Attribute 0, the whole value, offers: Server and SymmetricKey equal, not
// equal and is-default (256, 257, 262); VrfAndHost and VrfAndIntf all seven
// comparisons 256 to 262; Version only is-default (true for version 0). The
// other operand comes in arg; the result is a bool interface with this
// interface's read-only flag. Reads return new interfaces over copies, with
// this interface's read-only flag.
//
// attributeOp checks, in this order: a modifying op on a read-only interface
// raises the const exception "attempting to modify a const instance"; ids
// that the type does not have, and ops on id 0 that it does not offer, go to
// the framework's default (Kiv/GenericIf.h); a comparison without an operand
// raises the type exception "kivOpArg"; the function "hash" takes only op 0
// and an empty Kiv::GenericIf::List_ in arg (no list: the type exception
// "Kiv::GenericIf::List_"; members: the unknown argument "hash"); any other
// attribute raises the bad-index exception with its name when arg is given;
// a write without a value raises the type exception with the attribute's
// name, and one of the wrong type the value's own type exception; any other
// op raises op-not-supported with the attribute's name, the op and false.
//
// KeyType_GenericIf_: its one attribute is 1 "value" (attributeId("value")
// is 1 and attributeString(1) is "value"; the registry's attributes of the
// type are its literals, md5 0 and sha1 1, whose names attributeString gives
// for any other id). attributeOp checks, in order: a modifying op on a
// read-only interface raises the const exception; an attribute other than 1
// the unknown attribute "KeyType"; a modifying op (a write) op-not-supported
// ("value", the op, false), since nothing would be stored. Any other op on
// attribute 1 returns, whatever the arguments, a new writable interface
// holding the same enumerator.
#pragma once

#include <cstdint>
#include <span>

#include "Kiv/Builtin.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"
#include "model/registry/ValueTypes.h"

namespace Ntp {

namespace registry {

// One attribute of value type V: its id and name, how it is read (op 0) and,
// if it is writable, written (op 128); a function attribute is called by op
// 0 with an empty argument list.
template <class V>
struct ValueField {
  Kiv::AttributeId id;
  char const* name;
  Kiv::Ptr<Kiv::GenericIf> (*read)(V const& value, bool readOnly);
  void (*write)(V& value, Kiv::GenericIf const& newValue);
  bool isFunction;
  // The typed read (Kiv::GenericIf::attributeValue): stores the attribute
  // in out when type is its type's descriptor; false otherwise. Null for
  // the attributes that the typed read takes through op 0.
  bool (*get)(V const& value, Kiv::KivType const* type, void* out) = nullptr;
};

// The interface of value type V, written once for the five composite value
// types. Self (the nested GenericIf_ class) supplies fields(), the
// comparisons offered on attribute 0 (kCompareOps) and the short type name
// (kTypeName).
template <class V, class Self>
class ValueGenericIf : public Kiv::GenericIf {
 public:
  ValueGenericIf(V const& value, bool readOnly) : GenericIf(readOnly), value_(value) {}

  V const& value() const noexcept { return value_; }
  // Replaces the held value; the read-only flag is not consulted.
  void valueIs(V const& v) { value_ = v; }

  Kiv::KivType const* valueType() const override { return V::_fwkType(); }
  void const* valuePtr(Kiv::KivType const* type) const override {
    if (type != V::_fwkType()) throwTypeException(Self::kTypeName);
    return &value_;
  }
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override { return idOf(*this, name); }
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                  Kiv::Ptr<GenericIf> const& value) override {
    return valueOp(*this, value_, &value_, op, arg, value);
  }
  Kiv::String8 strRep() const override { return valueToStrep(value_); }
  Kiv::Ptr<GenericIf> clone() const override { return activated(Kiv::makePtr<Self>(value_, readOnly())); }

  // The operations on a value v, for this class and for the interface that
  // a walk reuses over members in place (model/registry/MemberView.h):
  // self is the interface, writable the value that a write changes (null
  // for one that never writes, which must then be read-only).
  static Kiv::AttributeId idOf(GenericIf const& self, Kiv::String8 const& name) {
    if (Kiv::Ptr<Kiv::KivAttr const> a = V::_fwkType()->typeAttr()->attr(name)) return a->id();
    return self.GenericIf::attributeId(name);
  }
  static Kiv::Ptr<GenericIf> valueOp(GenericIf& self, V const& v, V* writable, AttributeOp op,
                                     Kiv::Ptr<GenericIf const> const& arg, Kiv::Ptr<GenericIf> const& value) {
    if (op.isModifying() && self.readOnly()) throwConstException(kConstText);
    if (op.attrId == 0) {
      if (!Kiv::compareOps::offers(Self::kCompareOps, op.opId)) return self.GenericIf::attributeOp(op, arg, value);
      bool result;
      if (op.opId == AttributeOp::kIsDefault) {
        result = Kiv::compareValues(op.opId, v, v);
      } else {
        if (!arg) throwTypeException("kivOpArg");
        result = Kiv::compareValues(op.opId, v, arg->valueAs<V>());
      }
      return Kiv::TypeOf<bool>::type()->genericIf(static_cast<void const*>(&result), self.readOnly());
    }
    ValueField<V> const* f = field(op.attrId);
    if (!f) return self.GenericIf::attributeOp(op, arg, value);
    if (f->isFunction) {
      if (op.opId != AttributeOp::kRead) throwOpNotSupportedException(f->name, op.opId, false);
      auto const* list = dynamic_cast<List_ const*>(arg.get());
      if (!list) throwTypeException("Kiv::GenericIf::List_");
      if (!list->list().empty()) throwUnknownArgException(f->name);
      return f->read(v, self.readOnly());
    }
    if (arg) throwBadIndexAttrException(f->name);
    if (op.opId == AttributeOp::kRead) return f->read(v, self.readOnly());
    if (op.opId == AttributeOp::kWrite && f->write && writable) {
      if (!value) throwTypeException(f->name);
      f->write(*writable, *value);
      return nullptr;
    }
    throwOpNotSupportedException(f->name, op.opId, false);
  }
  // The typed read of attribute id of v; false for an attribute that it
  // takes through op 0 (function attributes, and those without a getter).
  static bool valueRead(V const& v, Kiv::AttributeId id, Kiv::KivType const* type, void* out) {
    ValueField<V> const* f = field(id);
    if (!f || !f->get) return false;
    if (!f->get(v, type, out)) throwTypeException(f->name);
    return true;
  }

 protected:
  bool attributeValueRead(Kiv::AttributeId id, Kiv::KivType const* type, void* out) const override {
    return valueRead(value_, id, type, out);
  }

 private:
  // Fields are numbered from 2 without gaps.
  static ValueField<V> const* field(Kiv::AttributeId id) noexcept {
    std::span<ValueField<V> const> fields = Self::fields();
    if (id < 2 || static_cast<std::size_t>(id - 2) >= fields.size()) return nullptr;
    return &fields[static_cast<std::size_t>(id - 2)];
  }

  V value_;
};

}  // namespace registry

#define NTP_VALUE_GENERICIF(Value, ops)                                                 \
  class NTP_EXPORT Value::GenericIf_ final : public registry::ValueGenericIf<Value, Value::GenericIf_> { \
   public:                                                                              \
    using ValueGenericIf::ValueGenericIf;                                               \
    ~GenericIf_() override;                                                             \
    static constexpr unsigned kCompareOps = ops;                                        \
    static constexpr char const* kTypeName = #Value;                                    \
    static std::span<registry::ValueField<Value> const> fields() noexcept;              \
  };
NTP_VALUE_GENERICIF(Server, Kiv::compareOps::kEquality | Kiv::compareOps::kIsDefault)
NTP_VALUE_GENERICIF(VrfAndHost, Kiv::compareOps::kAll)
NTP_VALUE_GENERICIF(VrfAndIntf, Kiv::compareOps::kAll)
NTP_VALUE_GENERICIF(SymmetricKey, Kiv::compareOps::kEquality | Kiv::compareOps::kIsDefault)
NTP_VALUE_GENERICIF(Version, Kiv::compareOps::kIsDefault)
#undef NTP_VALUE_GENERICIF

class NTP_EXPORT KeyType_GenericIf_ final : public Kiv::GenericIf {
 public:
  KeyType_GenericIf_(KeyType value, bool readOnly) : GenericIf(readOnly), value_(value) {}
  ~KeyType_GenericIf_() override;

  static constexpr Kiv::AttributeId kValue = 1;

  KeyType value() const noexcept { return value_; }
  void valueIs(KeyType v) noexcept { value_ = v; }

  Kiv::KivType const* valueType() const override;
  void const* valuePtr(Kiv::KivType const* type) const override;
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                  Kiv::Ptr<GenericIf> const& value) override;
  Kiv::String8 strRep() const override;
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  Kiv::Ptr<GenericIf> clone() const override;

 private:
  KeyType value_;
};

}  // namespace Ntp
