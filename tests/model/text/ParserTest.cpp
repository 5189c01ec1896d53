#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/Exception.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace {

using namespace Ntp;
using Kiv::String8;

String8 bytes(std::string_view s) { return String8(s); }

// Every byte value once, quotes, backslashes and NUL included.
String8 allBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return String8(s);
}

template <class T>
void expectRoundTrips(std::vector<T> const& values) {
  for (T const& v : values) {
    String8 text = valueToStrep(v);
    SCOPED_TRACE(text.view());
    T back = Kiv::strepToValue<T>(text);
    EXPECT_EQ(back, v);
    EXPECT_EQ(valueToStrep(back), text);
    // The text-range constructor and the reader advance to the end.
    Kiv::TextPos current = text.begin();
    EXPECT_EQ(Kiv::sequenceToValue<T>(current, text.end()), v);
    EXPECT_EQ(current.position(), text.length());
    // The form that names the position type too.
    current = text.begin();
    EXPECT_EQ((Kiv::sequenceToValue<T, Kiv::String8::IteratorConst>(current, text.end())), v);
    EXPECT_EQ(current.position(), text.length());
  }
}

TEST(Parser, EveryPrintedValueParsesBack) {
  String8 const odd[] = {
      bytes("it's \"quoted\""), bytes("back\\slash\\"), bytes(std::string_view("nul\0inside\0", 11)),
      bytes("\x01\x1f\x7f\n\r\t"), bytes("\xff\xfe\x80 not utf-8"), bytes("caf\xc3\xa9"), allBytes(),
  };
  std::vector<VrfAndHost> hosts = {VrfAndHost(), VrfAndHost("", ""), VrfAndHost("mgmt", "10.0.0.1"),
                                   VrfAndHost(String8(std::string(100, 'v')), "h")};
  std::vector<VrfAndIntf> intfs = {VrfAndIntf(), VrfAndIntf("", Lumbo::IntfId()),
                                   VrfAndIntf("red", Lumbo::IntfId("Ethernet1"))};
  std::vector<SymmetricKey> keys = {SymmetricKey(), SymmetricKey(65535, sha1, "secret"), SymmetricKey(1, md5, "")};
  std::vector<Server> servers = {Server()};
  for (String8 const& s : odd) {
    String8 vrf = s.substr(0, 100);
    hosts.push_back(VrfAndHost(vrf, s));
    intfs.push_back(VrfAndIntf(vrf, Lumbo::IntfId(s)));
    keys.push_back(SymmetricKey(7, sha1, s));
    Server v(VrfAndHost(vrf, s));
    v.preferIs(true);
    v.versionIs(Version(4));
    v.sourceIntfIs(s);
    v.burstIs(true);
    v.iburstIs(true);
    v.minpollIs(17);
    v.maxpollIs(4);
    v.keyIdIs(65535);
    servers.push_back(v);
  }
  expectRoundTrips(hosts);
  expectRoundTrips(intfs);
  expectRoundTrips(keys);
  expectRoundTrips(servers);
  expectRoundTrips(std::vector<Version>{Version(0), Version(1), Version(2), Version(3), Version(4)});
  expectRoundTrips(std::vector<KeyType>{md5, sha1});
}

TEST(Parser, WhiteSpaceBetweenAnyTokens) {
  Server expected(VrfAndHost("mgmt", "h"));
  expected.keyIdIs(7);
  expected.preferIs(true);
  expected.versionIs(Version(3));
  EXPECT_EQ(Kiv::strepToValue<Server>(" \n Value \t( 'Ntp::Server' ,\n ** {\n  'vrfAndHost' : Value ( "
                                      "'Ntp::VrfAndHost' , ** { 'vrf' : 'mgmt' , 'ipOrHost' : 'h' } ) ,\r\n"
                                      "  'keyId':7 ,'prefer'  :\fTrue\v,\t'version'\n:\n3\n}\n)\n\t "),
            expected);
  EXPECT_EQ(Kiv::strepToValue<Server>("Value('Ntp::Server',**{'vrfAndHost':Value('Ntp::VrfAndHost',**{'vrf':"
                                      "'mgmt','ipOrHost':'h'}),'keyId':7,'prefer':True,'version':3})"),
            expected);
}

