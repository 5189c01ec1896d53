// The wire form of the model's values: the writers to an attribute-log
// output, and (declared in the value classes) the stream constructors
// T(Kiv::NboAttrLog::In*, Kiv::StreamBogon) that read them back.
//
// A value is its fields in declaration order, each in its primitive form
// (Kiv/NboAttrLog.h), with no tag, length or count of its own; the field
// tables are in docs/wire-format.md. A VrfAndHost is its VRF name and host,
// a VrfAndIntf its VRF name and interface name, a Server its VrfAndHost and
// then prefer, version, sourceIntf, burst, iburst, minpoll, maxpoll and
// keyId, a SymmetricKey its keyId, key type (a 32-bit number: 0 md5, 1 sha1)
// and secret, a Version its one byte.
//
// Writers check nothing: whatever the value holds is written, and the value
// is not changed. Readers check at exactly three points, each before the
// next field is read:
//   - a VRF name longer than 100 bytes raises "VrfName::bytes > 100 not
//     allowed" as soon as its length word is read, before its bytes are read
//     or stored;
//   - the version byte of a Server above 4 raises "Version::value <
//     Version::min or > Version::max not allowed" (a Version read on its own
//     is not checked);
//   - a key type other than 0 or 1 raises "KeyType".
// minpoll, maxpoll and keyId are not checked: a Server read from the stream
// may carry poll exponents above 17. Faults of the stream itself (a message
// that ends inside a field, an oversized string) raise Kiv::StreamException.
// A failed read makes nothing: the fields already read are released.
#pragma once

#include "Kiv/Export.h"
#include "Kiv/NboAttrLog.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace Ntp {

using WireOut = Kiv::Ptr<Kiv::NboAttrLog::Out>;

NTP_EXPORT WireOut const& operator<<(WireOut const& out, Version v);
NTP_EXPORT WireOut const& operator<<(WireOut const& out, VrfAndHost const& v);
NTP_EXPORT WireOut const& operator<<(WireOut const& out, VrfAndIntf const& v);
NTP_EXPORT WireOut const& operator<<(WireOut const& out, Server const& v);
NTP_EXPORT WireOut const& operator<<(WireOut const& out, SymmetricKey const& v);

// A VrfAndIntf as read from the stream, with the same checks as its stream
// constructor, but with the interface still as its name: value() enters the
// name in the process's table of interface names (Kiv/Lumbo/IntfId.h),
// which keeps every name it is given for the life of the process. A reader
// that may yet refuse the message holds this form and calls value() only
// when it applies the change, so a refused message enters nothing.
struct NTP_EXPORT VrfAndIntfRead {
  VrfAndIntfRead(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag);
  // Raises "IntfId table full" when the name is new and the table is full.
  VrfAndIntf value() const;

  Ip::VrfName vrf;
  Kiv::String8 intf;
};

}  // namespace Ntp
