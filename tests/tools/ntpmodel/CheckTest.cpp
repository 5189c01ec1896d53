// ntpmodel check: the canonical form of a value's text, or the error with
// where it was found, the field being read and a caret; secrets masked in
// everything printed unless --show-secrets.
#include <gtest/gtest.h>

#include "Tool.h"

namespace {

std::string const K = "Value('Ntp::SymmetricKey', ** {";
std::string const S = "Value('Ntp::Server', ** {";
std::string const H = "Value('Ntp::VrfAndHost', ** {";

struct Case {
  char const* what;
  std::vector<std::string> args;  // after "check"
  std::string input;              // standard input
  int status;
  std::string out;
  std::string err;
};

void expectCases(std::vector<Case> const& cases) {
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool::Result r = tool::run(args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Check, CanonicalForm) {
  std::string const server = S + "'vrfAndHost': " + H +
                             "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), 'prefer': True, 'version': 4, 'sourceIntf': '', "
                             "'burst': False, 'iburst': False, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})\n";
  expectCases({
      {"fields in any order and spacing, the rest at their defaults",
       {"--type", "Ntp::Server", "Value('Ntp::Server',**{'version':4,'prefer':True,'vrfAndHost':" + H +
                                     "'ipOrHost':'ntp1','vrf':'mgmt'})})"},
       "", 0, server, ""},
      {"from standard input, its final newline dropped",
       {"--type", "Ntp::Server"},
       S + "\n  'prefer': True,\n  'version': 4,\n  'vrfAndHost': " + H + "'vrf': 'mgmt', 'ipOrHost': 'ntp1'})\n})\n",
       0, server, ""},
      {"\"-\" is standard input", {"--type", "U16", "-"}, "65535\r\n", 0, "65535\n", ""},
      {"a builtin type", {"--type", "bool", "False"}, "", 0, "False\n", ""},
      {"an enumeration", {"--type", "Ntp::KeyType", "\"sha1\""}, "", 0, "'sha1'\n", ""},
      {"json", {"--format=json", "--type", "Ntp::Version", "3"}, "", 0, "{\"type\":\"Ntp::Version\",\"value\":3,\"text\":\"3\"}\n",
       ""},
  });
}

TEST(Check, SecretsMaskedUnlessAsked) {
  std::string const key = K + "'keyId': 7, 'keyType': 'sha1', 'secret': 'hunter2'})";
  expectCases({
      {"masked", {"--type", "Ntp::SymmetricKey", key}, "", 0,
       K + "'keyId': 7, 'keyType': 'sha1', 'secret': <hidden>})\n", ""},
      {"shown", {"--show-secrets", "--type", "Ntp::SymmetricKey", key}, "", 0, key + "\n", ""},
      {"masked in json", {"--format=json", "--type", "Ntp::SymmetricKey", key}, "", 0,
       "{\"type\":\"Ntp::SymmetricKey\",\"value\":{\"keyId\":7,\"keyType\":\"sha1\",\"secret\":null},\"text\":\"Value('Ntp::SymmetricKey', ** {'keyId': 7, 'keyType': 'sha1', "
       "'secret': <hidden>})\"}\n",
       ""},
      // A secret with quotes and escapes is masked whole; so is the empty
      // one, whose emptiness is not shown either.
      {"escaped", {"--type", "Ntp::SymmetricKey", K + "'secret': 'a\\'b\\x00\"c'})"}, "", 0,
       K + "'keyId': 0, 'keyType': 'md5', 'secret': <hidden>})\n", ""},
      {"empty", {"--type", "Ntp::SymmetricKey", K + "})"}, "", 0,
       K + "'keyId': 0, 'keyType': 'md5', 'secret': <hidden>})\n", ""},
      // In an error, the echoed input keeps its length so that the caret
      // stays in place, and the message is masked too (the junk error
      // quotes the whole input).
      {"junk after a key", {"--type", "Ntp::SymmetricKey", key + " x"}, "", 1, "",
       "ntpmodel check: <argument>:1:85: junk at column 84 deserializing " + K +
           "'keyId': 7, 'keyType': 'sha1', 'secret': <hidden>}) x\n  " + K +
           "'keyId': 7, 'keyType': 'sha1', 'secret': *********}) x\n" + std::string(86, ' ') + "^\n"},
      {"junk shown", {"--show-secrets", "--type", "Ntp::SymmetricKey", key + " x"}, "", 1, "",
       "ntpmodel check: <argument>:1:85: junk at column 84 deserializing " + key + " x\n  " + key + " x\n" +
           std::string(86, ' ') + "^\n"},
      // A field name spelt with an escape, a double-quoted secret and an
      // unterminated one are found as well.
      {"escaped field name", {"--type", "Ntp::SymmetricKey", K + "\"secr\\x65t\": \"abc\", 'keyId': x})"}, "", 1,
       "",
       "ntpmodel check: <argument>:1:61: expected an integer (reading field 'keyId')\n  " + K +
           "\"secr\\x65t\": *****, 'keyId': x})\n" + std::string(62, ' ') + "^\n"},
      {"unterminated secret", {"--type", "Ntp::SymmetricKey", K + "'keyId': 1, 'secret': 'abc"}, "", 1, "",
       "ntpmodel check: <argument>:1:58: unterminated string (reading field 'secret')\n  " + K +
           "'keyId': 1, 'secret': ****\n" + std::string(59, ' ') + "^\n"},
  });
}

TEST(Check, ErrorsWithCaretAndField) {
  expectCases({
      {"bad boolean", {"--type", "Ntp::Server", S + "'prefer': Tru})"}, "", 1, "",
       "ntpmodel check: <argument>:1:36: expected True or False (reading field 'prefer')\n  " + S +
           "'prefer': Tru})\n" + std::string(37, ' ') + "^\n"},
      {"nested key", {"--type", "Ntp::Server", S + "'vrfAndHost': " + H + "'bogus': 1})})"}, "", 1, "",
       "ntpmodel check: <argument>:1:69: VrfAndHost has no such attribute: bogus\n  " + S + "'vrfAndHost': " + H +
           "'bogus': 1})})\n" + std::string(70, ' ') + "^\n"},
      {"a limit checked after the parse", {"--type", "Ntp::Server", S + "'minpoll': 18})"}, "", 1, "",
       "ntpmodel check: <argument>:1:37: Server::minpoll > 17 not allowed\n  " + S + "'minpoll': 18})\n" +
           std::string(38, ' ') + "^\n"},
      {"premature end", {"--type", "Ntp::Server", S}, "", 1, "",
       "ntpmodel check: <argument>:1:26: premature end of value type Server\n  " + S + "\n" + std::string(27, ' ') +
           "^\n"},
      {"empty text", {"--type", "Ntp::Version", ""}, "", 1, "",
       "ntpmodel check: <argument>:1:1: expected an integer (reading field 'value')\n  \n  ^\n"},
      {"out of range", {"--type", "U8", "300"}, "", 1, "", "ntpmodel check: <argument>:1:1: 300 out of range for U8\n  300\n  ^\n"},
      // Line and column of a multi-line text; a tab stays a tab under the
      // line, so the caret lines up in a terminal; control bytes show as ?.
      {"second line", {"--type", "Ntp::Server"}, S + "\n\t'keyId':\x01 7})\n", 1, "",
       "ntpmodel check: <stdin>:2:10: expected an integer (reading field 'keyId')\n  \t'keyId':? 7})\n  \t        ^\n"},
      // A multi-byte character counts as one column: the 'x' is byte 45
      // but column 45 (1-based) after the two bytes of the é.
      {"utf-8", {"--type", "Ntp::Server", S + "'sourceIntf': '\xc3\xa9', 'x': 1})"}, "", 1, "",
       "ntpmodel check: <argument>:1:45: Server has no such attribute: x\n  " + S +
           "'sourceIntf': '\xc3\xa9', 'x': 1})\n" + std::string(46, ' ') + "^\n"},
      {"json error on standard error", {"--format=json", "--type", "Ntp::Server", S + "'prefer': Tru})"}, "", 1, "",
       "{\"error\":\"expected True or False\",\"source\":\"<argument>\",\"line\":1,\"column\":36,\"field\":\"prefer\"}\n"},
  });
}

TEST(Check, TypeErrors) {
  expectCases({
      {"short name", {"--type", "Server", "x"}, "", 1, "",
       "ntpmodel check: unknown type 'Server'; did you mean 'Ntp::Server'?\n"},
      {"unknown", {"--type", "Ntp::Nothing", "x"}, "", 1, "", "ntpmodel check: unknown type 'Ntp::Nothing'\n"},
      {"no text form", {"--type", "Kiv::Entity", "x"}, "", 1, "", "ntpmodel check: type 'Kiv::Entity' has no text form\n"},
  });
}

}  // namespace
