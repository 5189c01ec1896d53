// The generic interfaces of Config and Status: every operation by attribute
// with its exact result or error in the order of the checks, the
// framework's attributes, the attribute iterators and their misuse, the
// descriptors' constructors, clone, and teardown from either side.
#include <gtest/gtest.h>

#include "GenericRecorder.h"
#include "Outcome.h"
#include "model/Ntp.h"
#include "model/entities/Recorder.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::Ptr;
using Kiv::String8;
using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

// Servers are keyed by VRF and host name together, so each key in these tests pairs its name with
// the VRF "default".
VrfAndHost host(char const* name) { return VrfAndHost(Ip::VrfName("default"), name); }

// The poll value is a parameter so that two servers can share a key and still differ:
// server("b.example", 9) replaces the sample's b.example, which has 6.
Server server(char const* name, U8 minpoll = 6) {
  Server s(host(name));
  s.minpollIs(minpoll);
  return s;
}

// A Config with three servers, two keys, two disabled and one enabled
// interface and every scalar set.
Ptr<Config> sample(char const* name) {
  // serverModeEnabledDefault is not touched here, and ConfigOperationsByAttribute relies on first
  // reading it as False. The tests also depend on the counts made here: 3 servers, 2 keys, 2
  // disabled interfaces and 1 enabled interface.
  Ptr<Config> c = configFactory(name);
  for (char const* h : {"a.example", "b.example", "c.example"}) c->serverIs(server(h));
  c->symmetricKeyIs(SymmetricKey(1, md5, "one"));
  c->symmetricKeyIs(SymmetricKey(2, sha1, "two"));
  c->trustedKeysIs("1,2");
  c->doAuthenticationIs(true);
  c->defaultSourceIntfIs(VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Ethernet1")));
  c->serverModeDisabledIntfIs("Ethernet2", true);
  // Ethernet3 is a member whose flag is false. It still counts and is still found, which lets the
  // tests tell "present with false" from "absent", although both read as False.
  c->serverModeDisabledIntfIs("Ethernet3", false);
  c->serverModeEnabledIntfIs("Ethernet4", true);
  return c;
}

// Builds the text expected from outcome() for a returned server: "= " followed by the value's text
// form. Errors have no such prefix; they start with the exception's kind, such as "Const: ".
std::string text(Server const& s) { return "= " + valueToStrep(s).str(); }

// Each row gives a label, the interface, {attribute id, operation}, the key, the value and the
// expected outcome. In these tables operation 0 reads, 1 counts, 3 asks for presence, 128 writes
// or adds and 129 deletes. Many rows break one rule at a time; those that break several, such as
// the read-only write with an unknown attribute, fix which check wins.
TEST(EntityGenericIf, ConfigFailureTableInOrderOfChecks) {
  Ptr<Config> c = sample("failures");
  auto w = genericOf(c.get());
  // Both interfaces stand on the same Config and differ only in the read-only flag, so a different
  // result for the same operation comes from the flag alone.
  auto ro = genericOf(c.get(), true);
  U16 one = 1;
  U8 u8 = 1;
  bool yes = true;
  // One String8 operand serves as a value in the scalar row and as an interface name in the rows
  // for 264 and 265. In the last of those it is both, and only its use as a flag is wrong.
  Ptr<GenericIf> str = over(String8("x"));
  run({
      // Read-only comes first, whatever the attribute, key or value.
      {"modify a read-only scalar", ro, {260, 128}, nullptr, str, "Const: attempting to modify a const instance"},
      {"add to a read-only collection", ro, {258, 128}, over(host("a")), nullptr,
       "Const: attempting to modify a const instance"},
      {"delete from a read-only collection", ro, {259, 129}, over(one), nullptr,
       "Const: attempting to modify a const instance"},
      {"read-only, unknown attribute", ro, {999, 200}, nullptr, nullptr,
       "Const: attempting to modify a const instance"},
      // A key for a scalar.
      {"key for trustedKeys", w, {260, 0}, over(u8), nullptr, "BadIndex: attribute takes no index: trustedKeys"},
      {"key for a write of doAuthentication", w, {261, 128}, over(u8), over(yes),
       "BadIndex: attribute takes no index: doAuthentication"},
      {"key for serverModeEnabledDefault op 1", w, {263, 1}, over(u8), nullptr,
       "BadIndex: attribute takes no index: serverModeEnabledDefault"},
      // A key when adding a server or a symmetric key.
      {"key to add a server", w, {258, 128}, over(host("z")), over(server("z")),
       "BadIndex: attribute takes no index: server"},
      {"key to add a symmetric key", w, {259, 128}, over(one), over(SymmetricKey(3, md5, "")),
       "BadIndex: attribute takes no index: symmetricKey"},
      // A key missing for a collection op.
      {"read a server without a key", w, {258, 0}, nullptr, nullptr, "Type: wrong type or no value: vrfAndHost"},
      {"contains without a key", w, {259, 3}, nullptr, nullptr, "Type: wrong type or no value: keyId"},
      {"delete a key without its id", w, {259, 129}, nullptr, nullptr, "Type: wrong type or no value: keyId"},
      {"set an interface without its name", w, {264, 128}, nullptr, over(yes),
       "Type: wrong type or no value: kiv_index"},
      {"delete an interface without its name", w, {265, 129}, nullptr, nullptr,
       "Type: wrong type or no value: kiv_index"},
      // A value missing for a write or an add.
      {"write trustedKeys without a value", w, {260, 128}, nullptr, nullptr,
       "Type: wrong type or no value: trustedKeys"},
      {"add a server without a value", w, {258, 128}, nullptr, nullptr, "Type: wrong type or no value: server"},
      {"add a key without a value", w, {259, 128}, nullptr, nullptr, "Type: wrong type or no value: symmetricKey"},
      {"set an interface without a flag", w, {264, 128}, str, nullptr,
       "Type: wrong type or no value: serverModeDisabledIntf"},
      // Operands of another type raise their own type exception.
      {"trustedKeys written with a bool", w, {260, 128}, nullptr, over(yes), "Type: wrong type or no value: bool"},
      {"a server read with a U16 key", w, {258, 0}, over(one), nullptr, "Type: wrong type or no value: U16"},
      {"a server added as a key", w, {258, 128}, nullptr, over(SymmetricKey()),
       "Type: wrong type or no value: SymmetricKey"},
      {"an interface flag given as a string", w, {265, 128}, str, str, "Type: wrong type or no value: String"},
      // Ops not supported.
      {"op 1 on a scalar", w, {260, 1}, nullptr, nullptr, "OpNotSupported: operation 1 not supported on trustedKeys"},
      {"delete a scalar", w, {262, 129}, nullptr, nullptr,
       "OpNotSupported: operation 129 not supported on defaultSourceIntf"},
      {"op 4 on a collection", w, {258, 4}, nullptr, nullptr, "OpNotSupported: operation 4 not supported on server"},
      {"op 130 on a collection", w, {264, 130}, str, nullptr,
       "OpNotSupported: operation 130 not supported on serverModeDisabledIntf"},
      {"comparison on the entity", w, {0, 256}, w, nullptr, "OpNotSupported: operation 256 not supported on Config"},
      {"unknown attribute", w, {999, 0}, nullptr, nullptr, "UnknownAttr: unknown attribute: 999 of Config"},
  });
  // Nothing changed on the way.
  EXPECT_EQ(c->servers(), 3u);
  // The rows tried to add keys and delete one, so a check made after the change instead of before
  // it would show up in these counts.
  EXPECT_EQ(c->symmetricKeys(), 2u);
  EXPECT_EQ(c->trustedKeys(), String8("1,2"));
  // A null result is reported as "= none". Successful writes return null, so that is also what the
  // write rows in the other tables expect.
  EXPECT_EQ(outcome([&] { return Ptr<GenericIf>(); }), "= none");
  // valuePtr gives no interface to report, so the lambda returns null after the call. If nothing
  // were thrown, the outcome would be "= none" and the comparison would fail.
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> {
              w->valuePtr(Server::_fwkType());
              return nullptr;
            }),
            "Type: wrong type or no value: Config");
}

