// Edit scripts: the parser's operations with the place of each part, its
// errors with exact messages and carets, the resolution against the live
// Ntp::Config descriptor (verbs by attribute kind, values parsed by the
// attribute's type), applying through a recording target, and the worked
// example of docs/ntpmodel.md.
#include "tools/ntpmodel/EditScript.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Kiv/Builtin.h"
#include "Kiv/Exception.h"
#include "Tool.h"
#include "tools/ntpmodel/Registry.h"
#include "tools/ntpmodel/Secrets.h"

namespace {

using namespace ntpmodel;

// Openings only: each case appends its own fields and the closing "})". The expected columns
// depend on their lengths, 25, 29 and 31 bytes. In "add server " + S the first field starts at
// byte 11 + 25 = 36.
std::string const S = "Value('Ntp::Server', ** {";
std::string const H = "Value('Ntp::VrfAndHost', ** {";
std::string const K = "Value('Ntp::SymmetricKey', ** {";

// Each operation as "LINE VERB NAME@COL [KEY@COL] [VALUE@COL]" (byte
// columns, 0-based).
std::string opsText(std::vector<EditOp> const& ops) {
  // Columns are printed just as the parser stores them, from 0, whereas error reports count from
  // 1. An expected 4 here and a ":5:" in a report are the same place.
  std::string out;
  for (EditOp const& op : ops) {
    out += std::to_string(op.line) + " " + op.verbPart.text + "@" + std::to_string(op.verbPart.column) + " " +
           op.attr.text + "@" + std::to_string(op.attr.column);
    // An empty text stands for a part that was not given. That is unambiguous for keys, because
    // the parser refuses empty brackets. The operand of del is stored as the key, so "del
    // symmetricKey 3" prints as [3]@17 although the script has no brackets.
    if (!op.key.text.empty()) out += " [" + op.key.text + "]@" + std::to_string(op.key.column);
    if (!op.value.text.empty()) out += " " + op.value.text + "@" + std::to_string(op.value.column);
    out += "\n";
  }
  return out;
}

// Records every call, with the texts of what it was given, secrets masked;
// refuses the calls on attribute refuseId.
class RecordingTarget : public EditTarget {
 public:
  std::string calls;
  // No attribute used in these tests has this id, so by default nothing is refused.
  Kiv::AttributeId refuseId = -1;

  void set(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key,
           Kiv::Ptr<Kiv::GenericIf> const& value) override {
    // A null key means a set without an index and is shown as "-", as in "set(261, -, True)". With
    // an index the key takes that place: "set(265, 'Ethernet1', False)". The value is dereferenced
    // unchecked, so a set must come with one. The false keeps secrets hidden.
    record("set(" + std::to_string(attr) + ", " + (key ? shownValue(*key, false) : "-") + ", " +
           shownValue(*value, false) + ")", attr);
  }
  void add(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& member) override {
    record("add(" + std::to_string(attr) + ", " + shownValue(*member, false) + ")", attr);
  }
  void del(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key) override {
    record("del(" + std::to_string(attr) + ", " + shownValue(*key, false) + ")", attr);
  }
  void clear(Kiv::AttributeId attr) override { record("clear(" + std::to_string(attr) + ")", attr); }