TEST(Parser, StartingValuesOrderAndRepeats) {
  // A VrfAndHost or VrfAndIntf starts from an empty VRF name, which is not
  // the default value; the other types start from their defaults.
  VrfAndHost emptyHost = Kiv::strepToValue<VrfAndHost>("Value('Ntp::VrfAndHost', ** {})");
  EXPECT_EQ(emptyHost, VrfAndHost(Ip::VrfName(), ""));
  EXPECT_NE(emptyHost, VrfAndHost());
  EXPECT_EQ(Kiv::strepToValue<VrfAndIntf>("Value('Ntp::VrfAndIntf', ** {})"), VrfAndIntf(Ip::VrfName(), {}));
  EXPECT_EQ(Kiv::strepToValue<Server>("Value('Ntp::Server', ** {})"), Server());
  EXPECT_EQ(Kiv::strepToValue<SymmetricKey>("Value('Ntp::SymmetricKey', ** {'secret': 'x'})"),
            SymmetricKey(0, md5, "x"));
  // A Server without 'vrfAndHost' keeps the default key; a nested key
  // without 'vrf' has the empty VRF name.
  EXPECT_EQ(Kiv::strepToValue<Server>("Value('Ntp::Server', ** {'keyId': 0})").vrfAndHost(), VrfAndHost());
  EXPECT_EQ(Kiv::strepToValue<Server>(
                "Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'ipOrHost': 'h'})})")
                .vrfAndHost(),
            VrfAndHost(Ip::VrfName(), "h"));
  // Any order; a repeated field takes the later value.
  EXPECT_EQ(Kiv::strepToValue<VrfAndHost>("Value('Ntp::VrfAndHost', ** {'ipOrHost': 'b', 'vrf': 'a', "
                                          "'ipOrHost': 'c'})"),
            VrfAndHost("a", "c"));
  EXPECT_EQ(Kiv::strepToValue<SymmetricKey>("Value('Ntp::SymmetricKey', ** {'keyType': 'sha1', 'keyId': 9, "
                                            "'keyType': 'md5'})"),
            SymmetricKey(9, md5, ""));
  // Field names go through the string reader, escapes and double quotes
  // included.
  EXPECT_EQ(Kiv::strepToValue<VrfAndHost>("Value('Ntp::VrfAndHost', ** {\"vr\\x66\": 'a'})"),
            VrfAndHost("a", ""));
}

TEST(Parser, StandaloneVersionAndKeyType) {
  EXPECT_EQ(Kiv::strepToValue<Version>("4"), Version(4));
  EXPECT_EQ(Kiv::strepToValue<Version>("0"), Version(0));
  EXPECT_EQ(Kiv::strepToValue<KeyType>("'sha1'"), sha1);
  EXPECT_EQ(Kiv::strepToValue<KeyType>("\"md5\""), md5);
}

template <class T>
void parseAs(String8 const& text) {
  (void)Kiv::strepToValue<T>(text);
}

constexpr char const* kAtEnd = nullptr;

struct Bad {
  void (*parse)(String8 const&);
  std::string input;
  std::string message;
  // The column is where this text first occurs in the input (kAtEnd: the
  // input's length).
  char const* columnAt;
  // The field name the error is annotated with; empty for none.
  std::string attribute;
};

void expectRejected(Bad const& b) {
  SCOPED_TRACE(b.input);
  try {
    b.parse(String8(b.input));
    ADD_FAILURE() << "accepted";
  } catch (Kiv::RangeException const& e) {
    EXPECT_EQ(e.text().view(), b.message);
    std::size_t column = b.columnAt == kAtEnd ? b.input.size() : b.input.find(b.columnAt);
    ASSERT_NE(column, std::string::npos) << "bad test: no " << b.columnAt;
    EXPECT_EQ(e.column(), static_cast<long long>(column));
    EXPECT_EQ(e.attribute().view(), b.attribute);
  }
}

std::string const H = "Value('Ntp::VrfAndHost', ** {";
std::string const I = "Value('Ntp::VrfAndIntf', ** {";
std::string const S = "Value('Ntp::Server', ** {";
std::string const K = "Value('Ntp::SymmetricKey', ** {";
std::string const V101(101, 'v');

