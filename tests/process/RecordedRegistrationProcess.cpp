// The model library loaded with a ready registry: the reactor is fed the
// namespace once, the eight types in order, and each type's attributes with
// their ids, flags and introspection values, as transcribed below; the
// handles are filled.
#include <cstdint>

#include "ModelLibrary.h"

namespace {

// The two 32-bit halves of an attribute's flags, in the order in which the recorder prints them:
// low, a slash, high.
struct Pattern {
  std::uint32_t low, high;
};
// Some patterns differ in a few bits only, so copy them with care: F9 and F10 share the high word,
// and their low words differ by 0x01800000. In the schema below, F10 goes with the attributes that
// have an index or key type, F9 with the other model attributes of Config and Status numbered from
// 258.
constexpr Pattern F1{0x00220109, 0x40000400}, F2{0x00220001, 0x40000410}, F3{0x00220005, 0x00000400},
    F4{0x00220001, 0x40000400}, F5{0x00220107, 0x00000400}, F6{0x00020001, 0x40200400},
    F7{0x00002043, 0x01000000}, F8{0x00022001, 0x00000400}, F9{0x00220143, 0x01000400},
    F10{0x01a20143, 0x01000400};
// The attributes every entity type copies from the framework's entity type.
constexpr Pattern kName{0x00220001, 0x00000400}, kParent{0x00220001, 0x00000400},
    kZeroRefs{0x00002001, 0x01000000}, kChannel{0x00000001, 0x00000400};

// One expected attribute, filled by position in the tables below.
struct Attr {
  int id;
  char const* name;
  Pattern flags;
  unsigned introspection;
  // Full type names of the attribute's type, index type and key type ("-"
  // for none).
  char const* type;
  // The index comes before the key, so a row with a key only must write "-" here, as "server"
  // does.
  char const* index = "-";
  char const* key = "-";
};
// The name is the short one but the base is a full name, because the recorder logs them that way;
// a type without a base has "-".
struct Type {
  char const* name;
  char const* base;
  std::vector<Attr> attrs;
};

// Returns a new list on each call, to which Config and Status each append their own attributes.
std::vector<Attr> entityCopies() {
  return {{1, "name", kName, 2, "Kiv::String"},
          {2, "parent", kParent, 0, "Kiv::Entity"},
          {5, "zeroReferences", kZeroRefs, 0, "bool"},
          {153, "kivNboAttrLogSaForMsgChannel", kChannel, 0, "Kiv::PtrInterface"}};
}

// The expected registration, written by hand so that it does not depend on what the library
// reports. The order of types and attributes matters, since the logs are compared line by line.
std::vector<Type> schema() {
  std::vector<Attr> config = entityCopies();
  // Attributes stand in the order in which they are registered, not by id: after the copies 1, 2,
  // 5 and 153 come 6, 154 and then 258 onwards.
  for (Attr a : std::initializer_list<Attr>{
           {6, "isNondestructing", F7, 0, "bool"},
           {154, "kivHasAttrLogInterface", F8, 8, "bool"},
           {258, "server", F10, 34, "Ntp::Server", "-", "Ntp::VrfAndHost"},
           {259, "symmetricKey", F10, 34, "Ntp::SymmetricKey", "-", "U16"},
           {260, "trustedKeys", F9, 2, "Kiv::String"},
           {261, "doAuthentication", F9, 2, "bool"},
           {262, "defaultSourceIntf", F9, 2, "Ntp::VrfAndIntf"},
           {263, "serverModeEnabledDefault", F9, 2, "bool"},
           {264, "serverModeDisabledIntf", F10, 2, "bool", "Kiv::String"},
           {265, "serverModeEnabledIntf", F10, 2, "bool", "Kiv::String"}})
    config.push_back(a);
  std::vector<Attr> status = entityCopies();
  for (Attr a : std::initializer_list<Attr>{{6, "isNondestructing", F7, 0, "bool"},
                                            {154, "kivHasAttrLogInterface", F8, 8, "bool"},
                                            {258, "restartsOnIntfChangesEnabled", F9, 2, "bool"}})
    status.push_back(a);
  // A model type used by an attribute of another stands before it, for example Version and
  // VrfAndHost before Server.
  return {
      {"Version", "-", {{2, "value", F1, 2, "U8"}, {3, "min", F2, 0, "U8"}, {4, "max", F2, 0, "U8"}}},
      {"VrfAndHost",
       "-",
       {{2, "vrf", F1, 2, "Ip::VrfName"}, {3, "ipOrHost", F1, 2, "Kiv::String"}, {4, "hash", F3, 8, "U32"}}},
      {"VrfAndIntf",
       "-",
       {{2, "vrf", F1, 2, "Ip::VrfName"}, {3, "intf", F1, 2, "Lumbo::IntfId"}, {4, "hash", F3, 8, "U32"}}},
      {"Server",
       "-",
       {{2, "vrfAndHost", F1, 2, "Ntp::VrfAndHost"},
        {3, "vrf", F4, 0, "Ip::VrfName"},
        {4, "ipOrHost", F4, 0, "Kiv::String"},
        {5, "prefer", F5, 2, "bool"},
        {6, "version", F5, 2, "Ntp::Version"},
        {7, "sourceIntf", F5, 2, "Kiv::String"},
        {8, "burst", F5, 2, "bool"},
        {9, "iburst", F5, 2, "bool"},
        {10, "minpoll", F5, 2, "U8"},
        {11, "maxpoll", F5, 2, "U8"},
        {12, "keyId", F5, 2, "U16"}}},
      {"KeyType", "-", {{0, "md5", F6, 0, "Ntp::KeyType"}, {1, "sha1", F6, 0, "Ntp::KeyType"}}},
      {"SymmetricKey",
       "-",
       {{2, "keyId", F1, 2, "U16"}, {3, "keyType", F1, 2, "Ntp::KeyType"}, {4, "secret", F1, 2, "Kiv::String"}}},
      {"Config", "Kiv::Entity", config},
      {"Status", "Kiv::Entity", status},
  };
}

TEST(RecordedRegistrationProcess, ReactorIsFedTheWholeSchemaInOrder) {
  auto recorder = Kiv::makePtr<ModelLibrary::RecordingReactor>();
  // The recorder must be in place before the load, because the types register while dlopen runs.
  Kiv::IntrospectionReactor::globalIs(recorder);
  void* lib = ModelLibrary::load();
  ASSERT_NE(lib, nullptr);

  // Builds the log the recorder should hold, in the line format of RecordingReactor::describe. The
  // server attribute, for example, gives "attr Config 258 server 0x01a20143/0x01000400 34
  // Ntp::Server - Ntp::VrfAndHost".
  std::vector<std::string> expected{"namespace Ntp"};
  std::size_t attrs = 0;
  for (Type const& t : schema()) {
    expected.push_back(std::string("type ") + t.name + " base " + t.base);
    for (Attr const& a : t.attrs) {
      expected.push_back(Kiv::format("attr %s %d %s 0x%08x/0x%08x %u %s %s %s", t.name, a.id, a.name, a.flags.low,
                                     a.flags.high, a.introspection, a.type, a.index, a.key)
                             .str());
      // Each attribute is closed before the next one starts, so Version with its 3 attributes
      // takes 8 lines: the type, 3 pairs and the exit.
      expected.push_back("attrExit");
      ++attrs;
    }
    expected.push_back("exit");
  }
  // Closes the namespace, which stays open across all the types.
  expected.push_back("exit");
  // 3 + 3 + 3 + 11 + 2 + 3 for the values, 14 for Config and 7 for Status. The count catches a row
  // that went missing from the table and from the library alike, which the comparison of the logs
  // would not.
  EXPECT_EQ(attrs, 46u);  // the schema above is complete
  EXPECT_EQ(recorder->log, expected);

  // The types carry their full names, kinds and arguments.
  Kiv::KivType const* server = Kiv::KivType::typeNode("Ntp::Server");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->fullName().str(), "Ntp::Server");
  EXPECT_TRUE(server->isValue());
  EXPECT_TRUE(server->hasGenericIfSupport());
  // Only the key is a constructor argument; the remaining fields of Server are not listed.
  EXPECT_EQ(server->constructorArgNames(), std::vector<Kiv::String8>{"vrfAndHost"});
  EXPECT_EQ(server->constructorArgTypes(), std::vector<Kiv::String8>{"Ntp::VrfAndHost"});
  Kiv::KivType const* keyType = Kiv::KivType::typeNode("Ntp::KeyType");
  EXPECT_TRUE(keyType->isEnumType());
  EXPECT_FALSE(keyType->valAttr());  // the enumeration has no attribute "value"
  Kiv::KivType const* version = Kiv::KivType::typeNode("Ntp::Version");
  ASSERT_TRUE(version->valAttr());
  // The id of the "value" row in the schema above.
  EXPECT_EQ(version->valAttr()->id(), 2);
  EXPECT_EQ(version->size(), 1u);
  Kiv::KivType const* config = Kiv::KivType::typeNode("Ntp::Config");
  EXPECT_TRUE(config->isEntity());
  EXPECT_EQ(config->base(), Kiv::KivType::typeNode("Kiv::Entity"));
  Kiv::Ptr<Kiv::KivAttr const> serverAttr = config->typeAttr()->attr("server");
  ASSERT_TRUE(serverAttr);
  EXPECT_EQ(serverAttr->keyType(), Kiv::KivType::typeNode("Ntp::VrfAndHost"));
  EXPECT_EQ(serverAttr->keyName().str(), "vrfAndHost");
  EXPECT_EQ(config->typeAttr()->attr("serverModeDisabledIntf")->indexType(), Kiv::KivType::typeNode("Kiv::String"));

