// The edit-script lines that watch prints for each kind of change, read
// from the entity as it stands, and that they replay as a script: a plain
// attribute, a collection member added and removed, an index set and
// removed, a collection as a whole, and what no script edits.
#include "tools/ntpmodel/ChangeLines.h"

#include <gtest/gtest.h>

#include "Kiv/KivType.h"
#include "tools/ntpmodel/Stream.h"

namespace {

// Looks the type up by its registered name and parses the text into a generic value. The result of
// typeNode is used unchecked, so the name must be one the registry knows. Callers pass on the raw
// pointer from get(), so the returned Ptr has to stay alive across that call.
Kiv::Ptr<Kiv::GenericIf> value(char const* type, std::string const& text) {
  return Kiv::KivType::typeNode(type)->genericIfFromStrep(Kiv::String8(text), true);
}

// Serves both as the key of a server member and, nested in a larger text, as that server's
// vrfAndHost field.
std::string const kHost = "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'})";
std::string const kKey = "Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})";

TEST(ChangeLines, EachKindOfChangeAsTheLinesThatMakeIt) {
  ntpmodel::Served s = ntpmodel::newServed();
  // An empty result means that the script applied without error. ASSERT ends the test otherwise,
  // since every case below reads this state.
  ASSERT_TRUE(ntpmodel::applyScript("add server Value('Ntp::Server', ** {'vrfAndHost': " + kHost +
                                        "})\nadd symmetricKey " + kKey +
                                        "\nset doAuthentication True\nset serverModeEnabledIntf['Ethernet1'] True\n",
                                    "<test>", *s.configIf, true)
                  .empty());
  Kiv::GenericIf const& c = *s.configIf;
  using lines = std::vector<std::string>;
  Kiv::Ptr<Kiv::GenericIf> host = value("Ntp::VrfAndHost", kHost);
  // ntp9 is never added, and ethernet index 2 below is never set. changeLines is not told whether
  // a member came or went: it looks the key up in the entity, so a present key gives add or set
  // and an absent one gives del.
  Kiv::Ptr<Kiv::GenericIf> gone = value("Ntp::VrfAndHost", "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp9'})");
  Kiv::Ptr<Kiv::GenericIf> eth1 = value("Kiv::String", "'Ethernet1'");
  Kiv::Ptr<Kiv::GenericIf> eth2 = value("Kiv::String", "'Ethernet2'");
  // The script gave only vrfAndHost; the printed line spells out the other fields at their
  // defaults.
  std::string const server = "Value('Ntp::Server', ** {'vrfAndHost': " + kHost +
                             ", 'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': False, "
                             "'minpoll': 0, 'maxpoll': 0, 'keyId': 0})";
  // Attribute numbers belong to a type: 258 is server on the Config but
  // restartsOnIntfChangesEnabled on the Status. A null key means the whole attribute, which for a
  // collection is a clear followed by its members. The last argument shows secrets; false prints
  // <hidden>.
  struct Case {
    char const* what;
    std::vector<std::string> got, expected;
  } const cases[] = {
      {"a plain attribute", ntpmodel::changeLines(c, 261, nullptr, true), lines({"set doAuthentication True # ntp"})},
      {"a member there", ntpmodel::changeLines(c, 258, host.get(), true), lines({"add server " + server + " # ntp"})},
      {"a member gone", ntpmodel::changeLines(c, 258, gone.get(), true),
       lines({"del server Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp9'}) # ntp"})},
      {"an index there", ntpmodel::changeLines(c, 265, eth1.get(), true),
       lines({"set serverModeEnabledIntf['Ethernet1'] True # ntp"})},
      {"an index gone", ntpmodel::changeLines(c, 265, eth2.get(), true),
       lines({"del serverModeEnabledIntf 'Ethernet2' # ntp"})},
      {"a collection as a whole", ntpmodel::changeLines(c, 259, nullptr, false),
       lines({"clear symmetricKey # ntp",
              "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': <hidden>}) # ntp"})},
      {"an attribute no script edits", ntpmodel::changeLines(c, 6, nullptr, true),
       lines({"# ntp changed isNondestructing"})},
      {"an attribute the type lacks", ntpmodel::changeLines(c, 999, nullptr, true), lines({"# ntp changed 999"})},
      {"the Status", ntpmodel::changeLines(*s.statusIf, 258, nullptr, true),
       lines({"set restartsOnIntfChangesEnabled True # ntp-status"})},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.got, k.expected);
  }
  // With the secrets shown, the lines of what is there rebuild the Config
  // on a new one: they read back as a script.
  ntpmodel::Served again = ntpmodel::newServed();
  // The key is added first so that the clear line, element [0] of the 259 result, has a member to
  // remove. Element [1] then adds it back, the only member there is. Secrets must be shown here,
  // as <hidden> would not carry the secret over.
  std::string const lines1 = "add symmetricKey " + kKey + " # ntp\n" +
                             ntpmodel::changeLines(c, 258, host.get(), true)[0] + "\n" +
                             ntpmodel::changeLines(c, 261, nullptr, true)[0] + "\n" +
                             ntpmodel::changeLines(c, 265, eth1.get(), true)[0] + "\n" +
                             ntpmodel::changeLines(c, 259, nullptr, true)[0] + "\n" +
                             ntpmodel::changeLines(c, 259, nullptr, true)[1] + "\n";
  EXPECT_TRUE(ntpmodel::applyScript(lines1, "<replay>", *again.configIf, true).empty());
  // Comparing with secrets shown makes a lost or altered secret fail the test too.
  EXPECT_EQ(ntpmodel::stateText(*again.configIf, true), ntpmodel::stateText(c, true));
}

}  // namespace
