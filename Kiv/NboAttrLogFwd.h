// Forward declarations of the attribute-log stream classes (Kiv/NboAttrLog.h),
// for headers that declare stream writers and stream constructors without
// needing the stream itself.
//
// Kiv::StreamBogon is the tag that selects a value's stream constructor,
// T(Kiv::NboAttrLog::In*, Kiv::StreamBogon); it carries no data.
#pragma once

namespace Kiv {

template <class T>
class Ptr;

struct StreamBogon {};

namespace Connection {
class Out;
class In;
}  // namespace Connection
namespace ByteConnection {
class In;
}  // namespace ByteConnection
namespace NboAttrLog {
class Out;
class In;
struct MsgHeader;
}  // namespace NboAttrLog

}  // namespace Kiv
