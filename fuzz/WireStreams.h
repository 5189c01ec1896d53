// Shared by the attribute-log fuzz targets and their seeds: how an input is
// split into a selector byte and the bytes under test, and how a payload is
// framed into a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"

namespace NtpFuzz {

// A stream holding the format message and one message with this payload.
inline std::string framed(std::string_view payload) {
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  h.attrId = 258;
  out->nextHeaderIs(h);
  out->appendBytes(payload.data(), payload.size());
  return std::string(out->pending());
}

// The value kinds of the ValueWire target, selected by the first input byte.
enum class WireKind : std::uint8_t { version, vrfAndHost, vrfAndIntf, server, symmetricKey, count };

}  // namespace NtpFuzz