TEST(Parser, BadInputsGiveExactErrors) {
  auto* host = &parseAs<VrfAndHost>;
  auto* intf = &parseAs<VrfAndIntf>;
  auto* server = &parseAs<Server>;
  auto* key = &parseAs<SymmetricKey>;
  auto* version = &parseAs<Version>;
  auto* keyType = &parseAs<KeyType>;
  std::string const limit = "Version::value < Version::min or > Version::max not allowed";
  Bad const cases[] = {
      // Fixed tokens.
      {host, "", "expected \"Value\"", kAtEnd, ""},
      {host, "value('Ntp::VrfAndHost', ** {})", "expected \"Value\"", "value", ""},
      {host, "Value('Ntp::VrfAndIntf', ** {})", "expected \"'Ntp::VrfAndHost'\"", "Intf", ""},
      {host, "Value('Ntp::VrfAndHost' ** {})", "expected \",\"", "**", ""},
      {host, "Value('Ntp::VrfAndHost', {})", "expected \"**\"", "{", ""},
      {host, H + "}", "expected \")\"", kAtEnd, ""},
      {host, H + "'vrf' 'a'})", "expected \":\"", "'a'", ""},
      {host, H + "'vrf': 'a' 'ipOrHost': 'b'})", "expected \",\"", "'ipOrHost'", ""},
      {key, K + "'keyId': 1.5})", "expected \",\"", ".5", ""},
      {server, S + "'minpoll': 0x10})", "expected \",\"", "x10", ""},
      // Commas before the first or after the last field reach the name reader.
      {host, H + ", 'vrf': 'a'})", "expected a quoted string", ", 'vrf'", ""},
      {host, H + "'vrf': 'a', })", "expected a quoted string", "}", ""},
      // The text ends where a field or the closing brace is expected.
      {host, H, "premature end of value type VrfAndHost", kAtEnd, ""},
      {intf, I + " \n", "premature end of value type VrfAndIntf", kAtEnd, ""},
      {server, S, "premature end of value type Server", kAtEnd, ""},
      {key, K + "'keyId': 1", "premature end of value type SymmetricKey", kAtEnd, ""},
      // Unknown names, compared exactly.
      {server, S + "'prefer': True, 'Prefer': True})", "Server has no such attribute: Prefer", "'Prefer'", ""},
      {intf, I + "'ipOrHost': 'x'})", "VrfAndIntf has no such attribute: ipOrHost", "'ipOrHost'", ""},
      {host, H + "'vrf ': 'x'})", "VrfAndHost has no such attribute: vrf ", "'vrf '", ""},
      {key, K + "'': 1})", "SymmetricKey has no such attribute: ", "''", ""},
      // Field values, annotated with the field's name.
      {host, H + "'vrf': '" + V101 + "'})", "VrfName::bytes > 100 not allowed", "'vvv", "vrf"},
      {host, H + "'ipOrHost': 'a\\qb'})", "invalid escape in string", "\\q", "ipOrHost"},
      {intf, I + "'intf': Ethernet1})", "expected a quoted string", "Ethernet1", "intf"},
      {server, S + "'prefer': true})", "expected True or False", "true", "prefer"},
      {server, S + "'sourceIntf': 'open})", "unterminated string", kAtEnd, "sourceIntf"},
      {server, S + "'minpoll': 264})", "264 out of range for U8", "264", "minpoll"},
      {server, S + "'maxpoll': -1})", "-1 out of range for U8", "-1", "maxpoll"},
      {server, S + "'keyId': 65536})", "65536 out of range for U16", "65536", "keyId"},
      {server, S + "'keyId': 99999999999999999999})", "integer out of range", "999", "keyId"},
      {key, K + "'keyId': -1})", "-1 out of range for U16", "-1", "keyId"},
      {key, K + "'keyType': 'MD5'})", "KeyType", "'MD5'", "keyType"},
      {key, K + "'keyType': md5})", "expected a quoted string", "md5", "keyType"},
      // The key and the version of a Server are read by their own parsers:
      // the key's errors carry the key's field names, the version's number
      // is "value", and the version's limit has no field name.
      {server, S + "'vrfAndHost': 'x'})", "expected \"Value\"", "'x'", ""},
      {server, S + "'vrfAndHost': " + H + "'vrf': '" + V101 + "'})})", "VrfName::bytes > 100 not allowed", "'vvv",
       "vrf"},
      {server, S + "'vrfAndHost': " + H + "'bogus': 1})})", "VrfAndHost has no such attribute: bogus", "'bogus'",
       ""},
      {server, S + "'version': 5})", limit, "5", ""},
      {server, S + "'version': 300})", "300 out of range for U8", "300", "value"},
      // Standalone values.
      {version, "5", limit, "5", ""},
      {version, "256", "256 out of range for U8", "256", "value"},
      {version, "", "expected an integer", kAtEnd, "value"},
      {version, " 4", "expected an integer", " 4", "value"},
      {keyType, "'MD5'", "KeyType", "'MD5'", ""},
      {keyType, "md5", "expected a quoted string", "md5", ""},
      {keyType, "'md5", "unterminated string", kAtEnd, ""},
  };
  for (Bad const& b : cases) expectRejected(b);
}

