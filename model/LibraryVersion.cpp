/*
 * Gives callers the version string compiled into the library, whichever headers they built
 * against.
 */
#include "model/LibraryVersion.h"

namespace Ntp {

char const* libraryVersion() noexcept { return NTP_VERSION_STRING; }

}  // namespace Ntp