// The rows build on each other and must keep their order. For example, key 9 is read as absent
// before it is added, and the server count goes from 3 to 2 only after c.example is deleted.
TEST(EntityGenericIf, ConfigOperationsByAttribute) {
  Ptr<Config> c = sample("operations");
  Log typed;
  // The typed log later holds 8 entries for 11 writing rows. Writing "2" a second time and
  // deleting an absent server or an absent interface change nothing, so they notify nobody.
  auto recorder = observe<ConfigRecorder>(c, "typed", typed);
  auto w = genericOf(c.get());
  auto ro = genericOf(c.get(), true);
  U16 one = 1, nine = 9;
  bool yes = true, no = false;
  // It has the key of an existing server but a minpoll of 9 instead of 6. Adding it therefore
  // replaces b.example and leaves the number of servers as it was.
  Server changed = server("b.example", 9);
  run({
      {"read trustedKeys", ro, {260, 0}, nullptr, nullptr, "= '1,2'"},
      {"read doAuthentication", ro, {261, 0}, nullptr, nullptr, "= True"},
      {"read defaultSourceIntf", ro, {262, 0}, nullptr, nullptr,
       "= Value('Ntp::VrfAndIntf', ** {'vrf': 'mgmt', 'intf': 'Ethernet1'})"},
      {"read serverModeEnabledDefault", ro, {263, 0}, nullptr, nullptr, "= False"},
      {"write trustedKeys", w, {260, 128}, nullptr, over(String8("2")), "= none"},
      {"write the same text again", w, {260, 128}, nullptr, over(String8("2")), "= none"},
      {"write serverModeEnabledDefault", w, {263, 128}, nullptr, over(yes), "= none"},
      {"server count", ro, {258, 1}, nullptr, nullptr, "= 3"},
      {"server present", ro, {258, 3}, over(host("a.example")), nullptr, "= True"},
      {"server absent", ro, {258, 3}, over(host("zz")), nullptr, "= False"},
      {"read a server", ro, {258, 0}, over(host("a.example")), nullptr, text(server("a.example"))},
      {"read an absent server", ro, {258, 0}, over(host("zz")), nullptr, text(Server())},
      {"delete an absent server", w, {258, 129}, over(host("zz")), nullptr, text(Server())},
      {"replace a server", w, {258, 128}, nullptr, over(changed), "= none"},
      {"delete a server", w, {258, 129}, over(host("c.example")), nullptr, text(server("c.example"))},
      {"server count after", ro, {258, 1}, nullptr, nullptr, "= 2"},
      {"read a key", ro, {259, 0}, over(one), nullptr,
       "= Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'md5', 'secret': 'one'})"},
      {"read an absent key", ro, {259, 0}, over(nine), nullptr,
       "= Value('Ntp::SymmetricKey', ** {'keyId': 0, 'keyType': 'md5', 'secret': ''})"},
      {"add a key", w, {259, 128}, nullptr, over(SymmetricKey(9, sha1, "nine")), "= none"},
      {"delete a key", w, {259, 129}, over(one), nullptr,
       "= Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'md5', 'secret': 'one'})"},
      {"interface set true", ro, {264, 0}, over(String8("Ethernet2")), nullptr, "= True"},
      {"interface present with false", ro, {264, 3}, over(String8("Ethernet3")), nullptr, "= True"},
      {"interface present with false reads false", ro, {264, 0}, over(String8("Ethernet3")), nullptr, "= False"},
      {"interface count", ro, {264, 1}, nullptr, nullptr, "= 2"},
      {"set an interface", w, {265, 128}, over(String8("Ethernet5")), over(no), "= none"},
      {"delete an interface set true", w, {264, 129}, over(String8("Ethernet2")), nullptr, "= True"},
      {"delete an absent interface", w, {265, 129}, over(String8("none")), nullptr, "= False"},
  });
  // The generic writes are checked through the typed accessors too, so an interface that only
  // agreed with itself would not pass.
  EXPECT_EQ(c->trustedKeys(), String8("2"));
  EXPECT_TRUE(c->serverModeEnabledDefault());
  EXPECT_EQ(c->server(host("b.example")).minpoll(), 9);
  // Two keys at the start, plus key 9, minus key 1, leaves 2.
  EXPECT_EQ(c->symmetricKeys(), 2u);
  // Ethernet4 from the sample and Ethernet5 from the table make 2. Ethernet5 was added with false,
  // so it is counted although its flag reads false.
  EXPECT_TRUE(c->serverModeEnabledIntfs() == 2 && !c->serverModeEnabledIntf("Ethernet5"));
  // Every write reached the Config's observers exactly as a typed call.
  EXPECT_EQ(typed, (Log{"typed.onTrustedKeys", "typed.onServerModeEnabledDefault", "typed.onServer(b.example)",
                        "typed.onServer(c.example)", "typed.onSymmetricKey(9)", "typed.onSymmetricKey(1)",
                        "typed.onServerModeEnabledIntf(Ethernet5)", "typed.onServerModeDisabledIntf(Ethernet2)"}));
  // The change counter is the collection's, advanced by each insertion.
  U32 counter = w->attributeOp({258, 2}, nullptr, nullptr)->valueAs<U32>();
  // d.example is a new key, so this is an insertion and not a replacement. The test asks only that
  // the counter grows, not by how much.
  c->serverIs(server("d.example"));
  EXPECT_GT(w->attributeOp({258, 2}, nullptr, nullptr)->valueAs<U32>(), counter);
  // Reads carry the interface's read-only flag.
  EXPECT_TRUE(ro->attributeOp({258, 0}, over(host("a.example")), nullptr)->readOnly());
  // The flag belongs to the interface that was asked, not to the kind of result: a scalar read
  // through w is writable, while even a plain count read through ro is read-only.
  EXPECT_FALSE(w->attributeOp({260, 0}, nullptr, nullptr)->readOnly());
  EXPECT_TRUE(ro->attributeOp({258, 1}, nullptr, nullptr)->readOnly());
}

