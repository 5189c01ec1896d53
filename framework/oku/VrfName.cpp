/*
 * Keeps a VrfName within kMaxBytes bytes whether it comes from a string, from text or from an
 * attribute-log stream; output reuses the forms of the plain string.
 */
#include "Kiv/Ip/VrfName.h"

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/TextForm.h"

namespace Ip {

VrfName::VrfName(Kiv::String8 const& name) : name_(name) {
  if (name.length() > kMaxBytes) Kiv::throwRangeException("VrfName::bytes > 100 not allowed");
}

VrfName::VrfName(Kiv::String8::IteratorConst& current, Kiv::String8::IteratorConst const& end) {
  // Parsing advances current, so the starting position is kept to report an overlong name where it
  // begins. The name is stored only once its length has passed.
  Kiv::String8::IteratorConst start = current;
  Kiv::String8 text = Kiv::sequenceToValue(current, end, static_cast<Kiv::String8*>(nullptr));
  if (text.length() > kMaxBytes) Kiv::throwRangeExceptionAt(start, "VrfName::bytes > 100 not allowed");
  name_ = text;
}

VrfName::VrfName(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
    : name_(in->nextString(kMaxBytes, "VrfName::bytes > 100 not allowed")) {}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, VrfName const& v) {
  return out << v.string();
}

Kiv::String8 valueToStrep(VrfName const& v) { return Kiv::valueToStrep(v.string()); }

std::ostream& operator<<(std::ostream& os, VrfName const& v) {
  Kiv::String8 text = valueToStrep(v);
  return os.write(text.charPtr(), static_cast<std::streamsize>(text.length()));
}

}  // namespace Ip
