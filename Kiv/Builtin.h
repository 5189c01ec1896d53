// Kiv::Builtin<T>: the descriptors of the framework's builtin value types,
// and the plain descriptor and generic interface that serve them and the
// sibling library's values.
//
// Builtin<T>::_fwkType() exists for bool ("bool"), std::uint8_t ("U8"),
// std::uint16_t ("U16"), std::uint32_t ("U32") and Kiv::String8
// ("Kiv::String", also filed as "Kiv::Name": a name is a string). Each is made
// on first use, never destroyed, and filed in the registry under its full
// name. Kiv::TypeOf<T> gives the same descriptors for those C++ types.
//
// PlainType<T> is the descriptor of a value type without attributes: it
// makes a PlainGenericIf<T> over a copy of a value (a null address gives
// T{}) or over a value parsed from its text form (Kiv::strepToValue<T>; parse
// errors propagate). PlainGenericIf<T> holds a copy of one T: valuePtr gives
// its address for T's descriptor only (else the type exception with the
// type's short name), strRep its text form, attributeOp on attribute 0 the
// comparisons 256 to 262 with the other operand's value as a T (read-only
// interfaces refuse modifying ops first); every other op and attribute is
// the framework's default (Kiv/GenericIf.h).
#pragma once

#include <cstdint>

#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"

namespace Kiv {

template <class T>
struct Builtin;

#define KIV_BUILTIN(T)                       \
  template <>                                \
  struct KIV_EXPORT Builtin<T> {             \
    static KivType const* _fwkType();        \
  };                                         \
  template <>                                \
  struct TypeOf<T> {                         \
    static KivType const* type() { return Builtin<T>::_fwkType(); } \
  };
KIV_BUILTIN(bool)
KIV_BUILTIN(std::uint8_t)
KIV_BUILTIN(std::uint16_t)
KIV_BUILTIN(std::uint32_t)
KIV_BUILTIN(String8)
#undef KIV_BUILTIN

// The interface of a copy of one value through T's descriptor type().
template <class T>
class PlainGenericIf final : public GenericIf {
 public:
  PlainGenericIf(KivType const* type, T const& value, bool readOnly) : GenericIf(readOnly), type_(type), value_(value) {}

  KivType const* valueType() const override { return type_; }
  void const* valuePtr(KivType const* type) const override {
    if (type != type_) throwTypeException(type_->name());
    return &value_;
  }
  Ptr<GenericIf> attributeOp(AttributeOp op, Ptr<GenericIf const> const& arg, Ptr<GenericIf> const& value) override {
    if (op.isModifying() && readOnly()) throwConstException(kConstText);
    if (op.attrId == 0 && compareOps::offers(compareOps::kAll, op.opId)) {
      bool result;
      if (op.opId == AttributeOp::kIsDefault) {
        result = compareValues(op.opId, value_, value_);
      } else {
        if (!arg) throwTypeException("kivOpArg");
        result = compareValues(op.opId, value_, *static_cast<T const*>(arg->valuePtr(type_)));
      }
      bool r = result;
      return TypeOf<bool>::type()->genericIf(static_cast<void const*>(&r), readOnly());
    }
    return GenericIf::attributeOp(op, arg, value);
  }
  String8 strRep() const override { return valueToStrep(value_); }
  Ptr<GenericIf> clone() const override { return activated(makePtr<PlainGenericIf>(type_, value_, readOnly())); }

  T const& value() const noexcept { return value_; }
  void valueIs(T const& v) { value_ = v; }

 private:
  KivType const* type_;
  T value_;
};

template <class T>
class PlainType final : public KivType {
 public:
  PlainType(String8 name, String8 scope)
      : KivType(std::move(name), std::move(scope), nullptr,
                KivTypeFlags{KivTypeFlags::kIsValue, KivTypeFlags::kGenericIfSupport}) {
    sizeIs(sizeof(T));
  }
  using KivType::genericIf;
  Ptr<GenericIf> genericIf(void const* value, bool readOnly) const override {
    return make(value ? *static_cast<T const*>(value) : T{}, readOnly);
  }
  Ptr<GenericIf> genericIfFromStrep(String8 const& text, bool readOnly) const override {
    return make(strepToValue<T>(text), readOnly);
  }

  // Makes the descriptor, marks it non-destructing and files it under its
  // full name.
  static KivType* made(String8 name, String8 scope) {
    auto* t = new PlainType(std::move(name), std::move(scope));
    t->isNondestructingIs(true);
    typeNodeIs(t, t->fullName());
    return t;
  }

 private:
  Ptr<GenericIf> make(T const& v, bool readOnly) const {
    auto g = makePtr<PlainGenericIf<T>>(this, v, readOnly);
    g->hasNotificationActiveIs(true);
    return g;
  }
};

}  // namespace Kiv
