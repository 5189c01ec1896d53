// ntpmodel edit as a process: scripts applied to a new entity through its
// generic interface, the state printed as the script that rebuilds it (and
// read back with --from), JSON, and every kind of error with its exact
// report and nothing on standard output.
#include <gtest/gtest.h>

#include "Tool.h"

namespace {

// Openings of three value literals, left unclosed so that each use adds the fields it needs and
// then "})". They stand before the strings built from them, as globals of one file are initialized
// in the order of their definitions.
std::string const S = "Value('Ntp::Server', ** {";
std::string const H = "Value('Ntp::VrfAndHost', ** {";
std::string const K = "Value('Ntp::SymmetricKey', ** {";
// The server as edit prints it, with every field. kScript gives only vrfAndHost and iburst, so the
// others show their defaults.
std::string const kServer = S + "'vrfAndHost': " + H +
                            "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), 'prefer': False, 'version': 0, 'sourceIntf': '', "
                            "'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})";
std::string const kScript = "add server " + S + "'vrfAndHost': " + H +
                            "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), 'iburst': True})\n"
                            "add symmetricKey " + K + "'keyId': 3, 'keyType': 'sha1', 'secret': 'hunter2'})\n"
                            "set trustedKeys '3'\n"
                            "set doAuthentication True\n"
                            "set serverModeEnabledIntf['Ethernet1'] True\n";

// secret is inserted as it is, so the caller supplies the quotes: "'hunter2'" for a shown secret,
// but a bare "<hidden>" for a masked one. The lines for defaultSourceIntf and
// serverModeEnabledDefault are there although kScript never sets them, while the empty
// serverModeDisabledIntf has no line.
std::string state(std::string const& secret) {
  return "add server " + kServer + "\nadd symmetricKey " + K + "'keyId': 3, 'keyType': 'sha1', 'secret': " + secret +
         "})\nset trustedKeys '3'\nset doAuthentication True\nset defaultSourceIntf Value('Ntp::VrfAndIntf', ** "
         "{'vrf': 'default', 'intf': ''})\nset serverModeEnabledDefault False\n"
         "set serverModeEnabledIntf['Ethernet1'] True\n";
}

TEST(EditCommand, AppliesAndPrintsTheState) {
  // Without a SCRIPT argument, the script is read from standard input; the call with "-" further
  // down asks for the same explicitly.
  tool::Result r = tool::run({"edit"}, kScript);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, state("<hidden>"));

