#include "model/text/TextForm.h"

#include <charconv>
#include <ostream>

#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"
#include "model/text/CompositeParser.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace Ntp {

using Kiv::String8;
using Kiv::TextPos;

// Writer.
//
// Every composite text is built by appending to one string: the literal
// pieces, and each field's text appended in place rather than made as a
// temporary and copied.

namespace {

// The framework's integer form is the plain decimal number; to_chars writes
// it without the formatting machinery of Kiv::valueToStrep(unsigned long
// long), whose result would be a temporary per field.
void appendNumber(String8& out, unsigned long long n) {
  char digits[20];
  std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
  out += std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
}

// The framework's two boolean texts, made once; never freed, so that
// printing works during static destruction too.
void appendBool(String8& out, bool b) {
  static String8 const* const texts = new String8[2]{Kiv::valueToStrep(false), Kiv::valueToStrep(true)};
  out += texts[b ? 1 : 0];
}

// A string field, in the framework's quoted form. Ip::VrfName and
// Lumbo::IntfId print as the quoted form of their name (Kiv/Ip/VrfName.h,
// Kiv/Lumbo/IntfId.h), so their texts are appended the same way.
void appendString(String8& out, String8 const& s) { Kiv::appendStrep(out, s.view()); }

void appendKeyType(String8& out, KeyType k) {
  out += '\'';
  out += stringValue(k);
  out += '\'';
}

void appendVrfAndHost(String8& out, VrfAndHost const& v) {
  out += "Value('Ntp::VrfAndHost', ** {'vrf': ";
  appendString(out, v.vrf().string());
  out += ", 'ipOrHost': ";
  appendString(out, v.ipOrHost());
  out += "})";
}

std::ostream& writeText(std::ostream& os, String8 const& text) {
  return os.write(text.charPtr(), static_cast<std::streamsize>(text.length()));
}

}  // namespace

String8 valueToStrep(VrfAndHost const& v) {
  String8 out;
  appendVrfAndHost(out, v);
  return out;
}

String8 valueToStrep(VrfAndIntf const& v) {
  String8 out("Value('Ntp::VrfAndIntf', ** {'vrf': ");
  appendString(out, v.vrf().string());
  out += ", 'intf': ";
  appendString(out, v.intf().name());
  out += "})";
  return out;
}

String8 valueToStrep(Server const& v) {
  String8 out("Value('Ntp::Server', ** {'vrfAndHost': ");
  appendVrfAndHost(out, v.vrfAndHost());
  out += ", 'prefer': ";
  appendBool(out, v.prefer());
  out += ", 'version': ";
  appendNumber(out, v.version().value());
  out += ", 'sourceIntf': ";
  appendString(out, v.sourceIntf());
  out += ", 'burst': ";
  appendBool(out, v.burst());
  out += ", 'iburst': ";
  appendBool(out, v.iburst());
  out += ", 'minpoll': ";
  appendNumber(out, v.minpoll());
  out += ", 'maxpoll': ";
  appendNumber(out, v.maxpoll());
  out += ", 'keyId': ";
  appendNumber(out, v.keyId());
  out += "})";
  return out;
}

String8 valueToStrep(SymmetricKey const& v) {
  String8 out("Value('Ntp::SymmetricKey', ** {'keyId': ");
  appendNumber(out, v.keyId());
  out += ", 'keyType': ";
  appendKeyType(out, v.keyType());
  out += ", 'secret': ";
  appendString(out, v.secret());
  out += "})";
  return out;
}

String8 valueToStrep(Version const& v) { return Kiv::valueToStrep(static_cast<unsigned long long>(v.value())); }

