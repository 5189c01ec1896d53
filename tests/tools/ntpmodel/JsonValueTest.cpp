// ntpmodel under --format=json, as programs use it: values as JSON shaped
// by their types, strings as UTF-8 (other bytes escaped, and read back),
// states that edit prints and edit --from reads back, and every error as
// one JSON object a line on standard error.
#include <gtest/gtest.h>

#include "Tool.h"

namespace {

// These three prefixes leave the braces open, so a test appends the fields and then "})" itself.
// Their lengths count in expected columns: S is 25 characters, so in "add server " + S +
// "'iburst': 1})" the value starts at 11 + 25 + 10 + 1 = column 47.
std::string const S = "Value('Ntp::Server', ** {";
std::string const H = "Value('Ntp::VrfAndHost', ** {";
std::string const K = "Value('Ntp::SymmetricKey', ** {";

using tool::Case;
using tool::expectCases;

TEST(JsonValue, Utf8PassesAndOtherBytesAreEscaped) {
  tool::Scratch scratch;
  // The tool is given the bare relative name, and the cases run with the scratch directory as
  // their last argument, so this link is what the first case opens. No link is made for the 0xff
  // name, which is why that case gets "No such file or directory".
  ASSERT_EQ(::symlink(NTP_LIBRARY, scratch.path("lib-\xc3\xa9.so").c_str()), 0);
  // The tail of the expected line after the library name. The comparison is exact, so the order of
  // the types is part of what is checked.
  std::string const types =
      "\"types\":[\"Ntp::Version\",\"Ntp::VrfAndHost\",\"Ntp::VrfAndIntf\",\"Ntp::Server\",\"Ntp::KeyType\","
      "\"Ntp::SymmetricKey\",\"Ntp::Config\",\"Ntp::Status\"]}\n";
  expectCases({{"a name in UTF-8", {"types", "--format=json", "lib-\xc3\xa9.so"}, "", 0,
                "{\"library\":\"lib-\xc3\xa9.so\"," + types, ""},
               {"a byte that is not UTF-8, in an error", {"types", "--format=json", "lib-\xff.so"}, "", 1, "",
                "{\"error\":\"cannot read lib-\\udcff.so: No such file or directory\"}\n"}},
              scratch.path(""));
  // A host name holding both: the text form writes escapes, the JSON the
  // bytes; and the JSON reads back to the same value.
  std::string const host = H + "'vrf': 'mgmt', 'ipOrHost': 'h\\xc3\\xa9\\xff'})";
  // The argument holds the escapes as plain ASCII, backslash and all; the tool's own parser turns
  // them into the four bytes h, 0xc3, 0xa9 and 0xff.
  tool::Result r = tool::run({"check", "--format=json", "--type", "Ntp::VrfAndHost", host});
  // The same host appears twice in different forms. Under "value" it is the bytes themselves, with
  // only 0xff escaped; under "text" it is the text form, whose backslashes JSON doubles, so \xc3
  // is written \\xc3.
  EXPECT_EQ(r.out, "{\"type\":\"Ntp::VrfAndHost\",\"value\":{\"vrf\":\"mgmt\",\"ipOrHost\":\"h\xc3\xa9\\udcff\"},\"text\":\"" +
                       H + "'vrf': 'mgmt', 'ipOrHost': 'h\\\\xc3\\\\xa9\\\\xff'})\"}\n");
  // Here the odd byte comes before the well-formed pair and stands in a key, so escaping is
  // checked on keys as well as on field values.
  r = tool::run({"edit", "--format=json", "--type", "Ntp::Config"},
                "set serverModeEnabledIntf['\\xff\\xc3\\xa9'] True\n");
  // The output is fed back in below, so a failed first run has to end the test here.
  ASSERT_EQ(r.status, 0) << r.err;
  // A keyed attribute is an array of key and value objects, not a JSON object with the keys as
  // member names.
  EXPECT_NE(r.out.find("\"serverModeEnabledIntf\":[{\"key\":\"\\udcff\xc3\xa9\",\"value\":true}]"), std::string::npos);
  // No --type is passed: the type is taken from the state that was just printed.
  tool::Result back = tool::run({"edit", "--format=json", "--from", "-"}, r.out);
  EXPECT_EQ(back.out, r.out) << back.err;
}

TEST(JsonValue, ValuesAreJsonShapedByTheirType) {
  // Builds the whole output line of check. The value must already be JSON, and the text is put
  // between quotes as it is, so it must hold no double quote or backslash. For example,
  // checked("bool", "true", "True") gives {"type":"bool","value":true,"text":"True"} and a
  // newline.
  auto checked = [](std::string const& type, std::string const& value, std::string const& text) {
    return "{\"type\":\"" + type + "\",\"value\":" + value + ",\"text\":\"" + text + "\"}\n";
  };
  // This string is both the argument and the expected "text", so it has to list every field in the
  // order and spelling in which the tool prints them.
  std::string const server = S + "'vrfAndHost': " + H +
                             "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), 'prefer': True, 'version': 4, 'sourceIntf': 'Et1', "
                             "'burst': False, 'iburst': True, 'minpoll': 4, 'maxpoll': 17, 'keyId': 65535})";
  std::string const key = K + "'keyId': 7, 'keyType': 'sha1', 'secret': 'hunter2'})";
  // The two secret cases share one input. Without --show-secrets the JSON has null and the text
  // has <hidden> without quotes; with it, the text equals the input again.
  expectCases({
      {"bool", {"check", "--format=json", "--type", "bool", "True"}, "", 0, checked("bool", "true", "True"), ""},
      {"U32", {"check", "--format=json", "--type", "U32", "4294967295"}, "", 0,
       checked("U32", "4294967295", "4294967295"), ""},
      {"an enumeration: its name", {"check", "--format=json", "--type", "Ntp::KeyType", "'sha1'"}, "", 0,
       checked("Ntp::KeyType", "\"sha1\"", "'sha1'"), ""},
      {"a wrapper: what it holds", {"check", "--format=json", "--type", "Ntp::Version", "4"}, "", 0,
       checked("Ntp::Version", "4", "4"), ""},
      {"a string type", {"check", "--format=json", "--type", "Lumbo::IntfId", "'Ethernet1'"}, "", 0,
       checked("Lumbo::IntfId", "\"Ethernet1\"", "'Ethernet1'"), ""},
      {"a record, nested, every field", {"check", "--format=json", "--type", "Ntp::Server", server}, "", 0,
       checked("Ntp::Server",
               "{\"vrfAndHost\":{\"vrf\":\"mgmt\",\"ipOrHost\":\"ntp1\"},\"prefer\":true,\"version\":4,\"sourceIntf\":"
               "\"Et1\",\"burst\":false,\"iburst\":true,\"minpoll\":4,\"maxpoll\":17,\"keyId\":65535}",
               server),
       ""},
      {"a secret is null unless shown", {"check", "--format=json", "--type", "Ntp::SymmetricKey", key}, "", 0,
       checked("Ntp::SymmetricKey", "{\"keyId\":7,\"keyType\":\"sha1\",\"secret\":null}",
               K + "'keyId': 7, 'keyType': 'sha1', 'secret': <hidden>})"),
       ""},
      {"shown", {"check", "--format=json", "--show-secrets", "--type", "Ntp::SymmetricKey", key}, "", 0,
       checked("Ntp::SymmetricKey", "{\"keyId\":7,\"keyType\":\"sha1\",\"secret\":\"hunter2\"}", key), ""},
  });
}

// Gives two servers, a key, plain attributes and both keyed attributes a value. After C++ and
// script escapes are read, the secret is a'b"c\d, so it holds both kinds of quote and a backslash,
// each of which must survive the script form and the JSON form.
std::string const kSite =
    "add server " + S + "'vrfAndHost': " + H + "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), 'iburst': True, 'version': 3})\n"
    "add server " + S + "'vrfAndHost': " + H + "'vrf': 'default', 'ipOrHost': 'ntp2'}), 'minpoll': 6})\n"
    "add symmetricKey " + K + "'keyId': 3, 'keyType': 'sha1', 'secret': 'a\\'b\"c\\\\d'})\n"
    "set trustedKeys '3'\nset doAuthentication True\n"
    "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'red', 'intf': 'Ethernet2'})\n"
    "set serverModeEnabledIntf['Ethernet1'] True\nset serverModeDisabledIntf['Management1'] False\n";

TEST(JsonValue, EditStatesRoundTrip) {
  // --show-secrets is needed for the round trip: a masked secret is printed as null, and reading
  // such a state back is an error.
  tool::Result json = tool::run({"edit", "--format=json", "--show-secrets", "--name", "site"}, kSite);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"symmetricKey\":[{\"keyId\":3,\"keyType\":\"sha1\",\"secret\":\"a'b\\\"c\\\\d\"}]"),
            std::string::npos);
  // An entry whose value is false is still printed; it is not treated as absent.
  EXPECT_NE(json.out.find("\"serverModeDisabledIntf\":[{\"key\":\"Management1\",\"value\":false}]"), std::string::npos);
  // The JSON state reads back to the same state, name included, in either
  // form of output.
  tool::Result again = tool::run({"edit", "--format=json", "--show-secrets", "--from", "-"}, json.out);
  EXPECT_EQ(again.status, 0) << again.err;
  // --name is given only to the first run, so equal output means the name came from the state.
  EXPECT_EQ(again.out, json.out);
  // The second run builds the state straight from the script and has no name, yet the text output
  // must be identical.
  EXPECT_EQ(tool::run({"edit", "--show-secrets", "--from", "-"}, json.out).out,
            tool::run({"edit", "--show-secrets"}, kSite).out);
  // The state's type is the one edited when --type is not given; a SCRIPT
  // after it is applied on top.
  tool::Scratch scratch;
  std::string const status = scratch.file("status.json", "{\"type\": \"Ntp::Status\", \"name\": \"s\",\n"
                                                         " \"attributes\": {\"restartsOnIntfChangesEnabled\": false}}");
  // With --from naming a file, "-" is the script on standard input, and its True replaces the
  // state's false. In the last case standard input is the state itself. There an omitted vrf is
  // empty inside the server but 'default' in defaultSourceIntf, which was left out as a whole.
  expectCases({
      {"a Status state", {"edit", "--format=json", "--from", status}, "", 0,
       "{\"type\":\"Ntp::Status\",\"name\":\"s\",\"attributes\":{\"restartsOnIntfChangesEnabled\":false}}\n", ""},
      {"and a script on top", {"edit", "--from", status, "-"}, "set restartsOnIntfChangesEnabled True\n", 0,
       "set restartsOnIntfChangesEnabled True\n", ""},
      {"members left out take the parser's starting values",
       {"edit", "--from", "-"}, "{\"attributes\": {\"server\": [{\"vrfAndHost\": {\"ipOrHost\": \"x\"}}]}}", 0,
       "add server " + S + "'vrfAndHost': " + H + "'vrf': '', 'ipOrHost': 'x'}), 'prefer': False, 'version': 0, "
       "'sourceIntf': '', 'burst': False, 'iburst': False, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0})\n"
       "set trustedKeys ''\nset doAuthentication False\n"
       "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})\n"
       "set serverModeEnabledDefault False\n", ""},
  });
}

