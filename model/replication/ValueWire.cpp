#include "model/replication/ValueWire.h"

#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"

namespace Ntp {

namespace {

// Each value's fields, in wire order, for Kiv::NboAttrLog::writeFields. The
// Server's list includes its key's and its version's, so the three stay one
// order.
template <class W>
void fields(W& w, Version v) {
  w(v.value());
}
template <class W>
void fields(W& w, VrfAndHost const& v) {
  w(v.vrf().string());
  w(v.ipOrHost());
}
template <class W>
void fields(W& w, Server const& v) {
  fields(w, v.vrfAndHost());
  w(v.prefer());
  fields(w, v.version());
  w(v.sourceIntf());
  w(v.burst());
  w(v.iburst());
  w(v.minpoll());
  w(v.maxpoll());
  w(v.keyId());
}
template <class W>
void fields(W& w, SymmetricKey const& v) {
  w(v.keyId());
  w(static_cast<std::uint32_t>(v.keyType()));
  w(v.secret());
}

template <class T>
WireOut const& write(WireOut const& out, T const& v) {
  return Kiv::NboAttrLog::writeFields(out, [&v](auto& w) { fields(w, v); });
}

// A string that seldom recurs (a host, a secret): read into a text of its
// own, past the input's cache of recent short strings (nextString), which
// would only cost a compare and a count per read and, for a secret, keep
// its text alive in the input after the message.
Kiv::String8 ownString(Kiv::NboAttrLog::In* in) { return Kiv::String8(in->nextStringView()); }

}  // namespace

WireOut const& operator<<(WireOut const& out, Version v) { return write(out, v); }
WireOut const& operator<<(WireOut const& out, VrfAndHost const& v) { return write(out, v); }
WireOut const& operator<<(WireOut const& out, Server const& v) { return write(out, v); }
WireOut const& operator<<(WireOut const& out, SymmetricKey const& v) { return write(out, v); }
// The interface travels as its name, which Lumbo's own writer gives.
WireOut const& operator<<(WireOut const& out, VrfAndIntf const& v) { return out << v.vrf() << v.intf(); }

// The stream constructors initialise the fields in declaration order, which
// is the wire order, so each check runs before the next field is read.

Version::Version(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) : value_(in->nextU8()) {}

VrfAndHost::VrfAndHost(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag) : vrf_(in, tag), ipOrHost_(ownString(in)) {}

VrfAndIntf::VrfAndIntf(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag) : vrf_(in, tag), intf_(in, tag) {}

VrfAndIntfRead::VrfAndIntfRead(Kiv::NboAttrLog::In* in, Kiv::StreamBogon tag) : vrf(in, tag), intf(in->nextString()) {}

VrfAndIntf VrfAndIntfRead::value() const { return VrfAndIntf(vrf, Lumbo::IntfId(intf)); }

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
    : keyId_(in->nextU16()), keyType_(KeyTypeInstance(in->nextU32())), secret_(ownString(in)) {}

}  // namespace Ntp
