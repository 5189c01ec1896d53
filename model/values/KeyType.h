// Ntp::KeyType: the digest type of an NTP authentication key.
//
// A plain (unscoped) enumeration stored as a 32-bit unsigned number, so that
// the enumerators are reachable both as Ntp::md5 and as Ntp::KeyType::md5,
// and the type has the size and layout of a plain enum. A KeyType made by
// KeyTypeInstance is always one of the enumerators; any other number can
// only come from a cast, and marks a corrupt value (stringValue prints it as
// KeyType(N) rather than failing).
//
// Text form: the enumerator text in single quotes ('md5'), printed and
// parsed by the functions of model/text/TextForm.h, which this header
// includes; a stream gets the text without quotes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"

namespace Ntp {

enum KeyType : std::uint32_t { md5 = 0, sha1 = 1 };

// 0 gives md5, 1 gives sha1; any other number raises Kiv::RangeException
// "KeyType".
NTP_EXPORT KeyType KeyTypeInstance(unsigned int n);
// "md5" gives md5, "sha1" gives sha1 (exact, case-sensitive); any other text
// raises Kiv::RangeException "KeyType".
NTP_EXPORT KeyType KeyTypeInstance(Kiv::String8 const& s);
// "md5", "sha1", or "KeyType(N)" with N the number as a signed decimal for
// any other number. Never fails.
NTP_EXPORT Kiv::String8 stringValue(KeyType k);

// The type descriptor and the generic interface of KeyType
// (model/registry/): the enumeration has no members, so they are free.
class KeyType__Type;
class KeyType_GenericIf_;
NTP_EXPORT KeyType__Type* _fwkType_KeyType();

}  // namespace Ntp