// The ids below 258 in this table belong to the framework, yet they go through the same checks as
// the Config's own: a key for name is refused like a key for trustedKeys, and isNondestructing can
// be read but not written.
TEST(EntityGenericIf, FrameworkAttributesAndNames) {
  Ptr<Config> c = sample("framework");
  auto w = genericOf(c.get());
  bool yes = true;
  U8 u8 = 0;
  run({
      {"name", w, {1, 0}, nullptr, nullptr, "= 'framework'"},
      {"no parent", w, {2, 0}, nullptr, nullptr, "= none"},
      {"isNondestructing", w, {6, 0}, nullptr, nullptr, "= False"},
      {"kivHasAttrLogInterface", w, {154, 0}, nullptr, nullptr, "= True"},
      {"isNondestructing is not written", w, {6, 128}, nullptr, over(yes),
       "OpNotSupported: operation 128 not supported on isNondestructing"},
      {"name with a key", w, {1, 0}, over(u8), nullptr, "BadIndex: attribute takes no index: name"},
      {"zeroReferences", w, {5, 0}, nullptr, nullptr, "OpNotSupported: operation 0 not supported on zeroReferences"},
      {"the stream channel", w, {153, 0}, nullptr, nullptr,
       "OpNotSupported: operation 0 not supported on kivNboAttrLogSaForMsgChannel"},
  });
  // The refused write carried the value true, so the flag would be true here if the write had gone
  // through before the error.
  EXPECT_FALSE(c->isNondestructing());
  Ptr<Config> parent = configFactory("top");
  // The parent is set only after the table has run, because the "no parent" row needs it to be
  // null. It also changes the child's text form, which the check on 'top/framework' below uses.
  c->parentIs(parent);
  EXPECT_EQ(w->attributeOp({2, 0}, nullptr, nullptr)->strRep(), String8("Entity('Ntp::Config', 'top')"));
  // The names behind the numeric ids used throughout these tests. An id that changes in the model
  // has to change here and in each table that uses it.
  struct {
    char const* name;
    Kiv::AttributeId id;
  } const ids[] = {{"name", 1},          {"parent", 2},          {"isNondestructing", 6},
                   {"kivHasAttrLogInterface", 154}, {"server", 258}, {"symmetricKey", 259},
                   {"trustedKeys", 260}, {"doAuthentication", 261}, {"defaultSourceIntf", 262},
                   {"serverModeEnabledDefault", 263}, {"serverModeDisabledIntf", 264},
                   {"serverModeEnabledIntf", 265}};
  // The name is streamed into the assertion because a failure inside the loop would otherwise not
  // tell which entry was wrong.
  for (auto const& k : ids) EXPECT_EQ(w->attributeId(k.name), k.id) << k.name;
  // The attribute is called "server"; "servers" is only the typed count accessor. A failed lookup
  // by name quotes the name in its message, while a failed lookup by id prints the bare number.
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> {
              w->attributeId("servers");
              return nullptr;
            }),
            "UnknownAttr: unknown attribute: 'servers' of Config");
  // The text form holds the path from the topmost parent, so 'framework' has become
  // 'top/framework'.
  EXPECT_EQ(w->strRep(), String8("Entity('Ntp::Config', 'top/framework')"));
  // Comparing addresses shows that valueAs refers to the Config itself and not to a copy.
  EXPECT_EQ(&w->valueAs<Config>(), c.get());
  // The expected pointer is cast to the requested base first, because in C++ a base subobject need
  // not have the same address as the whole object.
  EXPECT_EQ(w->valuePtr(Kiv::Entity::_fwkType()), static_cast<Kiv::Entity const*>(c.get()));
  EXPECT_EQ(w->valuePtr(Kiv::PtrInterface::_fwkType()), static_cast<Kiv::PtrInterface const*>(c.get()));
  EXPECT_EQ(w->valueType(), Config::_fwkType());
}

