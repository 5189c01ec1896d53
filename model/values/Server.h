// Ntp::Server: one configured NTP server with its association options.
//
// A plain value: made, copied, compared and printed, never shared by
// reference. The key (vrfAndHost) is set only by construction; every other
// field has a setter named after it with "Is" appended. The strings hold the
// framework's shared storage, so a copy shares their text.
//
// Limits: minpoll and maxpoll are at most 17 (no relation between the two is
// enforced); version is a checked Ntp::Version; keyId takes any 16-bit
// number and need not name a configured key. A setter that rejects its
// argument raises Kiv::RangeException and leaves the field as it was.
//
// It is the member value of the Config's server collection, which orders and
// hashes members by vrfAndHost; a Server has no order or hash of its own.
// Its text form is printed and parsed by the functions of
// model/text/TextForm.h, which this header includes.
#pragma once

#include <cstdint>

#include "Kiv/Export.h"
#include "Kiv/NboAttrLogFwd.h"
#include "Kiv/KivType.h"
#include "Kiv/String8.h"
#include "model/text/TextForm.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"

namespace Ntp {

class NTP_EXPORT Server {
 public:
  static constexpr unsigned kPollMax = 17;

  // The default key (VRF "default", empty host), every other field at its
  // default: prefer, burst and iburst false, version 0, sourceIntf empty,
  // minpoll, maxpoll and keyId 0.
  Server() = default;
  // The key given, every other field at its default.
  explicit Server(VrfAndHost const& vrfAndHost) noexcept : vrfAndHost_(vrfAndHost) {}
  // Parses the text form from current and advances it past what was read;
  // fields that the text leaves out keep the defaults above. minpoll and
  // maxpoll are checked once the whole text is read, so only the last
  // occurrence of each counts. Bad text raises Kiv::RangeException and makes
  // nothing.
  Server(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end);
  // Reads the wire form (model/replication/ValueWire.h).
  Server(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  // The type descriptor and the generic interface (model/registry/).
  class _Type;
  class GenericIf_;
  static _Type* _fwkType();
  Kiv::KivType const* fwkType() const;

  VrfAndHost const& vrfAndHost() const noexcept { return vrfAndHost_; }
  bool prefer() const noexcept { return prefer_; }
  Version version() const noexcept { return version_; }
  Kiv::String8 const& sourceIntf() const noexcept { return sourceIntf_; }
  bool burst() const noexcept { return burst_; }
  bool iburst() const noexcept { return iburst_; }
  std::uint8_t minpoll() const noexcept { return minpoll_; }
  std::uint8_t maxpoll() const noexcept { return maxpoll_; }
  std::uint16_t keyId() const noexcept { return keyId_; }

  void preferIs(bool prefer) noexcept { prefer_ = prefer; }
  void versionIs(Version version) noexcept { version_ = version; }
  void sourceIntfIs(Kiv::String8 const& sourceIntf) noexcept { sourceIntf_ = sourceIntf; }
  void burstIs(bool burst) noexcept { burst_ = burst; }
  void iburstIs(bool iburst) noexcept { iburst_ = iburst; }
  // Raise "Server::minpoll > 17 not allowed" ("Server::maxpoll > 17 not
  // allowed") above kPollMax. The parameter is wider than the field so that
  // a number beyond 255 is rejected instead of being narrowed into range.
  void minpollIs(unsigned minpoll);
  void maxpollIs(unsigned maxpoll);
  void keyIdIs(std::uint16_t keyId) noexcept { keyId_ = keyId; }

  // Every field, in declaration order.
  bool operator==(Server const& o) const noexcept;
  bool operator!=(Server const& o) const noexcept { return !(*this == o); }
  // True exactly when this equals the default Server, key included.
  bool operator!() const;

 private:
  VrfAndHost vrfAndHost_;
  bool prefer_ = false;
  Version version_;
  Kiv::String8 sourceIntf_;
  bool burst_ = false;
  bool iburst_ = false;
  std::uint8_t minpoll_ = 0;
  std::uint8_t maxpoll_ = 0;
  std::uint16_t keyId_ = 0;
};

}  // namespace Ntp
