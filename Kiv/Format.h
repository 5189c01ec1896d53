// Kiv::format: printf-style formatting into a Kiv::String8.
//
// The format string and arguments follow the C printf rules (the compiler
// checks them); the result has exactly the bytes that vsnprintf produces.
#pragma once

#include "Kiv/String8.h"

namespace Kiv {

KIV_EXPORT String8 format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Kiv