// Attribute ids are numbered per class: 258 is the server collection in Config but a boolean
// scalar here, and 259 is unknown to Status.
TEST(EntityGenericIf, StatusByAttribute) {
  Ptr<Status> s = statusFactory("status");
  Log typed;
  auto recorder = observe<StatusRecorder>(s, "typed", typed);
  // The cast selects the overload of genericIf that takes an object. Another overload takes an
  // argument list and constructs a new entity.
  auto w = Status::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(s.get()), false);
  auto ro = Status::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(s.get()), true);
  bool no = false;
  U8 u8 = 0;
  run({
      {"read", ro, {258, 0}, nullptr, nullptr, "= True"},
      {"read-only", ro, {258, 128}, nullptr, over(no), "Const: attempting to modify a const instance"},
      {"a key", w, {258, 0}, over(u8), nullptr, "BadIndex: attribute takes no index: restartsOnIntfChangesEnabled"},
      {"no value", w, {258, 128}, nullptr, nullptr, "Type: wrong type or no value: restartsOnIntfChangesEnabled"},
      {"another type", w, {258, 128}, nullptr, over(u8), "Type: wrong type or no value: U8"},
      {"op 1", w, {258, 1}, nullptr, nullptr, "OpNotSupported: operation 1 not supported on restartsOnIntfChangesEnabled"},
      {"write", w, {258, 128}, nullptr, over(no), "= none"},
      {"read back", ro, {258, 0}, nullptr, nullptr, "= False"},
      {"name", ro, {1, 0}, nullptr, nullptr, "= 'status'"},
      {"a Config attribute", w, {259, 0}, nullptr, nullptr, "UnknownAttr: unknown attribute: 259 of Status"},
  });
  // Of all the rows only one is a successful write, so there is exactly one notification. The
  // refused writes left none.
  EXPECT_EQ(typed, (Log{"typed.onRestartsOnIntfChangesEnabled"}));
  EXPECT_EQ(w->attributeId("restartsOnIntfChangesEnabled"), 258);
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> {
              w->valuePtr(Config::_fwkType());
              return nullptr;
            }),
            "Type: wrong type or no value: Status");
  // The only attribute is a scalar, so asking for an iterator raises at once and obj() is not
  // reached.
  EXPECT_EQ(outcome([&] { return w->attributeIteratorConst(258).obj(); }),
            "OpNotSupported: operation 0 not supported on an iterator of restartsOnIntfChangesEnabled");
}

