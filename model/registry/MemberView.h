// Ntp::registry::MemberView<T>: the read-only interface that a visiting walk
// (Kiv::GenericIf::attributeMembersVisit) makes once and shows over each
// member in turn, so that a walk makes no interface per member.
//
// For a composite value type (one with a nested GenericIf_: Server,
// SymmetricKey, VrfAndHost) the interface is a ValueView, which stands over
// the member's value in place: it holds the value's address, not a copy, and
// serves every read-only operation of the value's own interface through the
// same code (ValueGenericIf's valueOp, valueRead). For a builtin type (bool,
// U16, Kiv::String8) a copy costs less than anything that would avoid it, so
// the interface is the builtin's own, with its value replaced per member.
//
// Ownership and lifetime: the MemberView owns a count on its interface for
// the walk. The walk points it at a member only while that member is held
// (by the walk's iterator) and clears it when the walk ends, however it
// ends: a ValueView kept past that by a callback stands over nothing, and
// every operation on it raises the type exception with its type's short
// name; a builtin one keeps the last value. Internal to the model.
#pragma once

#include "Kiv/Builtin.h"
#include "Kiv/GenericIf.h"
#include "model/registry/ValueGenericIf.h"

namespace Ntp::registry {

// The read-only interface over a value of composite type V that lives
// elsewhere; at() moves it.
template <class V>
class ValueView final : public Kiv::GenericIf {
 public:
  using Interface = typename V::GenericIf_;
  using Base = ValueGenericIf<V, Interface>;

  ValueView() noexcept : GenericIf(true) {}
  ~ValueView() override = default;

  void at(V const* v) noexcept { value_ = v; }

  Kiv::KivType const* valueType() const override { return V::_fwkType(); }
  void const* valuePtr(Kiv::KivType const* type) const override {
    if (type != V::_fwkType()) throwTypeException(Interface::kTypeName);
    return &live();
  }
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override { return Base::idOf(*this, name); }
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp op, Kiv::Ptr<GenericIf const> const& arg,
                                  Kiv::Ptr<GenericIf> const& value) override {
    if (op.isModifying()) throwConstException(kConstText);
    return Base::valueOp(*this, live(), nullptr, op, arg, value);
  }
  Kiv::String8 strRep() const override { return valueToStrep(live()); }
  // A kept copy: the value's own interface, read-only.
  Kiv::Ptr<GenericIf> clone() const override { return activated(Kiv::makePtr<Interface>(live(), true)); }

 protected:
  bool attributeValueRead(Kiv::AttributeId id, Kiv::KivType const* type, void* out) const override {
    return Base::valueRead(live(), id, type, out);
  }

 private:
  V const& live() const {
    if (!value_) throwTypeException(Interface::kTypeName);
    return *value_;
  }

  V const* value_ = nullptr;
};

template <class T>
class MemberView {
  static constexpr bool kComposite = requires { typename T::GenericIf_; };
  using Held = std::conditional_t<kComposite, ValueView<T>, Kiv::PlainGenericIf<T>>;

 public:
  MemberView() : interface_(made()) {}
  ~MemberView() {
    if constexpr (kComposite) interface_->at(nullptr);
  }
  MemberView(MemberView const&) = delete;
  MemberView& operator=(MemberView const&) = delete;

  // Shows the interface over v, which must stay in place until the next
  // at() or the end of the walk.
  Kiv::GenericIf const& at(T const& v) {
    if constexpr (kComposite)
      interface_->at(&v);
    else
      interface_->valueIs(v);
    return *interface_;
  }

 private:
  static Kiv::Ptr<Held> made() {
    Kiv::Ptr<Held> g;
    if constexpr (kComposite) {
      g = Kiv::makePtr<Held>();
    } else {
      g = Kiv::makePtr<Held>(Kiv::TypeOf<T>::type(), T{}, true);
    }
    g->hasNotificationActiveIs(true);
    return g;
  }

  Kiv::Ptr<Held> interface_;
};

}  // namespace Ntp::registry