// An error of edit at line:column of standard input, with the line and
// its caret.
std::string at(std::size_t line, std::size_t column, std::string const& message, std::string const& text) {
  // Columns count from 1, so column 40 puts 39 spaces before the caret, after the two-space
  // margin. A column of 0 would wrap around in the subtraction. The text must be the complete
  // input line, without its newline.
  return "ntpmodel edit: <stdin>:" + std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n  " +
         text + "\n  " + std::string(column - 1, ' ') + "^\n";
}

TEST(JsonValue, StateErrorsArePlacedInTheJson) {
  // Each case is named by its own JSON, and expects status 1 with nothing on standard output.
  auto edit = [](std::string const& json, std::string const& err) {
    return Case{json, {"edit", "--from", "-"}, json, 1, "", err};
  };
  // The value 18 starts at column 40, and the caret belongs there although the limit is checked
  // only after parsing. The valid keyId behind it must not draw the error to itself.
  std::string const limit = "{\"attributes\": {\"server\": [{\"minpoll\": 18, \"keyId\": 3}]}}";
  std::string const lines[] = {
      "{\"attributes\": {",
      " \"servr\": [],",
      " \"doAuthentication\": \"True\",",
      " \"server\": {},",
      " \"symmetricKey\": [{\"keyId\": 1, \"secret\": null, \"kind\": 1}],",
      " \"serverModeEnabledIntf\": [{\"key\": 1, \"value\": true}, [] ]",
      "}, \"x\": 1}",
  };
  std::string many;
  for (std::string const& l : lines) many += l + "\n";
  many.pop_back();
  // The two numbers fail differently: 1.5 is no integer at all, while -1 is one but lies outside
  // the range, and only that message names the field.
  std::string const numbers = "{\"attributes\": {\"symmetricKey\": [{\"keyId\": 1.5}, {\"keyId\": -1}]}}";
  std::string const status = "{\"type\": \"Ntp::Status\", \"attributes\": {}}";
  // Not well-formed JSON: a brace stands at column 28 where the array needs a value, so the
  // reader's own message is expected.
  std::string const syntax = "{\"attributes\": {\"server\": [}}";
  std::vector<Case> cases = {
      // A limit the model checks after the parse is placed at its member.
      edit(limit, at(1, 40, "Server::minpoll > 17 not allowed", limit)),
      // Every error of the state, in order, on the lines where they are.
      edit(many, at(2, 11, "Ntp::Config has no attribute 'servr'; did you mean 'server'?", lines[1]) +
                     at(3, 22, "bool: expected true or false, not a string", lines[2]) +
                     at(4, 12, "'server' is a collection: expected an array, not an object", lines[3]) +
                     at(5, 42,
                        "the secret is masked (null) and does not read back; print the state with --show-secrets",
                        lines[4]) +
                     at(5, 56, "Ntp::SymmetricKey has no field 'kind'", lines[4]) +
                     at(6, 36, "Kiv::String: expected a string, not a number", lines[5]) +
                     at(6, 55, "a member of 'serverModeEnabledIntf' is {\"key\": KEY, \"value\": VALUE}", lines[5]) +
                     at(7, 9, "unknown member \"x\" in the state (it has type, name and attributes)", lines[6])),
      edit(numbers, at(1, 44, "U16: expected an integer from 0 to 65535, not a number", numbers) +
                        at(1, 60, "-1 out of range for U16 (reading field 'keyId')", numbers)),
      edit("{\"name\": \"n\"}", at(1, 1, "the state has no \"attributes\"", "{\"name\": \"n\"}")),
      edit(syntax, at(1, 28, "expected a JSON value", syntax)),
      // The state's type is edited, so it must be an entity type.
      edit("{\"type\": \"Ntp::Server\", \"attributes\": {}}",
           "ntpmodel edit: 'Ntp::Server' is not an entity type with a generic interface\n"),
      // A --type given must be the state's.
      {"--type against the state's type", {"edit", "--type", "Ntp::Config", "--from", "-"}, status, 1, "",
       at(1, 10, "the state is of type 'Ntp::Status', not 'Ntp::Config'", status)},
  };
  expectCases(cases);
}

