// The wire form of the model's values: round trips, the three checks of the
// readers and where they stop, and truncation at every byte.
#include "model/replication/ValueWire.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/kiv/stream/StreamKit.h"

namespace {

using Kiv::StreamBogon;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Out;
using Ntp::Server;
using Ntp::SymmetricKey;
using Ntp::Version;
using Ntp::VrfAndHost;
using Ntp::VrfAndIntf;
using streamkit::str;
using streamkit::u32;
using streamkit::inputWith;
using streamkit::payloadOf;

// Turns values into bytes and back through in-memory streams and compares both with byte strings
// built by hand. One helper captures what a writer emits, the other constructs a value from a
// payload and checks that no byte is left over. The round trips rely on both, while the layout
// test pins the bytes themselves, since a writer and a reader that shared the same mistake would
// still agree. The failure tests run table entries whose callbacks construct a value from a raw
// input and discard it.
template <class T>
std::string bytesOf(T const& v) {
  return payloadOf([&](Kiv::Ptr<Out> const& out) { out << v; });
}

// Reads a T from payload; it must consume all of it.
template <class T>
T readBack(std::string const& payload) {
  auto in = inputWith(payload);
  T v(in.get(), StreamBogon());
  EXPECT_EQ(in->remaining(), 0u);
  return v;
}

// 100 bytes is the longest VRF name the readers accept; the failure cases below use 101.
std::string const kVrf100(100, 'v');

Server fullServer() {
  Server s(VrfAndHost(Ip::VrfName(kVrf100), "2001:db8::1"));
  s.preferIs(true);
  s.versionIs(Version(4));
  s.sourceIntfIs("Ethernet1");
  s.burstIs(true);
  s.iburstIs(true);
  // The two poll exponents differ so that swapped fields would show, and minpoll may exceed
  // maxpoll because each is limited on its own. 17 is the highest exponent the text form accepts,
  // and 65535 fills the 16-bit key id.
  s.minpollIs(17);
  s.maxpollIs(4);
  s.keyIdIs(65535);
  return s;
}

TEST(ValueWireTest, EveryValueReadsBackEqualAndConsumesExactlyItsBytes) {
  // The counter is wider than a byte on purpose: an 8-bit one would wrap from 255 to 0 and the
  // loop would not end.
  for (unsigned v = 0; v <= 255; ++v) {
    std::string b(1, static_cast<char>(v));
    EXPECT_EQ(readBack<Version>(b).value(), v);  // a Version on its own is not checked
    // Writing is tried only within the permitted range: a byte of 5 reads back as 5 here, but no
    // Version is built from it for output.
    if (v <= Version::max) {
      EXPECT_EQ(bytesOf(Version(v)), b);
    }
  }
  // The default value and the one with two empty strings are separate cases, because the default
  // VRF name is not empty. The explicit length of 3 keeps the leading NUL in the host.
  for (VrfAndHost const& v : {VrfAndHost(), VrfAndHost("", ""), VrfAndHost(Ip::VrfName(kVrf100), "ntp.example"),
                              VrfAndHost("mgmt", std::string("\0\xff'", 3))})
    EXPECT_EQ(readBack<VrfAndHost>(bytesOf(v)), v);
  for (VrfAndIntf const& v : {VrfAndIntf(), VrfAndIntf("", Lumbo::IntfId()),
                              VrfAndIntf(Ip::VrfName(kVrf100), Lumbo::IntfId(Kiv::String8("Ethernet1/2")))})
    EXPECT_EQ(readBack<VrfAndIntf>(bytesOf(v)), v);
  for (Server const& v : {Server(), fullServer(), Server(VrfAndHost("", ""))})
    EXPECT_EQ(readBack<Server>(bytesOf(v)), v);
  for (SymmetricKey const& v : {SymmetricKey(), SymmetricKey(1, Ntp::md5, "secret"),
                                SymmetricKey(65535, Ntp::sha1, std::string("\0x", 2)), SymmetricKey(7, Ntp::sha1, "")})
    EXPECT_EQ(readBack<SymmetricKey>(bytesOf(v)), v);
}

TEST(ValueWireTest, FieldsTravelInDeclarationOrder) {
  // A string is a four-byte length and then its characters, so "red" takes seven bytes and the
  // empty host still takes four.
  EXPECT_EQ(bytesOf(VrfAndHost("red", "")), str("red") + str(""));
  EXPECT_EQ(bytesOf(VrfAndIntf("red", Lumbo::IntfId(Kiv::String8("Loopback0")))), str("red") + str("Loopback0"));
  // The id 0x0102 has two different bytes, which shows that the high one goes first; the key type
  // takes four bytes although its value is small.
  EXPECT_EQ(bytesOf(SymmetricKey(0x0102, Ntp::sha1, "k")), std::string("\x01\x02", 2) + u32(1) + str("k"));
  Server s = fullServer();
  // After the key come prefer 1 and version 4, then the source interface, then burst 1, iburst 1,
  // minpoll 0x11 (17), maxpoll 4 and the key id.
  EXPECT_EQ(bytesOf(s), str(kVrf100) + str("2001:db8::1") + "\x01\x04" + str("Ethernet1") +
                            std::string("\x01\x01\x11\x04\xff\xff", 6));
}

TEST(ValueWireTest, AServerFromTheStreamMayCarryPollExponentsAbove17) {
  // The last six bytes are burst 0, iburst 0, minpoll 0x14 (20), maxpoll 0xff (255) and key id 9.
  // Explicit lengths are needed because the literals contain NULs.
  std::string b = str("default") + str("h") + std::string("\0\0", 2) + str("") + std::string("\0\0\x14\xff\0\x09", 6);
  Server s = readBack<Server>(b);
  EXPECT_EQ(s.minpoll(), 20);
  EXPECT_EQ(s.maxpoll(), 255);
  EXPECT_EQ(s.keyId(), 9);
  // The writer does not check the exponents either, so the same bytes come out again.
  EXPECT_EQ(bytesOf(s), b);
}

// Each check fires at its point: the input has consumed exactly the bytes
// up to the offending field, and nothing after it.
TEST(ValueWireTest, ChecksStopTheReadAtTheirField) {
  struct Case {
    std::string name;
    std::string payload;
    std::function<void(In*)> read;
    std::string error;
    std::size_t consumed;
  };
  // The key takes 4 + 7 + 4 + 8 = 23 bytes. A bad version is noticed after the prefer byte and its
  // own byte, at 25; an overlong VRF name is refused after its four length bytes, with none of its
  // characters read.
  std::string key = str("default") + str("10.0.0.1");
  std::string rest = str("Ethernet1") + std::string("\0\0\x06\x0a\0\x01", 6);
  std::string vrf101 = str(std::string(101, 'v'));
  Case const cases[] = {
      {"version 5 in a Server", key + "\x01\x05" + rest, [](In* in) { Server(in, StreamBogon()); },
       "Version::value < Version::min or > Version::max not allowed", key.size() + 2},
      {"key type 2", std::string("\0\x07", 2) + u32(2) + str("secret"),
       [](In* in) { SymmetricKey(in, StreamBogon()); }, "KeyType", 6},
      {"101-byte VRF of a VrfAndHost", vrf101 + str("host"), [](In* in) { VrfAndHost(in, StreamBogon()); },
       "VrfName::bytes > 100 not allowed", 4},
      {"101-byte VRF of a VrfAndIntf", vrf101 + str("Ethernet1"), [](In* in) { VrfAndIntf(in, StreamBogon()); },
       "VrfName::bytes > 100 not allowed", 4},
      {"101-byte VRF of a Server", vrf101 + str("host") + "\0\0" + rest, [](In* in) { Server(in, StreamBogon()); },
       "VrfName::bytes > 100 not allowed", 4},
      // A length far beyond the message is refused by the VRF check first,
      // before anything is allocated for it.
      {"huge VRF length", u32(0xFFFFFFFF), [](In* in) { VrfAndHost(in, StreamBogon()); },
       "VrfName::bytes > 100 not allowed", 4},
  };
  for (Case const& c : cases) {
    // The input lives outside the try block so that its position can still be asked for after the
    // exception.
    auto in = inputWith(c.payload);
    try {
      c.read(in.get());
      ADD_FAILURE() << c.name << ": no exception";
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    EXPECT_EQ(c.payload.size() - in->remaining(), c.consumed) << c.name;
  }
}

// Every value's bytes cut short at any position raise the stream's error;
// nothing is made, and (under the sanitizers) nothing leaks.
TEST(ValueWireTest, TruncatedValuesRaiseAtEveryCut) {
  struct Case {
    std::string name;
    std::string payload;
    std::function<void(In*)> read;
  };
  Case const cases[] = {
      {"Version", bytesOf(Version(3)), [](In* in) { Version(in, StreamBogon()); }},
      {"VrfAndHost", bytesOf(VrfAndHost("mgmt", "ntp.example")), [](In* in) { VrfAndHost(in, StreamBogon()); }},
      {"VrfAndIntf", bytesOf(VrfAndIntf("mgmt", Lumbo::IntfId(Kiv::String8("Ethernet3")))),
       [](In* in) { VrfAndIntf(in, StreamBogon()); }},
      {"Server", bytesOf(fullServer()), [](In* in) { Server(in, StreamBogon()); }},
      {"SymmetricKey", bytesOf(SymmetricKey(5, Ntp::sha1, "topsecret")),
       [](In* in) { SymmetricKey(in, StreamBogon()); }},
  };
  for (Case const& c : cases) {
    // Cut 0 is an empty input and the last cut lacks a single byte; the full length is left out
    // because it would succeed. Version has one cut, the full Server 140.
    for (std::size_t cut = 0; cut < c.payload.size(); ++cut) {
      auto in = inputWith(c.payload.substr(0, cut));
      EXPECT_THROW(c.read(in.get()), Kiv::StreamException) << c.name << " cut at " << cut;
    }
  }
}

}  // namespace
