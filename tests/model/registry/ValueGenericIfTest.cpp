// The generic interfaces of the value types: every operation by attribute,
// with the exact result or exception, the order of the checks, clones and
// attribute ids by name.
#include <gtest/gtest.h>

#include "Outcome.h"
#include "model/Ntp.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::Ptr;

// Calls attributeOp, attributeId, clone and valueIs on the generic interfaces of the value types
// and compares each result, or the exception in its place, with an exact text. A table row goes
// through run(), which hands the operation to outcome() and gets one line back. over() puts a
// value behind an interface that holds its own copy, so rows that share an interface see each
// other's writes and must stay in order, while rows that build their own are independent.
// sampleServer() builds an equal value on each call, so a fresh call serves as the unchanged
// reference.
Server sampleServer() {
  Server s(VrfAndHost(Ip::VrfName("mgmt"), "ntp.example.net"));
  s.preferIs(true);
  s.versionIs(Version(3));
  s.sourceIntfIs("Ethernet1");
  s.minpollIs(4);
  s.maxpollIs(10);
  s.keyIdIs(7);
  return s;
}

// In each row the braces hold the attribute id and the operation: 0 reads, 128 writes, and 256 to
// 262 compare or test for the default. Attribute 0 stands for the whole value.
TEST(ValueGenericIf, ServerOperationsByAttribute) {
  Server s = sampleServer();
  // All rows marked w share this one interface, so their order matters: minpoll starts at 4, is
  // still 4 after the refused 18, and reads 17 after the accepted write. That write and the one of
  // version 4 are why the later comparison with s gives False.
  auto w = over(s);
  // A second copy, which the writes through w do not reach; it still equals s when the "equal" row
  // runs after them.
  auto ro = over(s, true);
  // Typed variables, because over() picks the descriptor from the argument's type and a plain
  // literal would be an int. 17 is the highest poll value accepted and 18 the first one refused;
  // four serves as a value of the wrong type for a bool and as an unwanted index.
  std::uint8_t eighteen = 18, seventeen = 17, four = 4;
  // Rows with several faults at once pin the order of the checks. Writing prefer through ro with
  // an index and no value could fail three ways, and must report the const one; so must operation
  // 200 on the unknown attribute 99.
  run({
      {"read vrfAndHost", w, {2, 0}, nullptr, nullptr,
       "= Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp.example.net'})"},
      {"read vrf through the key", w, {3, 0}, nullptr, nullptr, "= 'mgmt'"},
      {"read ipOrHost through the key", w, {4, 0}, nullptr, nullptr, "= 'ntp.example.net'"},
      {"read prefer", w, {5, 0}, nullptr, nullptr, "= True"},
      {"read version", w, {6, 0}, nullptr, nullptr, "= 3"},
      {"read sourceIntf", ro, {7, 0}, nullptr, nullptr, "= 'Ethernet1'"},
      {"read keyId", w, {12, 0}, nullptr, nullptr, "= 7"},
      {"write vrfAndHost", w, {2, 128}, nullptr, over(VrfAndHost()), "OpNotSupported: operation 128 not supported on vrfAndHost"},
      {"write vrf", w, {3, 128}, nullptr, over(Ip::VrfName("x")), "OpNotSupported: operation 128 not supported on vrf"},
      {"write prefer without a value", w, {5, 128}, nullptr, nullptr, "Type: wrong type or no value: prefer"},
      {"write prefer with a U8", w, {5, 128}, nullptr, over(four), "Type: wrong type or no value: U8"},
      {"write minpoll 18", w, {10, 128}, nullptr, over(eighteen), "Range: Server::minpoll > 17 not allowed"},
      {"minpoll unchanged", w, {10, 0}, nullptr, nullptr, "= 4"},
      {"write maxpoll 18", w, {11, 128}, nullptr, over(eighteen), "Range: Server::maxpoll > 17 not allowed"},
      {"write minpoll 17", w, {10, 128}, nullptr, over(seventeen), "= none"},
      {"minpoll written", w, {10, 0}, nullptr, nullptr, "= 17"},
      {"write version 4", w, {6, 128}, nullptr, over(Version(4)), "= none"},
      {"an index for a plain attribute", w, {5, 0}, over(four), nullptr, "BadIndex: attribute takes no index: prefer"},
      {"op 1 on a field", w, {5, 1}, nullptr, nullptr, "OpNotSupported: operation 1 not supported on prefer"},
      {"read-only first", ro, {5, 128}, over(four), nullptr, "Const: attempting to modify a const instance"},
      {"read-only, any modifying op", ro, {99, 200}, nullptr, nullptr, "Const: attempting to modify a const instance"},
      {"unknown attribute", w, {13, 0}, nullptr, nullptr, "UnknownAttr: unknown attribute: 13 of Server"},
      {"negative attribute", w, {-1, 0}, nullptr, nullptr, "UnknownAttr: unknown attribute: -1 of Server"},
      {"equal", ro, {0, 256}, over(s), nullptr, "= True"},
      {"changed copy no longer equal", w, {0, 256}, over(s), nullptr, "= False"},
      {"not equal", ro, {0, 257}, over(Server()), nullptr, "= True"},
      {"is default", w, {0, 262}, nullptr, nullptr, "= False"},
      {"equal without an operand", w, {0, 256}, nullptr, nullptr, "Type: wrong type or no value: kivOpArg"},
      {"equal to another type", w, {0, 256}, over(VrfAndHost()), nullptr, "Type: wrong type or no value: VrfAndHost"},
      {"greater goes to the framework", w, {0, 258}, over(s), nullptr,
       "OpNotSupported: operation 258 not supported on Server"},
  });
  // The writes reached the interface's own copy only.
  EXPECT_EQ(s, sampleServer());
  // The sample has version 3, so 4 shows that valueAs reads the copy the table wrote to.
  EXPECT_EQ(w->valueAs<Server>().version(), Version(4));
  // Reads of a read-only interface are read-only.
  EXPECT_TRUE(ro->attributeOp({5, 0}, nullptr, nullptr)->readOnly());
  // The counterpart for a writable interface: what a read returns takes its constness from the
  // interface it was read through.
  EXPECT_FALSE(w->attributeOp({5, 0}, nullptr, nullptr)->readOnly());
}