String8 valueToStrep(KeyType const& v) {
  String8 out;
  appendKeyType(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& os, VrfAndHost const& v) { return writeText(os, valueToStrep(v)); }
std::ostream& operator<<(std::ostream& os, VrfAndIntf const& v) { return writeText(os, valueToStrep(v)); }
std::ostream& operator<<(std::ostream& os, Server const& v) { return writeText(os, valueToStrep(v)); }
std::ostream& operator<<(std::ostream& os, SymmetricKey const& v) { return writeText(os, valueToStrep(v)); }
std::ostream& operator<<(std::ostream& os, Version const& v) { return writeText(os, valueToStrep(v)); }
std::ostream& operator<<(std::ostream& os, KeyType const& v) { return writeText(os, stringValue(v)); }

// Parsers.
//
// Each composite type has a form (its type token, short name and field
// names, made once and never freed) and a field-index enumeration in the same
// order; its text-range constructor sets the starting values and lets the
// shared loop (model/text/CompositeParser.h) call back for each field.

namespace {

struct VrfAndHostField {
  enum : std::size_t { vrf, ipOrHost };
};
struct VrfAndIntfField {
  enum : std::size_t { vrf, intf };
};
struct ServerField {
  enum : std::size_t { vrfAndHost, prefer, version, sourceIntf, burst, iburst, minpoll, maxpoll, keyId };
};
struct SymmetricKeyField {
  enum : std::size_t { keyId, keyType, secret };
};

text::CompositeForm const& vrfAndHostForm() {
  static text::CompositeForm const* const form =
      new text::CompositeForm{" 'Ntp::VrfAndHost'", "VrfAndHost", {"vrf", "ipOrHost"}};
  return *form;
}

text::CompositeForm const& vrfAndIntfForm() {
  static text::CompositeForm const* const form =
      new text::CompositeForm{" 'Ntp::VrfAndIntf'", "VrfAndIntf", {"vrf", "intf"}};
  return *form;
}

text::CompositeForm const& serverForm() {
  static text::CompositeForm const* const form = new text::CompositeForm{
      " 'Ntp::Server'",
      "Server",
      {"vrfAndHost", "prefer", "version", "sourceIntf", "burst", "iburst", "minpoll", "maxpoll", "keyId"}};
  return *form;
}

text::CompositeForm const& symmetricKeyForm() {
  static text::CompositeForm const* const form =
      new text::CompositeForm{" 'Ntp::SymmetricKey'", "SymmetricKey", {"keyId", "keyType", "secret"}};
  return *form;
}

// The name under which errors of a Version's number are reported.
String8 const& versionValueName() {
  static String8 const* const name = new String8("value");
  return *name;
}

template <class T>
T* tag() {
  return nullptr;
}

}  // namespace

VrfAndHost::VrfAndHost(TextPos& current, TextPos const& end) : vrf_(), ipOrHost_() {
  text::CompositeForm const& form = vrfAndHostForm();
  text::parseComposite(current, end, form, [this, &form](std::size_t field, TextPos& c, TextPos const& e) {
    String8 const& name = form.fieldNames[field];
    switch (field) {
      case VrfAndHostField::vrf: vrf_ = Kiv::deserializeAttr(c, e, tag<Ip::VrfName>(), name); break;
      case VrfAndHostField::ipOrHost: ipOrHost_ = Kiv::deserializeAttr(c, e, tag<String8>(), name); break;
    }
  });
}

VrfAndIntf::VrfAndIntf(TextPos& current, TextPos const& end) : vrf_(), intf_() {
  text::CompositeForm const& form = vrfAndIntfForm();
  text::parseComposite(current, end, form, [this, &form](std::size_t field, TextPos& c, TextPos const& e) {
    String8 const& name = form.fieldNames[field];
    switch (field) {
      case VrfAndIntfField::vrf: vrf_ = Kiv::deserializeAttr(c, e, tag<Ip::VrfName>(), name); break;
      case VrfAndIntfField::intf: intf_ = Kiv::deserializeAttr(c, e, tag<Lumbo::IntfId>(), name); break;
    }
  });
}

Server::Server(TextPos& current, TextPos const& end) : Server() {
  // The poll exponents are checked only once the whole text is read, so that
  // a later occurrence of a field replaces an earlier bad one; the errors
  // point at the value that was kept.
  unsigned minpoll = 0;
  unsigned maxpoll = 0;
  std::size_t minpollAt = current.position();
  std::size_t maxpollAt = current.position();
  text::CompositeForm const& form = serverForm();
  text::parseComposite(current, end, form, [&](std::size_t field, TextPos& c, TextPos const& e) {
    String8 const& name = form.fieldNames[field];
    switch (field) {
      case ServerField::vrfAndHost: vrfAndHost_ = VrfAndHost(c, e); break;
      case ServerField::prefer: prefer_ = Kiv::deserializeAttr(c, e, tag<bool>(), name); break;
      case ServerField::version: version_ = Version(c, e); break;
      case ServerField::sourceIntf: sourceIntf_ = Kiv::deserializeAttr(c, e, tag<String8>(), name); break;
      case ServerField::burst: burst_ = Kiv::deserializeAttr(c, e, tag<bool>(), name); break;
      case ServerField::iburst: iburst_ = Kiv::deserializeAttr(c, e, tag<bool>(), name); break;
      case ServerField::minpoll:
        minpollAt = c.position();
        minpoll = Kiv::deserializeAttr(c, e, tag<std::uint8_t>(), name);
        break;
      case ServerField::maxpoll:
        maxpollAt = c.position();
        maxpoll = Kiv::deserializeAttr(c, e, tag<std::uint8_t>(), name);
        break;
      case ServerField::keyId: keyId_ = Kiv::deserializeAttr(c, e, tag<std::uint16_t>(), name); break;
    }
  });
  text::atColumn(minpollAt, [&] { minpollIs(minpoll); });
  text::atColumn(maxpollAt, [&] { maxpollIs(maxpoll); });
}

SymmetricKey::SymmetricKey(TextPos& current, TextPos const& end) : SymmetricKey() {
  text::CompositeForm const& form = symmetricKeyForm();
  text::parseComposite(current, end, form, [this, &form](std::size_t field, TextPos& c, TextPos const& e) {
    String8 const& name = form.fieldNames[field];
    switch (field) {
      case SymmetricKeyField::keyId: keyId_ = Kiv::deserializeAttr(c, e, tag<std::uint16_t>(), name); break;
      case SymmetricKeyField::keyType: keyType_ = Kiv::deserializeAttr(c, e, tag<KeyType>(), name); break;
      case SymmetricKeyField::secret: secret_ = Kiv::deserializeAttr(c, e, tag<String8>(), name); break;
    }
  });
}

Version::Version(TextPos& current, TextPos const& end) {
  std::size_t start = current.position();
  std::uint8_t n = Kiv::deserializeAttr(current, end, tag<std::uint8_t>(), versionValueName());
  *this = text::atColumn(start, [n] { return Version(n); });
}

VrfAndHost sequenceToValue(TextPos& current, TextPos const& end, VrfAndHost*) { return VrfAndHost(current, end); }
VrfAndIntf sequenceToValue(TextPos& current, TextPos const& end, VrfAndIntf*) { return VrfAndIntf(current, end); }
Server sequenceToValue(TextPos& current, TextPos const& end, Server*) { return Server(current, end); }
SymmetricKey sequenceToValue(TextPos& current, TextPos const& end, SymmetricKey*) {
  return SymmetricKey(current, end);
}
Version sequenceToValue(TextPos& current, TextPos const& end, Version*) { return Version(current, end); }

KeyType sequenceToValue(TextPos& current, TextPos const& end, KeyType*) {
  std::size_t start = current.position();
  String8 text = Kiv::sequenceToValue(current, end, tag<String8>());
  return text::atColumn(start, [&text] { return KeyTypeInstance(text); });
}

}  // namespace Ntp