// genericIf_ given no object or one of another class, a notifierIs to
// another class, and the descriptors' other two constructors.
TEST(EntityGenericIf, DescriptorsMakeInterfacesOnlyOverTheirOwnClass) {
  Ptr<Config> c = configFactory("own");
  // Both entities are named "own". That is no clash, because an entity is looked up by its type
  // name together with its own name.
  Ptr<Status> s = statusFactory("own");
  Kiv::KivType const* config = Config::_fwkType();
  Kiv::KivType const* status = Status::_fwkType();
  // Wrapping the result in a Ptr lets one helper take both real interfaces and a plain nullptr,
  // which the lambdas return when only the exception matters.
  auto made = [](auto&& make) { return outcome([&] { return Ptr<GenericIf>(make()); }); };
  EXPECT_EQ(made([&] { return config->genericIf_(nullptr, false); }), "Type: wrong type or no value: Config");
  // genericIf_ accepts only objects of its descriptor's class. genericIf, checked further down,
  // instead goes by the object's own class and yields a Status interface even when called on the
  // Config descriptor.
  EXPECT_EQ(made([&] { return config->genericIf_(s.get(), false); }), "Type: wrong type or no value: Config");
  EXPECT_EQ(made([&] { return status->genericIf_(c.get(), true); }), "Type: wrong type or no value: Status");
  EXPECT_EQ(made([&] { return status->genericIf_(nullptr, true); }), "Type: wrong type or no value: Status");
  // Through the generic entry point an object finds its own descriptor.
  EXPECT_EQ(config->genericIf(static_cast<Kiv::PtrInterface*>(s.get()), false)->valueType(), status);

  auto g = genericOf(c.get());
  EXPECT_EQ(made([&] {
              g->notifierIs(s);
              return nullptr;
            }),
            "Type: wrong type or no value: Config");
  // The refused notifierIs left the interface on its earlier Config and did not clear it.
  EXPECT_EQ(g->strRep(), String8("Entity('Ntp::Config', 'own')"));
  Ptr<Config> other = configFactory("other");
  g->notifierIs(other);
  EXPECT_EQ(g->strRep(), String8("Entity('Ntp::Config', 'other')"));
  Log log;
  // The observer is attached after the interface has moved to "other". The write to "own"
  // therefore leaves no trace, and the single entry comes from "other".
  auto r = observeGeneric(g, log);
  c->trustedKeysIs("old");
  other->trustedKeysIs("new");
  EXPECT_EQ(log, (Log{"260"}));

  // From an argument list: a new Config, held by the interface.
  EXPECT_EQ(made([&] { return config->genericIf(static_cast<GenericIf const*>(nullptr), false); }),
            "Type: wrong type or no value: Kiv::GenericIf::List_");
  // An empty list and a list whose first element is null give the same error: the name is missing
  // in both cases.
  EXPECT_EQ(made([&] { return config->genericIf(list({}).get(), false); }), "Type: wrong type or no value: name");
  EXPECT_EQ(made([&] { return config->genericIf(list({nullptr}).get(), false); }),
            "Type: wrong type or no value: name");
  bool yes = true;
  EXPECT_EQ(made([&] { return config->genericIf(list({over(yes)}).get(), false); }),
            "Type: wrong type or no value: bool");
  // The first argument is a valid name, so this error is about the surplus second argument.
  EXPECT_EQ(made([&] { return config->genericIf(list({over(String8("n")), over(yes)}).get(), false); }),
            "UnknownArg: unexpected argument: Config");
  // The read-only argument is true, yet the new interface is writable, as the next two checks
  // show. Contrast genericIfFromStrep below, where the same argument yields a read-only interface.
  Ptr<GenericIf> fresh = config->genericIf(list({over(String8("fresh"))}).get(), true);
  EXPECT_FALSE(fresh->readOnly());
  EXPECT_EQ(fresh->attributeOp({260, 128}, nullptr, over(String8("k"))), nullptr);
  // The new entity is registered under its name, and the lookup returns the very object the
  // interface holds.
  EXPECT_EQ(Kiv::Entity::liveEntity("Ntp::Config", "fresh").get(), &fresh->valueAs<Config>());
  Ptr<GenericIf> freshClone = fresh->clone();
  // The clone shares ownership of the entity, so dropping the first interface must not destroy it.
  // The value "k" can still be read through the clone.
  fresh = nullptr;
  EXPECT_EQ(freshClone->attributeOp({260, 0}, nullptr, nullptr)->strRep(), String8("'k'"));
  // This was the last holder. The Config is destroyed with it, and its name can no longer be
  // found.
  freshClone = nullptr;
  EXPECT_EQ(made([&] { return Kiv::Entity::liveEntity("Ntp::Config", "fresh"), nullptr; }),
            "Range: no entity Ntp::Config named 'fresh'");
  // Any text after "= " will do, since the point is only that Status can also be constructed from
  // a name.
  EXPECT_EQ(made([&] { return status->genericIf(list({over(String8("st"))}).get(), false); }).substr(0, 2), "= ");

  // From a reference text.
  EXPECT_EQ(config->genericIfFromStrep("Entity('Ntp::Config', 'own')", true)->strRep(),
            String8("Entity('Ntp::Config', 'own')"));
  EXPECT_TRUE(config->genericIfFromStrep("Entity('Ntp::Config', 'own')", true)->readOnly());
  // "None" is a readable reference to nothing and fails as a missing value, whereas a reference to
  // an entity of another class fails as a conversion, with Range.
  EXPECT_EQ(made([&] { return config->genericIfFromStrep("None", false); }), "Type: wrong type or no value: Config");
  EXPECT_EQ(made([&] { return config->genericIfFromStrep("Entity('Ntp::Status', 'own')", false); }),
            "Range: cannot convert reference to Ntp::Config");
}

// Walks a collection through an attribute iterator, as "KEY=VALUE" texts.
std::vector<std::string> walk(GenericIf::AttributeIteratorConst it) {
  std::vector<std::string> out;
  // The walk starts wherever the iterator stands, not at the first member. Tests use this to count
  // what is left after moving it, and they move their iterator in because it is taken by value.
  for (; it.nonNull(); it.inc()) out.push_back(it.key()->strRep().str() + "=" + it.obj()->strRep().str());
  return out;
}

