// Kiv::KivType: the descriptor of a type known to the framework.
//
// Every model type has one descriptor, made on first use and kept for the
// life of the process (it is marked non-destructing). A descriptor knows the
// type's short name, its scope (the namespace) and its base type; the type
// registry builds on this.
#pragma once

#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT KivType : public VFPtrInterface {
 public:
  KivType(String8 name, String8 scope, KivType const* base);
  ~KivType() override;

  String8 const& name() const noexcept { return name_; }
  String8 const& scope() const noexcept { return scope_; }
  // "scope::name", or the name alone without a scope.
  String8 const& fullName() const noexcept { return fullName_; }
  KivType const* base() const noexcept { return base_; }

 private:
  String8 name_;
  String8 scope_;
  String8 fullName_;
  KivType const* base_;
};

// The one descriptor of class T: made on first use, marked non-destructing
// and kept for the life of the process. The static accessor of every type
// (X::_fwkType()) returns this.
template <class T>
T* staticType() {
  static T* const type = [] {
    auto* t = new T;
    t->isNondestructingIs(true);
    return t;
  }();
  return type;
}

}  // namespace Kiv
