// ntpmodel schema: the types of the live registry with their attributes, as
// text and as JSON.
#include <gtest/gtest.h>

#include <algorithm>

#include "Tool.h"

namespace {

// Runs the tool's schema command through tool::run and checks its exit status, standard output
// and, in places, its standard error. A value type as text and an enumeration as JSON are compared
// whole; an entity is checked by its head line and chosen rows, because its size varies. The run
// without a type name is checked by the order and number of its head lines. The tests share no
// state, so their order does not matter.
TEST(Schema, OneType) {
  tool::Result r = tool::run({"schema", "Ntp::Version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Ntp::Version (value, 1 bytes, generic interface)\n"
            "  constructor(value: U8)\n"
            "  id  name   type  kind       key  flags                  introspection\n"
            "  2   value  U8    attribute  -    0x00220109/0x40000400  0x02\n"
            "  3   min    U8    attribute  -    0x00220001/0x40000410  0x00\n"
            "  4   max    U8    attribute  -    0x00220001/0x40000410  0x00\n");

  // JSON gives the flag words as decimal numbers where the text form gives hex: 131073 is
  // 0x00020001 and 1075840000 is 0x40200400.
  r = tool::run({"schema", "--format=json", "Ntp::KeyType"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"types\":[{\"name\":\"Ntp::KeyType\",\"descriptor\":\"Ntp::KeyType\",\"kind\":\"enumeration\","
            "\"base\":null,\"size\":4,\"typeFlags\":[17,536870912],\"genericIf\":true,\"constructor\":[],"
            "\"attributes\":["
            "{\"id\":0,\"name\":\"md5\",\"type\":\"Ntp::KeyType\",\"kind\":\"enumerator\",\"keyName\":null,"
            "\"keyType\":null,\"indexType\":null,\"flags\":[131073,1075840000],\"introspection\":0},"
            "{\"id\":1,\"name\":\"sha1\",\"type\":\"Ntp::KeyType\",\"kind\":\"enumerator\",\"keyName\":null,"
            "\"keyType\":null,\"indexType\":null,\"flags\":[131073,1075840000],\"introspection\":0}]}]}\n");
}

TEST(Schema, CollectionsSetsAndFunctionsOfAnEntity) {
  tool::Result r = tool::run({"schema", "Ntp::Config"});
  EXPECT_EQ(r.status, 0);
  std::string const& out = r.out;
  // The size depends on the build; the rest of the head line does not.
  std::string head = out.substr(0, out.find('\n'));
  EXPECT_TRUE(head.starts_with("Ntp::Config (entity, base Kiv::Entity, ")) << head;
  EXPECT_TRUE(head.ends_with(" bytes, generic interface)")) << head;
  // The rows include their column padding, which differs from type to type, so a longer name or
  // key in this type can change the spacing expected here.
  for (char const* row : {
           "  258  server                        Ntp::Server        collection  vrfAndHost: Ntp::VrfAndHost  "
           "0x01a20143/0x01000400  0x22\n",
           "  259  symmetricKey                  Ntp::SymmetricKey  collection  keyId: U16                   "
           "0x01a20143/0x01000400  0x22\n",
           "  154  kivHasAttrLogInterface        bool               function    -                            "
           "0x00022001/0x00000400  0x08\n",
           "  264  serverModeDisabledIntf        bool               set         Kiv::String                  "
           "0x01a20143/0x01000400  0x02\n",
       })
    EXPECT_NE(out.find(row), std::string::npos) << row;
}

TEST(Schema, EveryRegisteredTypeInNameOrder) {
  tool::Result r = tool::run({"schema"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> heads;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    // A head line starts in column one and its rows are indented, so the first character tells
    // them apart. "Ntp::Version (value, ..." leaves "Ntp::Version".
    if (!line.empty() && line[0] != ' ') heads.push_back(line.substr(0, line.find(' ')));
    at = end + 1;
  }
  // The order is by bytes, and equal neighbours pass as sorted; the counts below are what catch a
  // listed type printed twice.
  EXPECT_TRUE(std::is_sorted(heads.begin(), heads.end()));
  for (char const* t : {"Ntp::Version", "Ntp::VrfAndHost", "Ntp::VrfAndIntf", "Ntp::Server", "Ntp::KeyType",
                        "Ntp::SymmetricKey", "Ntp::Config", "Ntp::Status", "U8", "Kiv::String", "Kiv::Name"})
    EXPECT_EQ(std::count(heads.begin(), heads.end(), t), 1) << t;
  // A second name of one descriptor says whose it is.
  EXPECT_NE(r.out.find("Kiv::Name (value, the descriptor of Kiv::String, "), std::string::npos);
}

TEST(Schema, UnknownType) {
  struct Case {
    std::string type, err;
  };
  // A missing namespace earns a suggestion, a wrong letter case does not. An empty argument is an
  // unknown type, unlike no argument, which lists the registry.
  Case const cases[] = {
      {"Config", "ntpmodel schema: unknown type 'Config'; did you mean 'Ntp::Config'?\n"},
      {"Ntp::config", "ntpmodel schema: unknown type 'Ntp::config'\n"},
      {"", "ntpmodel schema: unknown type ''\n"},
  };
  for (Case const& c : cases) {
    tool::Result r = tool::run({"schema", c.type});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
