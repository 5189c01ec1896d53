/*
 * Anchors the exception classes' destructors here and wraps each throw in a function, so that
 * callers can raise them with a plain call.
 */
#include "Kiv/Exception.h"

#include "Kiv/Ptr.h"

namespace Kiv {

Exception::~Exception() = default;
RangeException::~RangeException() = default;
InternalException::~InternalException() = default;

void throwRangeException(String8 const& text) { throw RangeException(text); }
void throwInternalException(String8 const& text) { throw InternalException(text); }
void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

}  // namespace Kiv