TEST(JsonValue, EveryErrorIsJsonUnderFormatJson) {
  tool::Scratch scratch;
  // The first line is 84 characters of x, followed by the 21 lines made below.
  std::string const many = scratch.file("many", std::string(21 * 4, 'x') /* one line */ + "\n" +
                                                    [] {
                                                      std::string s;
                                                      // These 21 lines alone are more than the 20 errors
                                                      // after which edit stops, whatever the first line
                                                      // adds.
                                                      for (int i = 0; i < 21; ++i) s += "frob x\n";
                                                      return s;
                                                    }());
  // Usage errors exit with 2 and carry a "help" member; the others exit with 1. Errors in a script
  // add source, line, column and field, with field null where none applies. The case with two bad
  // lines expects two objects, so the first error does not end the reading.
  expectCases({
      {"a usage error", {"edit", "--format=json", "--bogus"}, "", 2, "",
       "{\"error\":\"unknown option '--bogus'\",\"help\":\"ntpmodel edit --help\"}\n"},
      {"before the command is known", {"--format", "json"}, "", 2, "",
       "{\"error\":\"unknown command '--format'\",\"help\":\"ntpmodel --help\"}\n"},
      {"an unknown type", {"schema", "--format=json", "Server"}, "", 1, "",
       "{\"error\":\"unknown type 'Server'; did you mean 'Ntp::Server'?\"}\n"},
      {"an unreadable file", {"types", "--format", "json", scratch.path("absent")}, "", 1, "",
       "{\"error\":\"cannot read " + scratch.path("absent") + ": No such file or directory\"}\n"},
      {"script errors, one object each", {"edit", "--format=json"}, "set doAuthentication Yes\nset x 1\n", 1, "",
       "{\"error\":\"expected True or False\",\"source\":\"<stdin>\",\"line\":1,\"column\":22,\"field\":null}\n"
       "{\"error\":\"Ntp::Config has no attribute 'x'\",\"source\":\"<stdin>\",\"line\":2,\"column\":5,\"field\":null}\n"},
      {"a refused operation", {"edit", "--format=json"}, "del symmetricKey 9\n", 1, "",
       "{\"error\":\"cannot del symmetricKey: no member with key 9\",\"source\":\"<stdin>\",\"line\":1,\"column\":1,"
       "\"field\":null}\n"},
      {"a field", {"edit", "--format=json"}, "add server " + S + "'iburst': 1})\n", 1, "",
       "{\"error\":\"expected True or False\",\"source\":\"<stdin>\",\"line\":1,\"column\":47,\"field\":\"iburst\"}\n"},
  });
  // The 20-error stop is an error without a place.
  tool::Result r = tool::run({"edit", "--format=json", many});
  EXPECT_EQ(r.status, 1);
  // The leading newline requires the object to begin a line of its own after earlier errors. Only
  // this object is searched for, and the path is inserted without JSON escaping.
  EXPECT_NE(r.err.find("\n{\"error\":\"stopped after 20 errors\",\"source\":\"" + many +
                       "\",\"line\":null,\"column\":null,\"field\":null}\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