TEST(ValueGenericIf, OtherValueTypes) {
  // The two keys share their vrf and differ in the last character of the host, so ipOrHost alone
  // decides their order: other is greater than key, and neither less nor equal.
  VrfAndHost key(Ip::VrfName("red"), "10.0.0.1");
  VrfAndHost other(Ip::VrfName("red"), "10.0.0.2");
  VrfAndIntf intf(Ip::VrfName("blue"), Lumbo::IntfId("Ethernet3"));
  SymmetricKey k(9, sha1, "s3cret");
  std::uint8_t one = 1;
  // The expected text comes from the value's own hash(), so the rows require the interface to
  // agree with the method without fixing a particular number.
  auto hashOf = [](std::uint32_t h) { return "= " + std::to_string(h); };
  // The hash attribute is read like a call: its index operand must be an argument list, and that
  // list must be empty. No operand or a U8 is a Type error, while a list with one member gets as
  // far as UnknownArg. Version's min and max read 0 and 4 although the value held is 2.
  run({
      {"pair: vrf", over(key), {2, 0}, nullptr, nullptr, "= 'red'"},
      {"pair: ipOrHost", over(key), {3, 0}, nullptr, nullptr, "= '10.0.0.1'"},
      {"pair: hash", over(key), {4, 0}, list({}), nullptr, hashOf(key.hash())},
      {"pair: hash without a list", over(key), {4, 0}, nullptr, nullptr,
       "Type: wrong type or no value: Kiv::GenericIf::List_"},
      {"pair: hash with another operand", over(key), {4, 0}, over(one), nullptr,
       "Type: wrong type or no value: Kiv::GenericIf::List_"},
      {"pair: hash with an argument", over(key), {4, 0}, list({over(one)}), nullptr,
       "UnknownArg: unexpected argument: hash"},
      {"pair: hash op 128", over(key), {4, 128}, list({}), nullptr,
       "OpNotSupported: operation 128 not supported on hash"},
      {"pair: greater", over(other), {0, 258}, over(key), nullptr, "= True"},
      {"pair: less", over(other), {0, 259}, over(key), nullptr, "= False"},
      {"pair: greater or equal", over(key), {0, 260}, over(key), nullptr, "= True"},
      {"pair: less or equal", over(other), {0, 261}, over(key), nullptr, "= False"},
      {"pair: default", over(VrfAndHost()), {0, 262}, nullptr, nullptr, "= True"},
      {"pair: write", over(key), {2, 128}, nullptr, over(Ip::VrfName("x")),
       "OpNotSupported: operation 128 not supported on vrf"},
      {"intf: intf", over(intf), {3, 0}, nullptr, nullptr, "= 'Ethernet3'"},
      {"intf: hash", over(intf), {4, 0}, list({}), nullptr, hashOf(intf.hash())},
      {"intf: less", over(intf), {0, 259}, over(VrfAndIntf()), nullptr, "= True"},
      {"key: keyType", over(k), {3, 0}, nullptr, nullptr, "= 'sha1'"},
      {"key: secret", over(k, true), {4, 0}, nullptr, nullptr, "= 's3cret'"},
      {"key: equal", over(k), {0, 256}, over(k), nullptr, "= True"},
      {"key: greater", over(k), {0, 258}, over(k), nullptr,
       "OpNotSupported: operation 258 not supported on SymmetricKey"},
      {"key: write read-only", over(k, true), {2, 128}, nullptr, nullptr,
       "Const: attempting to modify a const instance"},
      {"version: value", over(Version(2)), {2, 0}, nullptr, nullptr, "= 2"},
      {"version: min", over(Version(2)), {3, 0}, nullptr, nullptr, "= 0"},
      {"version: max", over(Version(2)), {4, 0}, nullptr, nullptr, "= 4"},
      {"version: default", over(Version(0)), {0, 262}, nullptr, nullptr, "= True"},
      {"version: not default", over(Version(1)), {0, 262}, nullptr, nullptr, "= False"},
      {"version: equal", over(Version(1)), {0, 256}, over(Version(1)), nullptr,
       "OpNotSupported: operation 256 not supported on Version"},
      {"key type: value", over(sha1, true), {1, 0}, nullptr, nullptr, "= 'sha1'"},
      {"key type: value, any op that does not modify", over(md5, true), {1, 256}, nullptr, nullptr, "= 'md5'"},
      {"key type: other attribute", over(md5), {0, 0}, nullptr, nullptr, "UnknownAttr: unknown attribute: KeyType"},
      // Nothing is stored through the enumerator's interface, so no write
      // may report success; on a read-only interface the const check
      // comes first, whatever the attribute.
      {"key type: write", over(md5), {1, 128}, nullptr, over(sha1),
       "OpNotSupported: operation 128 not supported on value"},
      {"key type: delete", over(md5), {1, 129}, nullptr, nullptr,
       "OpNotSupported: operation 129 not supported on value"},
      {"key type: write read-only", over(md5, true), {1, 128}, nullptr, over(sha1),
       "Const: attempting to modify a const instance"},
      {"key type: write read-only, other attribute", over(md5, true), {0, 128}, nullptr, nullptr,
       "Const: attempting to modify a const instance"},
  });
  // The key type's value is a new writable interface, whatever this one is.
  EXPECT_FALSE(over(md5, true)->attributeOp({1, 0}, nullptr, nullptr)->readOnly());
}