 private:
  void record(std::string call, Kiv::AttributeId attr) {
    // The throw comes before the call is appended, so a refused call leaves no trace in calls.
    // applyEdits has to catch the exception and hand it back as an EditError.
    if (attr == refuseId) Kiv::throwRangeException("refused by the target");
    calls += call + "\n";
  }
};

// The type most scripts here are resolved against. The pointer is dereferenced at once, so the
// type has to be registered before the first test asks for it.
Kiv::KivType const& config() { return *registeredType("Ntp::Config"); }

// What a script does against type: the calls on the target when it parses
// and resolves, else the error report.
std::string outcome(std::string const& script, Kiv::KivType const& type = config(), bool showSecrets = false) {
  // One list collects the errors of both stages. The resolution runs even when parsing found
  // errors, on whatever operations were returned, but a single error in the list means that
  // nothing is applied and the report is returned instead.
  EditErrors errors;
  std::vector<EditOp> ops = parseEditScript(script, errors);
  std::vector<ResolvedEdit> edits = resolveEdits(ops, type, errors);
  if (!errors.empty()) return errorReport(errors, script, "<stdin>", showSecrets);
  RecordingTarget target;
  // An empty optional means that no edit was refused, which holds because refuseId keeps its
  // default here. A fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(applyEdits(edits, target));
  return target.calls;
}

// One row of a table test: what labels a failure through SCOPED_TRACE, and expected is the whole
// output, compared byte for byte.
struct Case {
  char const* what;
  std::string script;
  std::string expected;
};

TEST(EditScript, PartsAndTheirColumns) {
  Case const cases[] = {
      {"every verb, blanks and tabs between the parts",
       "set doAuthentication True\n  add\tserver  'x'\ndel symmetricKey 3\nclear server\n",
       "1 set@0 doAuthentication@4 True@21\n2 add@2 server@6 'x'@14\n3 del@0 symmetricKey@4 [3]@17\n"
       "4 clear@0 server@6\n"},
      {"comments, blank lines, CRLF and a last line without newline",
       "# a comment\n\n   \t\nset a 1 # after\r\nset b 2#tight\nclear c#x\nset d 'no newline'",
       "4 set@0 a@4 1@6\n5 set@0 b@4 2@6\n6 clear@0 c@6\n7 set@0 d@4 'no newline'@6\n"},
      {"a value runs over quotes with escapes and nested brackets, blanks inside them",
       "add server " + S + "'vrfAndHost': " + H + "'vrf': 'a b', 'ipOrHost': 'it\\'s #1'})})  # c\n",
       "1 add@0 server@4 " + S + "'vrfAndHost': " + H + "'vrf': 'a b', 'ipOrHost': 'it\\'s #1'})})@11\n"},
      {"a key in brackets, blanks and brackets inside it",
       "set serverModeEnabledIntf['Ethernet 1'] True\nset m[ [1, (2)] ] x\n",
       "1 set@0 serverModeEnabledIntf@4 ['Ethernet 1']@26 True@40\n2 set@0 m@4 [ [1, (2)] ]@6 x@18\n"},
      {"a quote inside a word and UTF-8 pass through", "set a x'y z'\xc3\xa9\n",
       "1 set@0 a@4 x'y z'\xc3\xa9@6\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EditErrors errors;
    std::vector<EditOp> ops = parseEditScript(c.script, errors);
    // The report of an empty list is the empty string. Comparing the text rather than asking
    // whether the list is empty makes a failure show the messages.
    EXPECT_EQ(errorReport(errors, c.script, "<stdin>", false), "");
    EXPECT_EQ(opsText(ops), c.expected);
  }
}

// A report is "NAME:LINE:COLUMN: message", the line indented by two blanks, and a caret under the
// place. For "set a=1" the '=' is byte 5, so the column is 6 and the caret follows 2 + 5 = 7
// blanks. A missing part is placed where it would have stood: at the end of the line, trailing
// blanks included (column 11 for "  clear   "), or at the comment that follows. An unclosed quote
// or bracket is placed at its opener.
TEST(EditScript, ParseErrors) {
  // Whatever replaces text in the echo must keep its width, or the caret would point elsewhere. A
  // control byte becomes one '?', and 'hunter2' with its quotes becomes nine stars. Columns count
  // characters: in the line with two accented letters the stray x is byte 13 but character 11, so
  // it is reported at column 12.
  Case const cases[] = {
      {"unknown verb", "sett a 1\n",
       "<stdin>:1:1: unknown operation 'sett' (expected set, add, del or clear)\n  sett a 1\n  ^\n"},
      {"a verb is a whole word", "set: a 1\n",
       "<stdin>:1:1: unknown operation 'set:' (expected set, add, del or clear)\n  set: a 1\n  ^\n"},
      {"missing name", "  clear   \n", "<stdin>:1:11: clear needs an attribute name\n    clear   \n            ^\n"},
      {"a long word is clipped in the message", std::string(50, 'x') + " a 1\n",
       "<stdin>:1:1: unknown operation '" + std::string(40, 'x') + "...' (expected set, add, del or clear)\n  " +
           std::string(50, 'x') + " a 1\n  ^\n"},
      {"bad name", "set 1a 2\n", "<stdin>:1:5: expected an attribute name\n  set 1a 2\n      ^\n"},
      {"no blank after the name", "set a=1\n",
       "<stdin>:1:6: unexpected '=' after the attribute name\n  set a=1\n       ^\n"},
      {"a byte that is not ASCII after the name", "set a\xc3\xa9 1\n",
       "<stdin>:1:6: unexpected byte 0xc3 after the attribute name\n  set a\xc3\xa9 1\n       ^\n"},
      {"missing value", "set a # nothing\n", "<stdin>:1:7: set needs a value\n  set a # nothing\n        ^\n"},
      {"missing member", "add server\n", "<stdin>:1:11: add needs a value\n  add server\n            ^\n"},
      {"missing key", "del server\n", "<stdin>:1:11: del needs a key\n  del server\n            ^\n"},
      {"junk after the value", "set doAuthentication True False\n",
       "<stdin>:1:27: unexpected text after the value\n  set doAuthentication True False\n                            ^\n"},
      {"junk after the key", "del symmetricKey 3 4\n",
       "<stdin>:1:20: unexpected text after the key\n  del symmetricKey 3 4\n                     ^\n"},
      {"clear takes nothing", "clear server 'x'\n",
       "<stdin>:1:14: unexpected text after the attribute name (clear takes no value)\n  clear server 'x'\n"
       "               ^\n"},
      {"a key in brackets on del", "del m['x']\n",
       "<stdin>:1:6: only set takes a key in brackets (del NAME KEY)\n  del m['x']\n       ^\n"},
      {"a key in brackets on add", "add m[1] 2\n",
       "<stdin>:1:6: only set takes a key in brackets (add NAME)\n  add m[1] 2\n       ^\n"},
      {"empty key", "set m[] 1\n", "<stdin>:1:6: empty key in brackets\n  set m[] 1\n       ^\n"},
      {"unclosed key", "set m['x' 1\n", "<stdin>:1:6: '[' is not closed\n  set m['x' 1\n       ^\n"},
      {"unterminated string, the escaped quote does not end it", "set a 'it\\'s\n",
       "<stdin>:1:7: unterminated string\n  set a 'it\\'s\n        ^\n"},
      {"a backslash at the very end", "set a \"x\\\n", "<stdin>:1:7: unterminated string\n  set a \"x\\\n        ^\n"},
      {"an opener left open, placed at the opener",
       "add server " + S + "'iburst': True}\n",
       "<stdin>:1:17: '(' is not closed\n  add server " + S + "'iburst': True}\n" + std::string(18, ' ') + "^\n"},
      {"wrong closer", "set a (1, 2]\n", "<stdin>:1:12: ']' does not close the '(' at column 7\n  set a (1, 2]\n"
                                         "             ^\n"},
      {"stray closer", "set a 1)\n", "<stdin>:1:8: unmatched ')'\n  set a 1)\n         ^\n"},
      {"control byte", "set a 'x\x01'\n", "<stdin>:1:9: control byte 0x01 in the script\n  set a 'x?'\n          ^\n"},
      {"a lone CR is a control byte", "set a 1\rset b 2\n",
       "<stdin>:1:8: control byte 0x0d in the script\n  set a 1?set b 2\n         ^\n"},
      // Columns count characters; a tab stays a tab under the line.
      {"columns in characters", "set s '\xc3\xa9\xc3\xa9' x\n",
       "<stdin>:1:12: unexpected text after the value\n  set s '\xc3\xa9\xc3\xa9' x\n             ^\n"},
      {"tab kept under the line", "\tset a\n", "<stdin>:1:7: set needs a value\n  \tset a\n  \t     ^\n"},
      // Every line is read; each error is reported with its own line.
      {"several errors", "set a 1\nfoo\nset b 2\nset c\n",
       "<stdin>:2:1: unknown operation 'foo' (expected set, add, del or clear)\n  foo\n  ^\n"
       "<stdin>:4:6: set needs a value\n  set c\n       ^\n"},
      // A secret is masked in the echoed line, keeping its length.
      {"secret masked in the echo", "add symmetricKey " + K + "'secret': 'hunter2'}) x\n",
       "<stdin>:1:71: unexpected text after the value\n  add symmetricKey " + K +
           "'secret': *********}) x\n" + std::string(72, ' ') + "^\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EditErrors errors;
    std::vector<EditOp> ops = parseEditScript(c.script, errors);
    // The whole report is compared, so a second, follow-up error for the same line would fail the
    // case as well.
    EXPECT_EQ(errorReport(errors, c.script, "<stdin>", false), c.expected);
  }
}

TEST(EditScript, Limits) {
  // Returns only the report, so a script that parses gives an empty string. The short name "s"
  // stands where the other tests have "<stdin>".
  auto report = [](std::string const& script) {
    EditErrors errors;
    parseEditScript(script, errors);
    return errorReport(errors, script, "s", false);
  };
  // The script and a line at their limits are read, one byte more is not;
  // a line too long is not echoed.
  std::string line = "set a '" + std::string(kMaxLineBytes - 8, 'x') + "'";
  // Guards the arithmetic above: if the fixed text changes, this fails rather than the test
  // quietly checking a length that is not the limit.
  ASSERT_EQ(line.size(), kMaxLineBytes);
  // The newline does not count towards the length of the line.
  EXPECT_EQ(report(line + "\nset b 1\n"), "");
  EXPECT_EQ(report(line + "x\nfoo\n"),
            "s:1:1: line longer than 16384 bytes\n"
            "s:2:1: unknown operation 'foo' (expected set, add, del or clear)\n  foo\n  ^\n");
  // Each comment line is 1023 + 1 = 1024 bytes, and 1048576 is a multiple of that, so the loop
  // ends exactly at the limit. Comments give no operations and no errors, which leaves the size as
  // the only thing tested.
  std::string big;
  while (big.size() < kMaxScriptBytes) big += std::string(1023, '#') + "\n";
  ASSERT_EQ(big.size(), kMaxScriptBytes);
  EXPECT_EQ(report(big), "");
  // This error concerns the script as a whole, so it has neither a line number nor an echoed line.
  EXPECT_EQ(report(big + "\n"), "s: script larger than 1048576 bytes\n");
  // Brackets nest up to the limit.
  std::string deep = std::string(kMaxNesting, '(') + std::string(kMaxNesting, ')');
  EXPECT_EQ(report("set a " + deep), "");
  // One more pair around it makes the innermost opener the 33rd. The first is byte 6, so that one
  // is byte 6 + 32 = 38, reported as column 39 with 40 blanks before the caret.
  EXPECT_EQ(report("set a (" + deep + ")"), "s:1:39: brackets nested deeper than 32\n  set a (" + deep + ")\n" +
                                                 std::string(40, ' ') + "^\n");
  // After kMaxErrors errors the rest is left unread.
  std::string bad;
  // Five bad lines beyond the limit of 20, so that there is something left to be skipped.
  for (std::size_t i = 0; i < kMaxErrors + 5; ++i) bad += "x\n";
  std::string r = report(bad);
  EXPECT_NE(r.find("s:20:1: unknown operation 'x'"), std::string::npos);
  EXPECT_EQ(r.find("s:21:1"), std::string::npos);
  // The closing note follows the echo of the twentieth error directly and carries no line number,
  // since it belongs to no line.
  EXPECT_TRUE(r.ends_with("  ^\ns: stopped after 20 errors\n")) << r;
}

// Values come back in canonical form, with the fields that the script left out filled in: a key
// given only keyId and secret gains 'keyType': 'md5'. The operand of del is parsed by the type of
// the key, not of the member: a VrfAndHost for server, a U16 for symmetricKey, so 70000 is out of
// range there.
TEST(EditScript, ResolvesByKindAndType) {
  // A value parser reports an offset within the value, which has to be moved to the value's place
  // in the line. In the last case the value starts at byte 17 and the junk is at its offset 52, so
  // the report says column 17 + 52 + 1 = 70 while the message keeps 52. The parser had let that x
  // through, because a word runs on until a blank.
  Case const cases[] = {
      {"plain attributes", "set doAuthentication True\nset trustedKeys '1,2'\nset defaultSourceIntf "
                           "Value('Ntp::VrfAndIntf', ** {'vrf': 'mgmt', 'intf': 'Ethernet1'})\n",
       "set(261, -, True)\nset(260, -, '1,2')\nset(262, -, Value('Ntp::VrfAndIntf', ** {'vrf': 'mgmt', 'intf': "
       "'Ethernet1'}))\n"},
      {"collection members and keys, canonical",
       "add server " + S + "'vrfAndHost': " + H + "'ipOrHost': 'ntp1'}), 'iburst': True})\n"
       "del server " + H + "'vrf': 'mgmt', 'ipOrHost': 'ntp1'})\n"
       "add symmetricKey " + K + "'keyId': 3, 'secret': 'hunter2'})\ndel symmetricKey 3\nclear server\n",
       "add(258, " + S + "'vrfAndHost': " + H + "'vrf': '', 'ipOrHost': 'ntp1'}), 'prefer': False, "
       "'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': True, 'minpoll': 0, 'maxpoll': 0, 'keyId': 0}))\n"
       "del(258, " + H + "'vrf': 'mgmt', 'ipOrHost': 'ntp1'}))\n"
       "add(259, " + K + "'keyId': 3, 'keyType': 'md5', 'secret': <hidden>}))\ndel(259, 3)\nclear(258)\n"},
      {"indexed sets", "set serverModeEnabledIntf['Ethernet1'] False\ndel serverModeDisabledIntf \"Ethernet2\"\n"
                       "clear serverModeEnabledIntf\n",
       "set(265, 'Ethernet1', False)\ndel(264, 'Ethernet2')\nclear(265)\n"},
      // A name within two edits of one attribute that can be edited is
      // suggested; none when the near one is not edited ('name').
      {"unknown attributes", "set doAuth True\nset doAuthentcation True\nadd Server 'x'\nset serverModeEnabledIntx 1\n"
                             "set nme 'x'\n",
       "<stdin>:1:5: Ntp::Config has no attribute 'doAuth'\n  set doAuth True\n      ^\n"
       "<stdin>:2:5: Ntp::Config has no attribute 'doAuthentcation'; did you mean 'doAuthentication'?\n"
       "  set doAuthentcation True\n      ^\n"
       "<stdin>:3:5: Ntp::Config has no attribute 'Server'; did you mean 'server'?\n  add Server 'x'\n      ^\n"
       "<stdin>:4:5: Ntp::Config has no attribute 'serverModeEnabledIntx'; did you mean 'serverModeEnabledIntf'?\n  set serverModeEnabledIntx 1\n      ^\n"
       "<stdin>:5:5: Ntp::Config has no attribute 'nme'\n  set nme 'x'\n      ^\n"},
      {"verbs that do not fit the kind",
       "add doAuthentication True\nset server 'x'\nset serverModeEnabledIntf True\nadd serverModeEnabledIntf 'x'\n"
       "set doAuthentication['x'] True\nset server['x'] 1\nclear trustedKeys\n",
       "<stdin>:1:5: 'doAuthentication' is a plain attribute: use set\n  add doAuthentication True\n      ^\n"
       "<stdin>:2:5: 'server' is a collection: use add, del or clear\n  set server 'x'\n      ^\n"
       "<stdin>:3:5: 'serverModeEnabledIntf' is an indexed set: use set serverModeEnabledIntf[INDEX] VALUE, del "
       "or clear\n  set serverModeEnabledIntf True\n      ^\n"
       "<stdin>:4:5: 'serverModeEnabledIntf' is an indexed set: use set serverModeEnabledIntf[INDEX] VALUE, del "
       "or clear\n  add serverModeEnabledIntf 'x'\n      ^\n"
       "<stdin>:5:5: 'doAuthentication' is a plain attribute and takes no key\n  set doAuthentication['x'] True\n"
       "      ^\n"
       "<stdin>:6:5: 'server' is a collection: use add, del or clear\n  set server['x'] 1\n      ^\n"
       "<stdin>:7:7: 'trustedKeys' is a plain attribute: use set\n  clear trustedKeys\n        ^\n"},
      {"attributes that are not edited",
       "set name 'x'\nset isNondestructing True\nset kivHasAttrLogInterface True\nset parent 'x'\n",
       "<stdin>:1:5: 'name' belongs to the framework and cannot be edited\n  set name 'x'\n      ^\n"
       "<stdin>:2:5: 'isNondestructing' belongs to the framework and cannot be edited\n  set isNondestructing "
       "True\n      ^\n"
       "<stdin>:3:5: 'kivHasAttrLogInterface' is a function and cannot be edited\n  set kivHasAttrLogInterface "
       "True\n      ^\n"
       "<stdin>:4:5: 'parent' belongs to the framework and cannot be edited\n  set parent 'x'\n      ^\n"},
      // A value's error is placed where its parser found it, within the
      // line, with the field it was reading.
      {"value errors placed in the line",
       "set doAuthentication Ture\nadd server " + S + "'iburst': Tru})\ndel symmetricKey 70000\n"
       "set serverModeEnabledIntf[3] True\nadd server " + S + "'minpoll': 18})\n",
       "<stdin>:1:22: expected True or False\n  set doAuthentication Ture\n                       ^\n"
       "<stdin>:2:47: expected True or False (reading field 'iburst')\n  add server " + S +
           "'iburst': Tru})\n" + std::string(48, ' ') + "^\n"
       "<stdin>:3:18: 70000 out of range for U16\n  del symmetricKey 70000\n                   ^\n"
       "<stdin>:4:27: expected a quoted string\n  set serverModeEnabledIntf[3] True\n                            ^\n"
       "<stdin>:5:48: Server::minpoll > 17 not allowed\n  add server " + S + "'minpoll': 18})\n" +
           std::string(49, ' ') + "^\n"},
      // Both the key and the value of one line are checked.
      {"key and value both wrong", "set serverModeEnabledIntf[x] y\n",
       "<stdin>:1:27: expected a quoted string\n  set serverModeEnabledIntf[x] y\n                            ^\n"
       "<stdin>:1:30: expected True or False\n  set serverModeEnabledIntf[x] y\n                               ^\n"},
      // A secret is masked in the message (which quotes the value) as in
      // the echo.
      {"secret masked in a value error", "add symmetricKey " + K + "'secret': 'hunter2'})x\n",
       "<stdin>:1:70: junk at column 52 deserializing " + K + "'secret': <hidden>})x\n  add symmetricKey " + K +
           "'secret': *********})x\n" + std::string(71, ' ') + "^\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Good and bad scripts share this loop, since outcome returns either the recorded calls or the
    // report.
    EXPECT_EQ(outcome(c.script), c.expected);
  }
}

TEST(EditScript, AnyTypeWithAttributes) {
  // The resolution reads only the descriptor: Status, and a value type
  // whose fields are plain attributes.
  EXPECT_EQ(outcome("set restartsOnIntfChangesEnabled True\n", *registeredType("Ntp::Status")), "set(258, -, True)\n");
  // A value type is treated like an entity: its fields resolve to their own ids, 5 and 6, and take
  // set without a key.
  EXPECT_EQ(outcome("set prefer True\nset version 4\n", *registeredType("Ntp::Server")),
            "set(5, -, True)\nset(6, -, 4)\n");
  // Two attributes as near as each other: no suggestion.
  EXPECT_EQ(outcome("set xburst True\n", *registeredType("Ntp::Server")),
            "<stdin>:1:5: Ntp::Server has no attribute 'xburst'\n  set xburst True\n      ^\n");
  EXPECT_EQ(outcome("set hash 1\n", *registeredType("Ntp::VrfAndHost")),
            "<stdin>:1:5: 'hash' is a function and cannot be edited\n  set hash 1\n      ^\n");
  // The values of an enumeration are listed among its attributes, so the name is found and refused
  // for its kind rather than reported as unknown.
  EXPECT_EQ(outcome("set md5 1\n", *registeredType("Ntp::KeyType")),
            "<stdin>:1:5: 'md5' is an enumerator and cannot be edited\n  set md5 1\n      ^\n");
}

// A descriptor made here, with attributes whose types (or key types) have
// no text form: they are refused by name, never parsed.
TEST(EditScript, TypesWithoutTextForm) {
  // Built once, on the first run of the test, and never freed, so pointers to the type stay valid
  // until the program ends.
  static Kiv::KivType* const type = [] {
    auto* t = new Kiv::KivType("Probe", "EditScriptTest", nullptr);
    t->isNondestructingIs(true);
    Kiv::KivType const* opaque = Kiv::PtrInterface::_fwkType();
    Kiv::KivType const* text = Kiv::TypeOf<bool>::type();
    // A null key means that the attribute has no index or member key. A null type is a case of its
    // own: an attribute that declares no type at all.
    struct Row {
      char const* name;
      Kiv::KivType const* type;
      Kiv::KivType const* key;
    } const rows[] = {{"opaque", opaque, nullptr}, {"opaqueKey", text, opaque}, {"none", nullptr, nullptr},
                      {"fine", text, nullptr}};
    // Ids are handed out in row order: opaque 2, opaqueKey 3, none 4 and fine 5, which is the 5 in
    // the last expectation. A row put before "fine" shifts it.
    Kiv::AttributeId id = 2;
    for (Row const& r : rows) {
      Kiv::Ptr<Kiv::KivAttr> a = t->typeAttr()->attrIs(r.name, r.type, nullptr, nullptr, {}, id++);
      // Only opaqueKey gets a key type. Its value type is bool and has a text form, so its refusal
      // shows that the key type is checked as well.
      a->keyTypeIs(r.key);
      t->attributeQEnq(a);
    }
    return t;
  }();
  // The text in parentheses is the type at fault: for opaqueKey the key's type, and for a missing
  // type the word "none", which here happens to be the attribute's name too. The good fourth line
  // adds no error, but it is not applied either.
  EXPECT_EQ(outcome("set opaque 1\nadd opaqueKey True\nset none 1\nset fine True\n", *type),
            "<stdin>:1:5: 'opaque' has a type without a text form (Kiv::PtrInterface) and cannot be edited\n"
            "  set opaque 1\n      ^\n"
            "<stdin>:2:5: 'opaqueKey' has a type without a text form (Kiv::PtrInterface) and cannot be edited\n"
            "  add opaqueKey True\n      ^\n"
            "<stdin>:3:5: 'none' has a type without a text form (none) and cannot be edited\n  set none 1\n"
            "      ^\n");
  // Shows that the type itself is usable, so the refusals above come from the attributes and not
  // from the descriptor.
  EXPECT_EQ(outcome("set fine True\n", *type), "set(5, -, True)\n");
}

// The edits have the ids 261, 259 and 260. With 259 refused, the first is already applied and
// stays so, and the third is not tried.
TEST(EditScript, ApplyStopsAtTheFirstRefusal) {
  std::string const script = "set doAuthentication True\n\n  del symmetricKey 3\nset trustedKeys '1'\n";
  EditErrors errors;
  // Both calls add to the same list, so one check covers parsing and resolution.
  std::vector<ResolvedEdit> edits = resolveEdits(parseEditScript(script, errors), config(), errors);
  ASSERT_TRUE(errors.empty());
  RecordingTarget target;
  target.refuseId = 259;
  std::optional<EditError> refused = applyEdits(edits, target);
  ASSERT_TRUE(refused);
  EXPECT_EQ(target.calls, "set(261, -, True)\n");
  EditErrors shown;
  shown.add(refused->line, refused->column, refused->message);
  EXPECT_EQ(errorReport(shown, script, "f", false),
            "f:3:3: cannot del symmetricKey: refused by the target\n    del symmetricKey 3\n    ^\n");
  // The canonical form of each operation, as a later dry run prints it.
  std::vector<std::string> texts;
  // Applying has not used up the edits: all three can still be printed, the refused one and the
  // untried one included.
  for (ResolvedEdit const& e : edits) texts.push_back(editText(e, false));
  EXPECT_EQ(texts, (std::vector<std::string>{"set doAuthentication True", "del symmetricKey 3", "set trustedKeys '1'"}));
  // Starts again with an empty list, so that nothing from the first script can mix with the
  // second.
  errors = EditErrors();
  edits = resolveEdits(
      parseEditScript("set serverModeEnabledIntf[\"e1\"] True\nadd symmetricKey " + K + "'secret': 'x'})", errors),
      config(), errors);
  // Fatal, because the lines below index both edits.
  ASSERT_EQ(edits.size(), 2u);
  // The script wrote the key in double quotes; the canonical text has single quotes.
  EXPECT_EQ(editText(edits[0], false), "set serverModeEnabledIntf['e1'] True");
  EXPECT_EQ(editText(edits[1], false), "add symmetricKey " + K + "'keyId': 0, 'keyType': 'md5', 'secret': <hidden>})");
  // The flag uncovers the secret and changes nothing else in the text.
  EXPECT_EQ(editText(edits[1], true), "add symmetricKey " + K + "'keyId': 0, 'keyType': 'md5', 'secret': 'x'})");
}

// The worked example of docs/ntpmodel.md: each ```edit block is resolved
// against Ntp::Config and applied to a recording target; the ```text block
// after it holds the calls, or the error report.
TEST(EditScript, DocExample) {
  // NTP_SOURCE_DIR comes from the build and makes the path independent of the directory the test
  // is started in.
  std::istringstream in(tool::slurp(std::string(NTP_SOURCE_DIR) + "/docs/ntpmodel.md"));
  std::string line, block, script;
  std::size_t checked = 0;
  // Pairs each script with the next text block. Lines in the states outside and afterScript that
  // open no expected fence match no branch, so prose between the two blocks is skipped.
  enum { outside, inScript, afterScript, inExpected } state = outside;
  while (std::getline(in, line)) {
    // Fences are compared as whole lines, so a trailing blank or another info string keeps a block
    // from being recognised.
    if (state == outside && line == "```edit") {
      state = inScript;
      script.clear();
    } else if (state == inScript && line == "```") {
      state = afterScript;
    } else if (state == inScript) {
      // getline strips the newline, and it has to be put back: both the parser and the exact
      // comparison work on whole lines.
      script += line + "\n";
    } else if (state == afterScript && line == "```text") {
      state = inExpected;
      block.clear();
    } else if (state == inExpected && line == "```") {
      SCOPED_TRACE(script);
      // Uses the defaults of outcome, so the document has to show reports under the name "<stdin>"
      // and with secrets hidden.
      EXPECT_EQ(outcome(script), block);
      ++checked;
      state = outside;
    } else if (state == inExpected) {
      block += line + "\n";
    }
  }
  // Without this the test would pass having compared nothing, for instance after the fences in the
  // document were renamed.
  EXPECT_GE(checked, 2u);
}

}  // namespace