  // The state with its secrets is a script: read back with --from, it is
  // the same state; edits then apply to it. Members come in the
  // collection's own order, the same for the same contents.
  tool::Scratch scratch;
  r = tool::run({"edit", "--show-secrets", "-"}, kScript);
  EXPECT_EQ(r.out, state("'hunter2'"));
  std::string const saved = scratch.file("state", r.out);
  // The empty script on standard input changes nothing, so the output must equal the saved state.
  // The secrets had to be shown when it was saved, since "<hidden>" would not bring the key back.
  r = tool::run({"edit", "--show-secrets", "--from", saved}, "");
  EXPECT_EQ(r.out, state("'hunter2'"));
  // Here the edits come from a file. clear and del remove the server and the key, so no line is
  // left for either, and Ethernet2 is printed ahead of Ethernet1 although it was set later.
  r = tool::run({"edit", "--from=" + saved, scratch.file("more", "clear server\ndel symmetricKey 3\n"
                                                                 "set serverModeEnabledIntf['Ethernet2'] False\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "set trustedKeys '3'\nset doAuthentication True\nset defaultSourceIntf Value('Ntp::VrfAndIntf', ** "
            "{'vrf': 'default', 'intf': ''})\nset serverModeEnabledDefault False\n"
            "set serverModeEnabledIntf['Ethernet2'] False\nset serverModeEnabledIntf['Ethernet1'] True\n");

  // JSON keeps empty collections as [] and gives a masked secret as null. The key type that the
  // script leaves out comes back as md5.
  r = tool::run({"edit", "--format=json", "--name", "site"}, "add symmetricKey " + K + "'keyId': 3, 'secret': 'x'})\n");
  EXPECT_EQ(r.out,
            "{\"type\":\"Ntp::Config\",\"name\":\"site\",\"attributes\":{\"server\":[],\"symmetricKey\":[{\"keyId\":3,"
            "\"keyType\":\"md5\",\"secret\":null}],\"trustedKeys\":\"\",\"doAuthentication\":false,"
            "\"defaultSourceIntf\":{\"vrf\":\"default\",\"intf\":\"\"},\"serverModeEnabledDefault\":false,"
            "\"serverModeDisabledIntf\":[],\"serverModeEnabledIntf\":[]}}\n");

  r = tool::run({"edit", "--type", "Ntp::Status"}, "set restartsOnIntfChangesEnabled False\n");
  EXPECT_EQ(r.out, "set restartsOnIntfChangesEnabled False\n");
}

// One failing run. err is the whole of standard error, compared exactly, with the source, line and
// column of each mistake.
struct Case {
  char const* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;
};

TEST(EditCommand, Errors) {
  tool::Scratch scratch;
  // The stray x is in column 83: 17 characters of command, 31 of K, 22 up to the secret, 9 for the
  // quoted secret, then "})" and a blank. The mask in the report has the same 9 characters, so the
  // caret, indented by 2 like the line, still points at the x.
  std::string const from = scratch.file("from", "add symmetricKey " + K + "'keyId': 3, 'secret': 'hunter2'}) x\n"
                                                "set doAuthentication True\n");
  // Status 1 is for faults in a script, a type or a file, and 2 for a wrong command line, which
  // also adds the "Try" line. Reading goes on after a mistake, so one run reports those of both
  // scripts. A refused command is reported at column 1, where the command starts.
  Case const cases[] = {
      {"errors of both scripts, each with its source; secrets masked",
       {"edit", "--from", from, "-"},
       "set doAuthentication Yes\nclear symmetricKey\ndel server 'x'\n",
       1,
       "ntpmodel edit: " + from + ":1:83: unexpected text after the value\n"
       "  add symmetricKey " + K + "'keyId': 3, 'secret': *********}) x\n"
       "                                                                                    ^\n"
       "ntpmodel edit: <stdin>:1:22: expected True or False\n"
       "  set doAuthentication Yes\n"
       "                       ^\n"
       "ntpmodel edit: <stdin>:3:12: expected \"Value\"\n"
       "  del server 'x'\n"
       "             ^\n"},
      {"deleting a member that is not there",
       {"edit"},
       "set serverModeEnabledIntf['Ethernet1'] True\ndel serverModeEnabledIntf 'Ethernet2'\n",
       1,
       "ntpmodel edit: <stdin>:2:1: cannot del serverModeEnabledIntf: no member with key 'Ethernet2'\n"
       "  del serverModeEnabledIntf 'Ethernet2'\n"
       "  ^\n"},
      {"a refusal in --from's script", {"edit", "--from", scratch.file("f2", "del symmetricKey 9\n")}, "", 1,
       "ntpmodel edit: " + scratch.path("f2") + ":1:1: cannot del symmetricKey: no member with key 9\n"
       "  del symmetricKey 9\n  ^\n"},
      {"not an entity type", {"edit", "--type", "Ntp::Server"}, "", 1,
       "ntpmodel edit: 'Ntp::Server' is not an entity type with a generic interface\n"},
      {"unknown type", {"edit", "--type=Config"}, "", 1,
       "ntpmodel edit: unknown type 'Config'; did you mean 'Ntp::Config'?\n"},
      {"an unreadable script", {"edit", scratch.path("absent")}, "", 1,
       "ntpmodel edit: cannot read " + scratch.path("absent") + ": No such file or directory\n"},
      {"both from standard input", {"edit", "--from", "-", "-"}, "", 2,
       "ntpmodel edit: --from and SCRIPT cannot both be standard input\nTry 'ntpmodel edit --help'.\n"},
      {"an empty name", {"edit", "--name="}, "", 2, "ntpmodel edit: --name needs a name\nTry 'ntpmodel edit --help'.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    tool::Result r = tool::run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    // Holds even where earlier commands succeeded, as with Ethernet1 before the failing del: a
    // partial state is never printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
