// The text form of the model's values: the writer, stream output, and the
// readers through which Kiv::strepToValue<T> parses every value type.
//
// A composite value (VrfAndHost, VrfAndIntf, Server, SymmetricKey) prints as
//   Value('Ntp::TYPE', ** {'FIELD': TEXT, 'FIELD': TEXT, ...})
// with every field, in declaration order, each in its own text form: strings
// quoted by the framework (Kiv/TextForm.h), booleans True and False,
// integers and a Version as bare decimal numbers, a KeyType as its
// enumerator text in single quotes ('md5'), the key of a Server as a nested
// composite form. The text of every value parses back to an equal value.
//
// The readers accept any white space between tokens, fields in any order, a
// field left out (it keeps the type's starting value: a Server, a
// SymmetricKey and a Version start at their defaults, a VrfAndHost and a
// VrfAndIntf at an empty VRF name and an empty second field), a field named
// twice (the later one counts) and an empty field list. Field names are
// case-sensitive. Every error is a Kiv::RangeException carrying the column
// at which it was found, and the name of the field being read where there is
// one (Kiv::Exception::attribute()); the messages are fixed texts such as
// "premature end of value type Server" and "Server has no such attribute:
// NAME". Integers beyond the width of their field are rejected, not
// narrowed.
//
// Every value header includes this one, so including the value's header is
// enough to print and parse it:
//   Kiv::String8 text = Ntp::valueToStrep(server);
//   Ntp::Server back = Kiv::strepToValue<Ntp::Server>(text);
// The text-range constructors of the value types are declared in their
// headers; all of these functions are defined in model/text/.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "Kiv/Export.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"

namespace Ntp {

class VrfAndHost;
class VrfAndIntf;
class Server;
class SymmetricKey;
class Version;
enum KeyType : std::uint32_t;

// The text form of a value. For a KeyType outside the enumerators the text
// is 'KeyType(N)'; the writer never fails on a value that exists.
NTP_EXPORT Kiv::String8 valueToStrep(VrfAndHost const& v);
NTP_EXPORT Kiv::String8 valueToStrep(VrfAndIntf const& v);
NTP_EXPORT Kiv::String8 valueToStrep(Server const& v);
NTP_EXPORT Kiv::String8 valueToStrep(SymmetricKey const& v);
NTP_EXPORT Kiv::String8 valueToStrep(Version const& v);
NTP_EXPORT Kiv::String8 valueToStrep(KeyType const& v);

// Write the bytes of valueToStrep unformatted (width and fill have no
// effect); a KeyType writes stringValue, without quotes.
NTP_EXPORT std::ostream& operator<<(std::ostream& os, VrfAndHost const& v);
NTP_EXPORT std::ostream& operator<<(std::ostream& os, VrfAndIntf const& v);
NTP_EXPORT std::ostream& operator<<(std::ostream& os, Server const& v);
NTP_EXPORT std::ostream& operator<<(std::ostream& os, SymmetricKey const& v);
NTP_EXPORT std::ostream& operator<<(std::ostream& os, Version const& v);
NTP_EXPORT std::ostream& operator<<(std::ostream& os, KeyType const& v);

// Read one value from current, advancing it past what was read; the tag only
// selects the type. These are what Kiv::strepToValue<T> and
// Kiv::deserializeAttr find for the model's types. A KeyType is a quoted
// enumerator text; any other text raises "KeyType".
NTP_EXPORT VrfAndHost sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, VrfAndHost*);
NTP_EXPORT VrfAndIntf sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, VrfAndIntf*);
NTP_EXPORT Server sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, Server*);
NTP_EXPORT SymmetricKey sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, SymmetricKey*);
NTP_EXPORT Version sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, Version*);
NTP_EXPORT KeyType sequenceToValue(Kiv::TextPos& current, Kiv::TextPos const& end, KeyType*);

}  // namespace Ntp
