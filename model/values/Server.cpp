/*
 * Holds the range-checked poll setters and the whole-value tests; operator== and operator! each
 * spell out the fields by hand, so a new field must be added to both.
 */
#include "model/values/Server.h"

#include "Kiv/Exception.h"

namespace Ntp {

void Server::minpollIs(unsigned minpoll) {
  // Checking before storing means 18 throws with minpoll_ unchanged, while 17 passes and fits the
  // byte.
  if (minpoll > kPollMax) Kiv::throwRangeException("Server::minpoll > 17 not allowed");
  minpoll_ = static_cast<std::uint8_t>(minpoll);
}

void Server::maxpollIs(unsigned maxpoll) {
  if (maxpoll > kPollMax) Kiv::throwRangeException("Server::maxpoll > 17 not allowed");
  maxpoll_ = static_cast<std::uint8_t>(maxpoll);
}

bool Server::operator==(Server const& o) const noexcept {
  return vrfAndHost_ == o.vrfAndHost_ && prefer_ == o.prefer_ && version_ == o.version_ &&
         sourceIntf_ == o.sourceIntf_ && burst_ == o.burst_ && iburst_ == o.iburst_ && minpoll_ == o.minpoll_ &&
         maxpoll_ == o.maxpoll_ && keyId_ == o.keyId_;
}

bool Server::operator!() const {
  // These tests mirror the header's initial values, so changing a default there means changing it
  // here.
  return !vrfAndHost_ && !prefer_ && !version_ && sourceIntf_.empty() && !burst_ && !iburst_ && minpoll_ == 0 &&
         maxpoll_ == 0 && keyId_ == 0;
}

}  // namespace Ntp