TEST(Parser, PollLimitsApplyToTheFinalValues) {
  std::string const minpollLimit = "Server::minpoll > 17 not allowed";
  std::string const maxpollLimit = "Server::maxpoll > 17 not allowed";
  // A later occurrence replaces an earlier bad one...
  Server s = Kiv::strepToValue<Server>(S + "'minpoll': 18, 'maxpoll': 99, 'minpoll': 5, 'maxpoll': 17})");
  EXPECT_EQ(s.minpoll(), 5);
  EXPECT_EQ(s.maxpoll(), 17);
  // ...but not the other way round; minpoll is checked first, and the error
  // points at the value that was kept.
  Bad const cases[] = {
      {&parseAs<Server>, S + "'minpoll': 5, 'minpoll': 18})", minpollLimit, "18", ""},
      {&parseAs<Server>, S + "'maxpoll': 19, 'minpoll': 18})", minpollLimit, "18", ""},
      {&parseAs<Server>, S + "'minpoll': 17, 'maxpoll': 18})", maxpollLimit, "18", ""},
  };
  for (Bad const& b : cases) expectRejected(b);
}

TEST(Parser, JunkAfterACompleteValue) {
  String8 text = valueToStrep(VrfAndHost("mgmt", "h"));
  // Trailing white space is part of the value's closing token.
  EXPECT_EQ(Kiv::strepToValue<VrfAndHost>(text + " \n\t"), VrfAndHost("mgmt", "h"));

  struct Junk {
    void (*parse)(String8 const&);
    String8 input;
    long long column;
  };
  Junk const cases[] = {
      {&parseAs<VrfAndHost>, text + "x", static_cast<long long>(text.length())},
      {&parseAs<VrfAndHost>, text + " )", static_cast<long long>(text.length()) + 1},
      // A NUL in the input does not cut the message short.
      {&parseAs<VrfAndHost>, text + std::string_view("\0z", 2), static_cast<long long>(text.length())},
      {&parseAs<Version>, "4 ", 1},
      {&parseAs<KeyType>, "'md5'x", 5},
  };
  for (Junk const& j : cases) {
    SCOPED_TRACE(j.input.view());
    try {
      j.parse(j.input);
      ADD_FAILURE() << "accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.text(), Kiv::format("junk at column %lld deserializing ", j.column) + j.input.view());
      EXPECT_EQ(e.column(), j.column);
      EXPECT_TRUE(e.hasId(Kiv::Exception::kJunkId));
    }
  }
}

TEST(Parser, TextRangeConstructorAdvancesOnlyPastTheValue) {
  String8 text = valueToStrep(SymmetricKey(3, sha1, "s")) + "  , rest";
  Kiv::TextPos current = text.begin();
  EXPECT_EQ(SymmetricKey(current, text.end()), SymmetricKey(3, sha1, "s"));
  EXPECT_EQ(current.rest(), ", rest");
}

}  // namespace