TEST(EntityGenericIf, IteratorsFollowTheCollectionsOrder) {
  Ptr<Config> c = sample("iterate");
  auto g = genericOf(c.get(), true);
  std::vector<std::string> servers;
  // The expected texts come from the typed iterator and not from literals, so the test demands the
  // same order in both without fixing what that order is.
  for (auto it = c->serverIteratorConst(); !it.done(); ++it)
    servers.push_back(valueToStrep(it.key()).str() + "=" + valueToStrep(it.value()).str());
  EXPECT_EQ(walk(g->attributeIteratorConst(258)), servers);
  std::vector<std::string> keys;
  for (auto it = c->symmetricKeyIteratorConst(); !it.done(); ++it)
    keys.push_back(std::to_string(it.key()) + "=" + valueToStrep(it.value()).str());
  EXPECT_EQ(walk(g->attributeIteratorConst(259)), keys);
  auto disabled = walk(g->attributeIteratorConst(264));
  // The order of the interface names is not part of what is tested, so they are sorted before
  // being compared with literals.
  std::sort(disabled.begin(), disabled.end());
  EXPECT_EQ(disabled, (std::vector<std::string>{"'Ethernet2'=True", "'Ethernet3'=False"}));
  EXPECT_EQ(walk(g->attributeIteratorConst(265)), (std::vector<std::string>{"'Ethernet4'=True"}));

  // From a key: on the member with it, or exhausted.
  U16 two = 2, five = 5;
  auto at = g->attributeIteratorKeyConst(259, over(two));
  ASSERT_TRUE(at.nonNull());
  EXPECT_EQ(at.key()->strRep(), String8("2"));
  // A key of the right type that is not in the collection gives an exhausted iterator. Only a
  // missing key or one of the wrong type raises.
  EXPECT_FALSE(g->attributeIteratorKeyConst(259, over(five)).nonNull());
  EXPECT_FALSE(g->attributeIteratorKeyConst(258, over(host("zz"))).nonNull());
  EXPECT_EQ(outcome([&] { return g->attributeIteratorKeyConst(258, nullptr).obj(); }),
            "Type: wrong type or no value: vrfAndHost");
  EXPECT_EQ(outcome([&] { return g->attributeIteratorKeyConst(264, over(two)).obj(); }),
            "Type: wrong type or no value: U16");

  // Past the end, value and key are empty.
  auto end = g->attributeIteratorKeyConst(259, over(five));
  EXPECT_EQ(end.obj(), nullptr);
  EXPECT_EQ(end.key(), nullptr);
  // Advancing an exhausted iterator is allowed and leaves it exhausted.
  end.inc();
  EXPECT_FALSE(end.nonNull());

  // Values carry the interface's flag; keys are always read-only.
  auto w = genericOf(c.get());
  auto first = w->attributeIteratorConst(258);
  EXPECT_FALSE(first.obj()->readOnly());
  EXPECT_TRUE(first.key()->readOnly());
  EXPECT_TRUE(g->attributeIteratorConst(258).obj()->readOnly());

  // A clone walks on its own.
  auto clone = first.clone();
  // Only the clone moves. It then stands on the second of 3 servers, so walking it yields 2, which
  // is servers.size() - 1.
  clone.inc();
  EXPECT_NE(clone.key()->strRep(), first.key()->strRep());
  EXPECT_EQ(walk(std::move(clone)).size(), servers.size() - 1);

  // Changes during a walk: the member under the iterator is removed and the
  // walk goes on with the members after it.
  auto live = w->attributeIteratorConst(258);
  // Only the original 3 servers exist at this point. Removing the one under the iterator leaves 2,
  // and after inc() the walk yields exactly those, hence servers.size() - 1.
  c->serverDel(live.key()->valueAs<VrfAndHost>());
  live.inc();
  EXPECT_EQ(walk(std::move(live)).size(), servers.size() - 1);

  // Attributes that are not collections.
  EXPECT_EQ(outcome([&] { return g->attributeIteratorConst(260).obj(); }),
            "OpNotSupported: operation 0 not supported on an iterator of trustedKeys");
  // An id that no attribute has is reported as unknown, unlike the id of a scalar, which exists
  // but cannot be walked.
  EXPECT_EQ(outcome([&] { return g->attributeIteratorConst(777).obj(); }),
            "UnknownAttr: unknown attribute: 777 of Config");
}

// The iterator owns what it walks: misuse is refused, never a stray read.
TEST(EntityGenericIf, IteratorMisuseRaises) {
  Ptr<Config> c = sample("misuse");
  // It has the same contents as the first Config, so an iterator of one that is refused by the
  // other is refused for the object it walks and not for what it contains.
  Ptr<Config> other = sample("misuse-other");
  auto g = genericOf(c.get());
  auto it = g->attributeIteratorConst(258);
  EXPECT_EQ(it.genericIf(), Ptr<GenericIf const>(g));
  EXPECT_EQ(it.attrId(), 258);
  EXPECT_EQ(g->attributeIterator_iterDel(it), nullptr);
  // The lambdas passed in use the comma operator to discard a result that is not an interface,
  // such as that of inc() or nonNull(), and return null instead.
  auto afterDel = [&](auto&& use) { return outcome([&] { return Ptr<GenericIf>(use()); }); };
  // The message still names the server attribute, so a deleted iterator keeps its attribute id
  // even though it can no longer be used.
  std::string const deleted = "BadIterator: attribute iterator used after iterDel: server";
  EXPECT_EQ(afterDel([&] { return it.obj(); }), deleted);
  EXPECT_EQ(afterDel([&] { return it.key(); }), deleted);
  EXPECT_EQ(afterDel([&] { return it.inc(), nullptr; }), deleted);
  EXPECT_EQ(afterDel([&] { return it.nonNull(), nullptr; }), deleted);
  EXPECT_EQ(afterDel([&] { return it.clone(), nullptr; }), deleted);
  EXPECT_EQ(afterDel([&] { return it.del(), nullptr; }), deleted);
  // A default-constructed iterator was never attached to a collection. It is refused with the same
  // message, with its id 0 standing where the name would be.
  GenericIf::AttributeIteratorConst never;
  EXPECT_EQ(afterDel([&] { return g->attributeIterator_iterObj(never); }),
            "BadIterator: attribute iterator used after iterDel: attribute(0)");

  // Another Config's iterator, given to this interface.
  auto otherIt = genericOf(other.get())->attributeIteratorConst(258);
  EXPECT_EQ(afterDel([&] { return g->attributeIterator_iterObj(otherIt); }),
            "BadIterator: attribute iterator of server used with another object");
  // A server cursor labelled as another collection.
  auto server = g->attributeIteratorConst(258);
  // The cursor is cloned so that the forged iterator gets one of its own and "server" keeps a
  // usable one for the second forgery.
  auto cursor = server.cursor()->clone();
  // The interface is the right one and only the id is wrong: 259 is symmetricKey while the cursor
  // walks servers. This isolates the check that cursor and id belong together.
  GenericIf::AttributeIteratorConst forged(g, 259, std::move(cursor));
  EXPECT_EQ(afterDel([&] { return forged.obj(); }), "BadIterator: attribute iterator does not walk symmetricKey");
  EXPECT_EQ(afterDel([&] { return forged.inc(), nullptr; }),
            "BadIterator: attribute iterator does not walk symmetricKey");
  // Here the id is that of a scalar, so the error is that the attribute has no iterators at all,
  // not that the cursor is of the wrong kind.
  GenericIf::AttributeIteratorConst forgedScalar(g, 260, server.cursor()->clone());
  EXPECT_EQ(afterDel([&] { return forgedScalar.obj(); }),
            "OpNotSupported: operation 0 not supported on an iterator of trustedKeys");

  // The iterator keeps its Config alive after every other reference went.
  auto kept = g->attributeIteratorConst(264);
  g = nullptr;
  c = nullptr;
  EXPECT_TRUE(kept.nonNull());
  // The 2 members are Ethernet2 and Ethernet3 as set by sample(). Ethernet3 is walked although its
  // flag is false.
  EXPECT_EQ(walk(std::move(kept)).size(), 2u);
}

