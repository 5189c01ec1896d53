// The model's type descriptors: made once, filed by full name, derived from
// the framework's entity type where they should be; generic interfaces from
// an address, from argument lists (each error in its order) and from text;
// the attribute handles of a normal load; entities by name and from a
// stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "Outcome.h"
#include "framework/kiv/stream/StreamKit.h"
#include "model/Ntp.h"

namespace Ntp {
namespace {

using namespace Ntp::testing;
using Kiv::KivType;
using Kiv::Ptr;

// Descriptors are compared by pointer, not by content: the static accessor called twice, an
// instance's own fwkType() and the lookup by full name must all give one object. A second
// descriptor with equal content would fail.
TEST(Descriptor, MadeOnceFiledAndDerived) {
  EXPECT_EQ(Config::_fwkType(), Config::_fwkType());
  Ptr<Config> c = configFactory("descriptor");
  EXPECT_EQ(c->fwkType(), Config::_fwkType());
  EXPECT_EQ(Server().fwkType(), Server::_fwkType());
  struct {
    KivType const* type;
    char const* fullName;
    // Null means the type has no base. Only Config and Status name one, and the same field decides
    // at the end of the loop whether the type must appear among the entity type's derived types.
    KivType const* base;
  } cases[] = {
      {Version::_fwkType(), "Ntp::Version", nullptr},
      {VrfAndHost::_fwkType(), "Ntp::VrfAndHost", nullptr},
      {VrfAndIntf::_fwkType(), "Ntp::VrfAndIntf", nullptr},
      {Server::_fwkType(), "Ntp::Server", nullptr},
      {_fwkType_KeyType(), "Ntp::KeyType", nullptr},
      {SymmetricKey::_fwkType(), "Ntp::SymmetricKey", nullptr},
      {Config::_fwkType(), "Ntp::Config", Kiv::Entity::_fwkType()},
      {Status::_fwkType(), "Ntp::Status", Kiv::Entity::_fwkType()},
  };
  // The link is checked in both directions: each type names its base, and the base lists the type.
  // The list may hold other types too, so it is searched, not compared as a whole.
  auto const& derived = Kiv::Entity::_fwkType()->derivedTypes();
  for (auto const& k : cases) {
    SCOPED_TRACE(k.fullName);
    EXPECT_EQ(k.type->fullName().str(), k.fullName);
    EXPECT_EQ(KivType::typeNode(k.fullName), k.type);
    EXPECT_EQ(k.type->base(), k.base);
    EXPECT_TRUE(k.type->isNondestructing());
    EXPECT_TRUE(k.type->hasGenericIfSupport());
    bool isDerived = std::any_of(derived.begin(), derived.end(), [&](auto const& d) { return d.get() == k.type; });
    // This also fails when a value type such as Version turns up in the entity type's list, not
    // just when Config or Status is absent from it.
    EXPECT_EQ(isDerived, k.base != nullptr);
  }
}

TEST(Descriptor, HandlesOfANormalLoad) {
  // Each row holds the address of a static handle, not a copy of it, so the loop looks at the
  // handle itself. Ids are unique within one type only: 258 is server in Config but
  // restartsOnIntfChangesEnabled in Status, and 6, 153 and 154 occur in both.
  std::pair<Ptr<Kiv::KivAttr const> const*, Kiv::AttributeId> cases[] = {
      {&Config::isNondestructingAttr_, 6},       {&Config::kivNboAttrLogSaForMsgChannelAttr_, 153},
      {&Config::kivHasAttrLogInterfaceAttr_, 154}, {&Config::serverAttr_, 258},
      {&Config::symmetricKeyAttr_, 259},         {&Config::trustedKeysAttr_, 260},
      {&Config::doAuthenticationAttr_, 261},     {&Config::defaultSourceIntfAttr_, 262},
      {&Config::serverModeEnabledDefaultAttr_, 263}, {&Config::serverModeDisabledIntfAttr_, 264},
      {&Config::serverModeEnabledIntfAttr_, 265}, {&Status::isNondestructingAttr_, 6},
      {&Status::kivNboAttrLogSaForMsgChannelAttr_, 153}, {&Status::kivHasAttrLogInterfaceAttr_, 154},
      {&Status::restartsOnIntfChangesEnabledAttr_, 258},
  };
  for (auto [handle, id] : cases) {
    // An assertion that ends the test, because the next line dereferences the handle and a null
    // one would crash the run. The id is printed to tell which row failed.
    ASSERT_TRUE(*handle) << id;
    EXPECT_EQ((*handle)->id(), id);
  }
  // Equal ids cannot show which type a handle belongs to, so the owner is compared as well. For
  // the Status handle this matters most, as Config has an attribute with the same name and the
  // same id 6.
  EXPECT_EQ(Config::serverAttr_->owner(), Config::_fwkType());
  EXPECT_EQ(Status::isNondestructingAttr_->owner(), Status::_fwkType());
}

TEST(Descriptor, GenericIfOfAnAddressOrOfTheDefault) {
  // The cast picks the overload that takes an address; a bare nullptr would not say which pointer
  // overload is meant. A null address stands for the type's default value, here seen through a
  // read-only interface.
  Ptr<GenericIf> g = Server::_fwkType()->genericIf(static_cast<void const*>(nullptr), true);
  EXPECT_TRUE(g->readOnly());
  EXPECT_TRUE(g->hasNotificationActive());
  EXPECT_EQ(g->valueAs<Server>(), Server());
  EXPECT_EQ(g->valueAs<Server>().vrfAndHost().vrf(), Ip::VrfName("default"));
  // The texts pin down the defaults field by field: the vrf is 'default' and not empty, a key has
  // type 'md5', and a Version is 0.
  std::pair<KivType const*, std::string> defaults[] = {
      {VrfAndHost::_fwkType(), "Value('Ntp::VrfAndHost', ** {'vrf': 'default', 'ipOrHost': ''})"},
      {VrfAndIntf::_fwkType(), "Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})"},
      {SymmetricKey::_fwkType(), "Value('Ntp::SymmetricKey', ** {'keyId': 0, 'keyType': 'md5', 'secret': ''})"},
      {Version::_fwkType(), "0"},
      {_fwkType_KeyType(), "'md5'"},
  };
  for (auto const& [type, text] : defaults)
    EXPECT_EQ(type->genericIf(static_cast<void const*>(nullptr), false)->strRep().str(), text);
  // With a real address the interface shows the value found there, 3, and not the default 0 of the
  // row above.
  Version v(3);
  EXPECT_EQ(Version::_fwkType()->genericIf(static_cast<void const*>(&v), false)->strRep().str(), "3");
}

TEST(Descriptor, GenericIfFromArgumentLists) {
  // The widths matter. A std::uint8_t is what Version takes, while the std::uint16_t is refused by
  // Version but accepted as the key id of a SymmetricKey.
  std::uint8_t five = 5, four = 4;
  std::uint16_t seven = 7;
  Kiv::String8 host("h");
  Ip::VrfName vrf("v");
  Lumbo::IntfId eth(Kiv::String8("Ethernet9"));
  // Reduces a call to one text, so that results and errors can share a column: "= " and the
  // value's text on success, otherwise the kind of error and its message.
  auto make = [](KivType const* t, Ptr<GenericIf> const& args) {
    return outcome([&] { return t->genericIf(args.get(), true); });
  };
  // The rows fix the order of the checks. A lone String for VrfAndIntf is reported as a wrong
  // type, not as a missing intf, and the U16 7 fails Version on its type although 5 is already out
  // of range. A missing or null argument is reported by its parameter's name, a wrong one by the
  // type that was given. Surplus arguments are reported when those before them fit.
  struct {
    char const* what;
    KivType const* type;
    Ptr<GenericIf> args;
    std::string expected;
  } cases[] = {
      {"no list", Server::_fwkType(), nullptr, "Type: wrong type or no value: Kiv::GenericIf::List_"},
      {"not a list", Server::_fwkType(), over(five), "Type: wrong type or no value: Kiv::GenericIf::List_"},
      {"empty: the default", VrfAndIntf::_fwkType(), list({}),
       "= Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})"},
      {"one argument short", VrfAndIntf::_fwkType(), list({over(vrf)}), "Type: wrong type or no value: intf"},
      {"a null argument", VrfAndHost::_fwkType(), list({nullptr, over(host)}), "Type: wrong type or no value: vrf"},
      {"wrong type before missing", VrfAndIntf::_fwkType(), list({over(host)}),
       "Type: wrong type or no value: String"},
      {"too many", VrfAndIntf::_fwkType(), list({over(vrf), over(eth), over(host)}),
       "UnknownArg: unexpected argument: VrfAndIntf"},
      {"pair", VrfAndIntf::_fwkType(), list({over(vrf), over(eth)}),
       "= Value('Ntp::VrfAndIntf', ** {'vrf': 'v', 'intf': 'Ethernet9'})"},
      {"version 5", Version::_fwkType(), list({over(five)}),
       "Range: Version::value < Version::min or > Version::max not allowed"},
      {"version 4", Version::_fwkType(), list({over(four)}), "= 4"},
      {"version of a U16", Version::_fwkType(), list({over(seven)}), "Type: wrong type or no value: U16"},
      {"server from its key", Server::_fwkType(), list({over(VrfAndHost(vrf, host))}),
       "= " + valueToStrep(Server(VrfAndHost(vrf, host))).str()},
      {"server with more", Server::_fwkType(), list({over(VrfAndHost()), over(five)}),
       "UnknownArg: unexpected argument: Server"},
      {"key", SymmetricKey::_fwkType(), list({over(seven), over(sha1), over(host)}),
       "= Value('Ntp::SymmetricKey', ** {'keyId': 7, 'keyType': 'sha1', 'secret': 'h'})"},
      {"key without secret", SymmetricKey::_fwkType(), list({over(seven), over(sha1)}),
       "Type: wrong type or no value: secret"},
      {"key type has none", _fwkType_KeyType(), list({}),
       "Internal: Ntp::KeyType: genericIf of an argument list not supported"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    // The last row raises an InternalException, which is given its own prefix here so that it
    // compares as text like the other errors.
    try {
      got = make(c.type, c.args);
    } catch (Kiv::InternalException const& e) {
      got = std::string("Internal: ") + e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
  // Made from a list, an interface is writable whatever was asked.
  EXPECT_FALSE(Version::_fwkType()->genericIf(list({over(four)}).get(), true)->readOnly());
}

TEST(Descriptor, GenericIfFromText) {
  Server s(VrfAndHost(Ip::VrfName("a"), "b"));
  // Moves one attribute off its default, so the round trip through text has more to carry than the
  // server's key.
  s.iburstIs(true);
  // Attributes left out of the text take their defaults: keyId 3 alone gives 'md5' and an empty
  // secret, whereas an argument list without the secret is an error. Text after the value is
  // refused with its position: the value takes 41 characters and a space follows, so counted from
  // zero "junk" starts at 42.
  struct {
    KivType const* type;
    Kiv::String8 text;
    std::string expected;
  } cases[] = {
      {Server::_fwkType(), valueToStrep(s), "= " + valueToStrep(s).str()},
      {Version::_fwkType(), "4", "= 4"},
      {Version::_fwkType(), "5", "Range: Version::value < Version::min or > Version::max not allowed"},
      {_fwkType_KeyType(), "'sha1'", "= 'sha1'"},
      {_fwkType_KeyType(), "'sha2'", "Range: KeyType"},
      {VrfAndHost::_fwkType(), "Value('Ntp::VrfAndHost', ** {'vrf': 'x'}) junk",
       "Range: junk at column 42 deserializing Value('Ntp::VrfAndHost', ** {'vrf': 'x'}) junk"},
      {SymmetricKey::_fwkType(), "Value('Ntp::SymmetricKey', ** {'keyId': 3})",
       "= Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'md5', 'secret': ''})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text.str());
    EXPECT_EQ(outcome([&] { return c.type->genericIfFromStrep(c.text, true); }), c.expected);
  }
  // Text honours the read-only request, unlike an argument list, which gives a writable interface
  // even when asked for a read-only one.
  EXPECT_TRUE(Server::_fwkType()->genericIfFromStrep(valueToStrep(s), true)->readOnly());
}

TEST(Descriptor, EntityByName) {
  // The result is held as the base class Entity, so the checks on fwkType() show that the object
  // made really is a Config.
  Ptr<Kiv::Entity> e = Config::_fwkType()->newEntity("made-by-type", nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fwkType(), Config::_fwkType());
  EXPECT_EQ(e->name().str(), "made-by-type");
  EXPECT_EQ(Status::_fwkType()->newEntity("s", nullptr)->fwkType(), Status::_fwkType());
}

// An entity from a stream: named by the input's next string, through the
// type's own descriptor or through the framework's base class; the input is
// read exactly that far. A payload that ends inside the string raises the
// stream's exception, a null input the framework's null check.
TEST(Descriptor, EntityFromAStream) {
  using streamkit::inputWith;
  using streamkit::str;
  // Four bytes follow the string. They must still be there afterwards, which is how the test sees
  // that the entity took its name and read no further.
  Ptr<Kiv::NboAttrLog::In> in = inputWith(str("from-stream") + "tail");
  Ptr<Kiv::Entity> e = Config::_fwkType()->newEntity(in, Kiv_BitSet(), 0, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fwkType(), Config::_fwkType());
  EXPECT_EQ(e->name().str(), "from-stream");
  EXPECT_EQ(in->remaining(), 4u);

  // Held as the framework's base class, so the calls below go through the general interface and
  // must still make a Status.
  KivType const* status = Status::_fwkType();
  // A non-empty bit set and a non-zero number are passed this time; neither may change the type or
  // the name of the entity.
  e = status->newEntity(inputWith(str("s")), Kiv_BitSet(0x3), 7, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fwkType(), status);
  EXPECT_EQ(e->name().str(), "s");

  // The cast gives both elements one type, which the braced list needs for its element type to be
  // deduced.
  for (KivType const* type : {static_cast<KivType const*>(Config::_fwkType()), status}) {
    SCOPED_TRACE(type->fullName().str());
    // The length announces 10 bytes but 3 follow, so the input ends inside the characters. The
    // two-character literal below ends earlier still, inside the length itself.
    std::string payload = streamkit::u32(10) + "abc";
    EXPECT_THROW(type->newEntity(inputWith(payload), Kiv_BitSet(), 0, nullptr), Kiv::StreamException);
    EXPECT_THROW(type->newEntity(inputWith("\x01\x00"), Kiv_BitSet(), 0, nullptr), Kiv::StreamException);
    EXPECT_THROW(type->newEntity(Ptr<Kiv::NboAttrLog::In>(), Kiv_BitSet(), 0, nullptr), Kiv::RangeException);
  }
}

}  // namespace
}  // namespace Ntp
