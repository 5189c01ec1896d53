/*
 * Pins the exact text the model's value types print as, and ties the ways of getting that text
 * together. The expected strings for valueToStrep are written out by hand; the later tests take
 * valueToStrep as the reference and compare its fragments with the Ip and Lumbo writers, and its
 * whole text with what operator<< writes. fullServer() feeds both the exact-text and the stream
 * test, so a change to its fields must be matched in the expected string.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace {

using namespace Ntp;

// Sets everything but burst, so that burst False beside iburst True would expose a mix-up of the
// two in the text.
Server fullServer() {
  Server s(VrfAndHost("mgmt", "10.0.0.1"));
  s.preferIs(true);
  s.versionIs(Version(4));
  s.sourceIntfIs("Loopback0");
  s.iburstIs(true);
  s.minpollIs(6);
  // 17 is the largest poll value the setter takes; 18 would throw here, before any text is
  // compared.
  s.maxpollIs(17);
  s.keyIdIs(65535);
  return s;
}

struct Printed {
  char const* what;
  Kiv::String8 text;
  char const* expected;
};

TEST(Writer, ExactTexts) {
  // The rows build their texts while the table is initialised, so an exception from a writer ends
  // the test before the first comparison. Texts holding NUL are given with an explicit length: the
  // secret of 3 bytes prints as s\x00\xff, where a plain literal would end after the s.
  Printed const cases[] = {
      {"default VrfAndHost", valueToStrep(VrfAndHost()),
       "Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': ''})"},
      {"VrfAndHost", valueToStrep(VrfAndHost("mgmt", "it's\\a\n")),
       "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'it\\'s\\\\a\\n'})"},
      {"default VrfAndIntf", valueToStrep(VrfAndIntf()),
       "Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})"},
      {"VrfAndIntf", valueToStrep(VrfAndIntf("red", Lumbo::IntfId("Ethernet1"))),
       "Value('Ntp::VrfAndIntf', ** {'vrf': 'red', 'intf': 'Ethernet1'})"},
      {"default Server", valueToStrep(Server()),
       "Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': ''}), "
       "'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': False, 'minpoll': 0, "
       "'maxpoll': 0, 'keyId': 0})"},
      {"Server", valueToStrep(fullServer()),
       "Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': "
       "'10.0.0.1'}), 'prefer': True, 'version': 4, 'sourceIntf': 'Loopback0', 'burst': False, 'iburst': True, "
       "'minpoll': 6, 'maxpoll': 17, 'keyId': 65535})"},
      {"default SymmetricKey", valueToStrep(SymmetricKey()),
       "Value('Ntp::SymmetricKey', ** {'keyId': 0, 'keyType': 'md5', 'secret': ''})"},
      {"SymmetricKey", valueToStrep(SymmetricKey(42, sha1, Kiv::String8(std::string_view("s\0\xff", 3)))),
       "Value('Ntp::SymmetricKey', ** {'keyId': 42, 'keyType': 'sha1', 'secret': 's\\x00\\xff'})"},
      {"corrupt SymmetricKey", valueToStrep(SymmetricKey(1, static_cast<KeyType>(7), "")),
       "Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'KeyType(7)', 'secret': ''})"},
      {"Version 0", valueToStrep(Version()), "0"},
      {"Version 4", valueToStrep(Version(4)), "4"},
      {"md5", valueToStrep(md5), "'md5'"},
      {"sha1", valueToStrep(KeyType::sha1), "'sha1'"},
  };
  for (Printed const& p : cases) EXPECT_EQ(p.text.view(), p.expected) << p.what;
}

TEST(Writer, FieldTextsAreTheSiblingLibraryForms) {
  // The composite writer appends the VRF and interface names itself; their
  // texts must stay those of Ip::valueToStrep and Lumbo::valueToStrep.
  Ip::VrfName vrf(Kiv::String8(std::string_view("v'\\\0\x7f\xc3\xa9", 7)));
  Lumbo::IntfId intf(Kiv::String8("Port-Channel\t1"));
  std::string text = valueToStrep(VrfAndIntf(vrf, intf)).str();
  // The trailing comma, and the brace for the last field below, pin where the name ends; without
  // them a text with extra characters after it would still be found.
  EXPECT_NE(text.find("'vrf': " + Ip::valueToStrep(vrf).str() + ","), std::string::npos) << text;
  EXPECT_NE(text.find("'intf': " + Lumbo::valueToStrep(intf).str() + "}"), std::string::npos) << text;
  std::string host = valueToStrep(VrfAndHost(vrf, "h")).str();
  EXPECT_NE(host.find("'vrf': " + Ip::valueToStrep(vrf).str() + ","), std::string::npos) << host;
}

template <class T>
std::string streamed(T const& v) {
  std::ostringstream os;
  // The width exceeds the longest text used here, the full Server's of about 240 characters, so an
  // operator<< that honoured the width would append asterisks and fail the comparison.
  os << std::setw(300) << std::setfill('*') << std::left << v;
  return os.str();
}

TEST(Writer, StreamsWriteTheTextUnformatted) {
  EXPECT_EQ(streamed(VrfAndHost()), valueToStrep(VrfAndHost()).str());
  EXPECT_EQ(streamed(VrfAndIntf()), valueToStrep(VrfAndIntf()).str());
  EXPECT_EQ(streamed(fullServer()), valueToStrep(fullServer()).str());
  EXPECT_EQ(streamed(SymmetricKey(3, sha1, "x")), valueToStrep(SymmetricKey(3, sha1, "x")).str());
  EXPECT_EQ(streamed(Version(3)), "3");
  // A KeyType streams without the quotes of its text form.
  EXPECT_EQ(streamed(sha1), "sha1");
  // A number without an enumerator still prints, as the number in parentheses, instead of raising.
  EXPECT_EQ(streamed(static_cast<KeyType>(9)), "KeyType(9)");
  // NUL bytes in the text reach the stream.
  std::string withNul = streamed(VrfAndHost("", Kiv::String8(std::string_view("\0", 1))));
  EXPECT_EQ(withNul, "Value('Ntp::VrfAndHost', ** {'vrf': '', 'ipOrHost': '\\x00'})");
}

}  // namespace