  // Every handle is the attribute of its name in the type's table.
  for (char const* h : ModelLibrary::kConfigHandles) {
    // "serverAttr_" has 11 characters; the first 6 give "server".
    std::string name(h, std::string_view(h).size() - 5);  // without "Attr_"
    // The handle is a pointer variable inside the library: p says that the symbol exists, *p that
    // registration has filled it.
    Kiv::Ptr<Kiv::KivAttr const> const* p = ModelLibrary::handle(lib, "Config", h);
    ASSERT_TRUE(p && *p) << h;
    // Compares addresses: the handle must share the table's own attribute, not hold an equal copy.
    EXPECT_EQ(p->get(), config->typeAttr()->attr(name.c_str()).get()) << h;
  }
  for (char const* h : ModelLibrary::kStatusHandles) {
    Kiv::Ptr<Kiv::KivAttr const> const* p = ModelLibrary::handle(lib, "Status", h);
    ASSERT_TRUE(p && *p) << h;
    // Config has handles of the same names for the framework's attributes; the owner shows that
    // these belong to Status.
    EXPECT_EQ((*p)->owner(), Kiv::KivType::typeNode("Ntp::Status"));
  }

  // Later accessor calls register nothing more.
  std::size_t calls = recorder->log.size();
  using Accessor = Kiv::KivType* (*)();
  // Looked up by its mangled name, since this program does not link the model library. The call
  // must leave the log at the length it had after the load.
  reinterpret_cast<Accessor>(dlsym(lib, "_ZN3Ntp6Server8_fwkTypeEv"))();
  EXPECT_EQ(recorder->log.size(), calls);
}

}  // namespace