TEST(EntityGenericIf, AReleasedInterfaceHearsNothing) {
  Ptr<Config> c = configFactory("released");
  Log generic;
  auto g = genericOf(c.get());
  auto r = observeGeneric(g, generic);
  // The one entry is the interface's own registration on the Config. The generic recorder
  // registers with the interface, so it does not add to this list.
  EXPECT_EQ(c->kivNotifieeList().count(), 1u);
  c->doAuthenticationIs(true);
  EXPECT_EQ(generic, (Log{"261"}));
  r = nullptr;  // the observer held the interface
  g = nullptr;
  // Once its last holder is gone, the interface takes its registration off the Config, and later
  // changes have nobody to tell.
  EXPECT_EQ(c->kivNotifieeList().count(), 0u);
  c->doAuthenticationIs(false);
  c->serverIs(server("x"));
  EXPECT_EQ(generic, (Log{"261"}));
}

TEST(EntityGenericIf, AnInterfaceOutlivingItsEntityRaises) {
  Ptr<Config> c = sample("gone");
  auto g = genericOf(c.get());
  auto ro = genericOf(c.get(), true);
  Log generic;
  auto r = observeGeneric(g, generic);
  c = nullptr;  // the interfaces do not keep it
  EXPECT_EQ(Kiv::ptrCast<Kiv::GenericIfEntity>(g)->entity(), nullptr);
  // An interface without an entity prints the same "None" that stands for an empty reference.
  // Asking for its text does not raise, while the operations below do.
  EXPECT_EQ(g->strRep(), String8("None"));
  std::string const gone = "Type: wrong type or no value: Config";
  U16 one = 1;
  EXPECT_EQ(outcome([&] { return g->attributeOp({260, 0}, nullptr, nullptr); }), gone);
  EXPECT_EQ(outcome([&] { return g->attributeOp({258, 128}, nullptr, over(server("y"))); }), gone);
  EXPECT_EQ(outcome([&] { return g->attributeOp({259, 129}, over(one), nullptr); }), gone);
  EXPECT_EQ(outcome([&] { return g->attributeOp({6, 0}, nullptr, nullptr); }), gone);
  // The read-only check comes even before the check that the entity still exists, so this
  // interface reports Const and not the missing Config.
  EXPECT_EQ(outcome([&] { return ro->attributeOp({260, 128}, nullptr, nullptr); }),
            "Const: attempting to modify a const instance");
  EXPECT_EQ(outcome([&] { return g->clone(); }), gone);
  EXPECT_EQ(outcome([&] { return g->attributeIteratorConst(258).obj(); }), gone);
  EXPECT_EQ(outcome([&]() -> Ptr<GenericIf> {
              g->valuePtr(Config::_fwkType());
              return nullptr;
            }),
            gone);
  // The destruction of the Config and the refused operations after it told the observer nothing.
  EXPECT_TRUE(generic.empty());

  // The same holds for the interface of a parent and for one made from a
  // reference text: neither keeps its entity alive.
  Ptr<Config> child = configFactory("child"), top = configFactory("top-gone");
  child->parentIs(top);
  Ptr<GenericIf> parent = genericOf(child.get())->attributeOp({2, 0}, nullptr, nullptr);
  Ptr<GenericIf> named = Config::_fwkType()->genericIfFromStrep("Entity('Ntp::Config', 'top-gone')", true);
  ASSERT_EQ(Kiv::ptrCast<Kiv::GenericIfEntity>(named)->entity(), top);
  // The child has to let go of its parent first, so that clearing top afterwards leaves nothing in
  // this test holding the entity.
  child->parentIs(nullptr);
  top = nullptr;
  for (Ptr<GenericIf> const& i : {parent, named}) {
    EXPECT_EQ(Kiv::ptrCast<Kiv::GenericIfEntity>(i)->entity(), nullptr);
    EXPECT_EQ(i->strRep(), String8("None"));
    // Even the name, which any entity has, cannot be read once the entity is gone.
    EXPECT_EQ(outcome([&] { return i->attributeOp({1, 0}, nullptr, nullptr); }), gone);
  }
}

