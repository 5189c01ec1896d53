/*
 * Formats into a stack buffer first and, only when the text does not fit, a second time into a
 * heap string sized from the first result.
 */
#include "Kiv/Format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Kiv {

String8 format(char const* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return String8();
  }
  // A length of 255 still fits with its terminator; 256 does not.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    return String8(small, static_cast<std::size_t>(n));
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  big.resize(static_cast<std::size_t>(n));
  return String8(big);
}

}  // namespace Kiv
