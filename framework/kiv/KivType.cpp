/*
 * Builds the qualified name once, at construction; an empty scope adds no "::" prefix.
 */
#include "Kiv/KivType.h"

namespace Kiv {

KivType::KivType(String8 name, String8 scope, KivType const* base)
    : name_(std::move(name)), scope_(std::move(scope)), base_(base) {
  fullName_ = scope_.empty() ? name_ : scope_ + "::" + name_.view();
}

KivType::~KivType() = default;

}  // namespace Kiv