TEST(EntityGenericIf, CloneAndNotificationSwitch) {
  Ptr<Config> c = configFactory("clone");
  auto ro = genericOf(c.get(), true);
  auto copy = ro->clone();
  EXPECT_TRUE(copy->readOnly());
  EXPECT_TRUE(copy->hasNotificationActive());
  EXPECT_EQ(copy->strRep(), ro->strRep());
  // Each interface registers separately with the Config, so the original and its clone make 2.
  EXPECT_EQ(c->kivNotifieeList().count(), 2u);

  Log generic;
  auto r = observeGeneric(copy, generic);
  // Changes made while the switch is off are dropped, not queued: after "quiet" and "loud" the log
  // holds one entry, the one for "loud".
  copy->hasNotificationActiveIs(false);
  c->trustedKeysIs("quiet");
  copy->hasNotificationActiveIs(true);
  c->trustedKeysIs("loud");
  EXPECT_EQ(generic, (Log{"260"}));

  // Marked for deletion, the interface and its adapter go quiet; unmarked,
  // they speak again.
  copy->kivZombieIs(true);
  EXPECT_TRUE(copy->kivMarkedForDeletion());
  EXPECT_FALSE(copy->hasNotificationActive());
  c->trustedKeysIs("zombie");
  copy->kivZombieIs(false);
  EXPECT_FALSE(copy->kivMarkedForDeletion());
  EXPECT_TRUE(copy->hasNotificationActive());
  c->trustedKeysIs("alive");
  // Four writes were made and two were heard, "loud" and "alive".
  EXPECT_EQ(generic, (Log{"260", "260"}));
}

// The callbacks that are not attribute changes: isNondestructing reaches no
// generic observer, the framework's zero-references event silences the
// interface, and the adapter reports the interface as its reactor.
TEST(EntityGenericIf, OtherCallbacksAreForwarded) {
  Ptr<Config> c = configFactory("forwarded");
  auto g = genericOf(c.get());
  Log generic;
  auto r = observeGeneric(g, generic);
  // The adapter can be reached only through the concrete interface class. The unchecked downcast
  // is valid because genericOf was given a Config.
  auto* adapter = static_cast<Config::GenericIf_&>(*g).adapter();
  EXPECT_EQ(adapter->kivReactor(), g.get());
  EXPECT_TRUE(adapter->isWeakReference());
  // The only counted reference is c. Neither the interface nor its adapter adds one, which is why
  // an interface can outlive its Config.
  EXPECT_EQ(c->references(), 1u);
  c->isNondestructingIs(true);
  c->isNondestructingIs(false);
  EXPECT_TRUE(generic.empty());
  // A pending id that only the framework knows is delivered as it is.
  auto* entityIf = static_cast<Kiv::GenericIfEntity*>(g.get());
  // The pending id is set by hand and handleNotification called directly, which shows that
  // delivery passes on the id it finds without needing a real change. Delivery then resets the
  // pending id to 0.
  entityIf->pendingAttributeIdIs(Kiv::Entity::kNameId);
  entityIf->handleNotification(nullptr);
  EXPECT_EQ(generic, (Log{"1"}));
  EXPECT_EQ(entityIf->pendingAttributeId(), 0);
  // The event is raised directly while c still holds the Config. The object stays usable, and the
  // next write shows that the interface really has gone quiet.
  c->zeroReferencesIs(true);
  EXPECT_FALSE(g->hasNotificationActive());
  EXPECT_FALSE(adapter->hasNotificationActive());
  c->trustedKeysIs("unheard");
  EXPECT_EQ(generic, (Log{"1"}));
}

// A failing generic observer does not keep the others from being told, and
// the Config's own observers are told regardless.
TEST(EntityGenericIf, ObserversAreIsolatedFromEachOther) {
  // Only the overload with a key is overridden, so the test has to change a collection member; a
  // scalar change would go to the inherited overload and not fail.
  struct Failing : GenericRecorder {
    using GenericRecorder::GenericRecorder;
    void onAttribute(Kiv::AttributeId id, Ptr<GenericIf> const& key) override {
      // The call is logged before the exception is thrown, so the log proves that the failing
      // observer was reached.
      GenericRecorder::onAttribute(id, key);
      Kiv::throwRangeException("observer failed");
    }
  };
  Ptr<Config> c = configFactory("isolated");
  Log typed, generic;
  auto g = genericOf(c.get());
  // It is registered by hand, in the same steps as observeGeneric, because that helper creates
  // plain GenericRecorder objects only.
  auto failing = Kiv::makePtr<Failing>(generic);
  failing->notifierIs(g);
  failing->isRegisteredNotifieeIs(true);
  auto second = observeGeneric(g, generic);
  auto after = observe<ConfigRecorder>(c, "typed", typed);
  // The exception must not come out of this call either; if it did, the test would end here with
  // an error.
  c->serverModeEnabledIntfIs("Ethernet9", true);
  // The two equal entries come from the failing observer and the second one. A single entry would
  // mean that the failure had stopped the round.
  EXPECT_EQ(generic, (Log{"265('Ethernet9')", "265('Ethernet9')"}));
  EXPECT_EQ(typed, (Log{"typed.onServerModeEnabledIntf(Ethernet9)"}));
}

}  // namespace
}  // namespace Ntp