TEST(ValueGenericIf, AttributeIdsByName) {
  // An id is expected as text so that one column can hold either a number or an exception. In the
  // last row the newline in the name must come back as a backslash and an n, which keeps the
  // message on one line.
  struct {
    Ptr<GenericIf> g;
    char const* name;
    std::string expected;
  } cases[] = {
      {over(SymmetricKey()), "keyType", "3"},
      {over(Server()), "keyId", "12"},
      {over(Server()), "vrf", "3"},
      {over(Version()), "max", "4"},
      {over(VrfAndIntf()), "hash", "4"},
      {over(md5), "value", "1"},
      {over(Server()), "bogus", "UnknownAttr: unknown attribute: 'bogus' of Server"},
      {over(md5), "md5", "UnknownAttr: unknown attribute: 'md5' of KeyType"},
      {over(Version()), "bad\nname", "UnknownAttr: unknown attribute: 'bad\\nname' of Version"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // outcome() takes only operations that return an interface, and attributeId returns a number,
    // so the same prefix is built here by hand. An exception of another kind is not caught and
    // fails the test.
    try {
      got = std::to_string(c.g->attributeId(c.name));
    } catch (GenericIf::UnknownAttrException const& e) {
      got = std::string("UnknownAttr: ") + e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
  // The key type's own attribute is named back as it is looked up; the
  // registry's ids of its literals stay as they are.
  Ptr<GenericIf> keyType = over(sha1);
  // Id 1 is both this attribute and the registry's id of the literal sha1; the interface must
  // answer with the attribute's name.
  EXPECT_EQ(keyType->attributeString(keyType->attributeId("value")).str(), "value");
  // Id 0 is no attribute of the interface, so the name comes from the literals.
  EXPECT_EQ(keyType->attributeString(0).str(), "md5");
  EXPECT_EQ(_fwkType_KeyType()->typeAttr()->attr("sha1")->id(), 1);
}

TEST(ValueGenericIf, ValuePtrCloneAndValueIs) {
  auto g = over(sampleServer(), true);
  // The interface holds a Server and is asked for a VrfAndHost; the message names the type held,
  // not the one asked for. If nothing were thrown, the null result would give "= none" and the
  // comparison would fail.
  EXPECT_EQ(outcome([&] {
              g->valuePtr(VrfAndHost::_fwkType());
              return nullptr;
            }),
            "Type: wrong type or no value: Server");
  // The clone takes over the read-only state and the value, but stores the value separately, as
  // the checks after valueIs show.
  Ptr<GenericIf> copy = g->clone();
  EXPECT_TRUE(copy->readOnly());
  EXPECT_TRUE(copy->hasNotificationActive());
  EXPECT_EQ(copy->valueAs<Server>(), sampleServer());
  // valueIs replaces the value even though the clone is read-only: the const check belongs to
  // attributeOp. The cast is not checked at run time and is valid only because the clone stands
  // over a Server.
  static_cast<Server::GenericIf_*>(copy.get())->valueIs(Server());
  EXPECT_EQ(copy->valueAs<Server>(), Server());
  // The original keeps the sample value after its clone was overwritten.
  EXPECT_EQ(g->valueAs<Server>(), sampleServer());
  EXPECT_EQ(g->strRep(), valueToStrep(sampleServer()));
  EXPECT_EQ(over(sha1)->clone()->valueAs<KeyType>(), sha1);
  // The zombie hook marks and unmarks.
  g->kivZombieIs(true);
  // The mark is only a flag here: g stays usable, and the mark can be taken back.
  EXPECT_TRUE(g->kivMarkedForDeletion());
  g->kivZombieIs(false);
  EXPECT_FALSE(g->kivMarkedForDeletion());
}

}  // namespace
}  // namespace Ntp
