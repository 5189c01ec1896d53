/*
 * Makes the type descriptors of the builtin value types at first request, in function-local
 * statics, so later calls return the same pointer.
 */
#include "Kiv/Builtin.h"

namespace Kiv {

#define KIV_BUILTIN_TYPE(T, name, scope)                                \
  KivType const* Builtin<T>::_fwkType() {                              \
    static KivType* const type = PlainType<T>::made(name, scope);      \
    return type;                                                        \
  }
KIV_BUILTIN_TYPE(bool, "bool", "")
KIV_BUILTIN_TYPE(std::uint8_t, "U8", "")
KIV_BUILTIN_TYPE(std::uint16_t, "U16", "")
KIV_BUILTIN_TYPE(std::uint32_t, "U32", "")
#undef KIV_BUILTIN_TYPE

KivType const* Builtin<String8>::_fwkType() {
  // The node is set inside the initializer, so no caller can get the descriptor before that is
  // done.
  static KivType* const type = [] {
    KivType* t = PlainType<String8>::made("String", "Kiv");
    KivType::typeNodeIs(t, "Kiv::Name");
    return t;
  }();
  return type;
}

}  // namespace Kiv
