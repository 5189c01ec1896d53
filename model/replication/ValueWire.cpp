#include "model/replication/ValueWire.h"

#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"

namespace Ntp {

WireOut const& operator<<(WireOut const& out, Version v) { return out << v.value(); }

WireOut const& operator<<(WireOut const& out, VrfAndHost const& v) { return out << v.vrf() << v.ipOrHost(); }

WireOut const& operator<<(WireOut const& out, VrfAndIntf const& v) { return out << v.vrf() << v.intf(); }

WireOut const& operator<<(WireOut const& out, Server const& v) {
  return out << v.vrfAndHost() << v.prefer() << v.version() << v.sourceIntf() << v.burst() << v.iburst()
             << v.minpoll() << v.maxpoll() << v.keyId();
}

WireOut const& operator<<(WireOut const& out, SymmetricKey const& v) {
  return out << v.keyId() << static_cast<int>(v.keyType()) << v.secret();
}

// The stream constructors initialise the fields in declaration order, which
// is the wire order, so each check runs before the next field is read.

Version::Version(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) : value_(in->nextU8()) {}

VrfAndHost::VrfAndHost(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag) : vrf_(in, tag), ipOrHost_(in->nextString()) {}

VrfAndIntf::VrfAndIntf(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag) : vrf_(in, tag), intf_(in, tag) {}

Server::Server(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag)
    : vrfAndHost_(in, tag),
      prefer_(in->nextbool()),
      version_(Version(in->nextU8())),
      sourceIntf_(in->nextString()),
      burst_(in->nextbool()),
      iburst_(in->nextbool()),
      minpoll_(in->nextU8()),
      maxpoll_(in->nextU8()),
      keyId_(in->nextU16()) {}

SymmetricKey::SymmetricKey(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
    : keyId_(in->nextU16()), keyType_(KeyTypeInstance(in->nextU32())), secret_(in->nextString()) {}

}  // namespace Ntp
