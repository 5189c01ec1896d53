// Error texts that name the accepted values: an unknown enumerator lists the
// enumerators, a wrapper's range error gives the range and the field it was
// reading, in check and in edit scripts alike; the other messages stay the
// model's own.
#include <gtest/gtest.h>

#include "Tool.h"

namespace {

std::string const S = "Value('Ntp::Server', ** {";
std::string const K = "Value('Ntp::SymmetricKey', ** {";

std::string caret(std::size_t column) { return "  " + std::string(column - 1, ' ') + "^\n"; }

TEST(ParseError, NamesTheAcceptedValuesAndTheField) {
  std::string const version = "Version::value < Version::min or > Version::max not allowed: Ntp::Version is 0 to 4";
  tool::expectCases({
      {"an enumerator", {"check", "--type", "Ntp::SymmetricKey", K + "'keyType': 'md6'})"}, "", 1, "",
       "ntpmodel check: <argument>:1:43: Ntp::KeyType must be 'md5' or 'sha1', not 'md6' (reading field 'keyType')\n  " +
           K + "'keyType': 'md6'})\n" + caret(43)},
      {"by itself", {"check", "--type", "Ntp::KeyType", "\"MD5\""}, "", 1, "",
       "ntpmodel check: <argument>:1:1: Ntp::KeyType must be 'md5' or 'sha1', not \"MD5\"\n  \"MD5\"\n" + caret(1)},
      // The version's field is found in the text, also after another
      // field's value and inside a nested value.
      {"a version", {"check", "--type", "Ntp::Server", S + "'prefer': True, 'version': 5})"}, "", 1, "",
       "ntpmodel check: <argument>:1:53: " + version + " (reading field 'version')\n  " + S +
           "'prefer': True, 'version': 5})\n" + caret(53)},
      {"by itself", {"check", "--type", "Ntp::Version", "7"}, "", 1, "", "ntpmodel check: <argument>:1:1: " + version + "\n  7\n" + caret(1)},
      {"in a script", {"edit"}, "add server " + S + "'version': 9, 'iburst': True})\n", 1, "",
       "ntpmodel edit: <stdin>:1:48: " + version + " (reading field 'version')\n  add server " + S +
           "'version': 9, 'iburst': True})\n" + caret(48)},
      {"in a script", {"edit"}, "add symmetricKey " + K + "'keyType': 'sha256'})\n", 1, "",
       "ntpmodel edit: <stdin>:1:60: Ntp::KeyType must be 'md5' or 'sha1', not 'sha256' (reading field 'keyType')\n"
       "  add symmetricKey " + K + "'keyType': 'sha256'})\n" + caret(60)},
      // Under --format=json the field is a member of its own.
      {"json", {"check", "--format=json", "--type", "Ntp::Server", S + "'version': 5})"}, "", 1, "",
       "{\"error\":\"" + version + "\",\"source\":\"<argument>\",\"line\":1,\"column\":37,\"field\":\"version\"}\n"},
      // A field name the model reports stays as it was: no field is guessed.
      {"no guess", {"check", "--type", "Ntp::Server", S + "'prefer': True, 'x': 1})"}, "", 1, "",
       "ntpmodel check: <argument>:1:42: Server has no such attribute: x\n  " + S + "'prefer': True, 'x': 1})\n" +
           caret(42)},
  });
}

}  // namespace
