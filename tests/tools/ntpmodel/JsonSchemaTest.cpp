// schema --format=json-schema: the JSON Schema of the tool's JSON, with the
// model's limits and defaults; the tool's own output validated against it
// by an independent validator (Debian's python3-jsonschema), and the schema
// and edit --from agreeing on what they refuse.
#include <gtest/gtest.h>

#include "Tool.h"
#include "tools/ntpmodel/Json.h"

namespace {

using ntpmodel::Json;

// The full path keeps another interpreter on PATH, which may lack the Debian package, from being
// picked up.
constexpr char const* kPython = "/usr/bin/python3";

// What the validator says of each file: "NAME ok" or "NAME refused".
std::string validate(std::string const& schema, std::vector<std::string> const& files) {
  // check_schema raises on a malformed schema, and json.load on text that is not JSON; either ends
  // the script with a non-zero status. A refused file is an ordinary result and leaves the status
  // at 0. Only the last part of each path is printed, so the output does not depend on the scratch
  // directory.
  std::string script =
      "import json, sys\n"
      "import jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "v = jsonschema.Draft202012Validator(schema)\n"
      "for f in sys.argv[2:]:\n"
      "    ok = v.is_valid(json.load(open(f)))\n"
      "    print(f.rsplit('/', 1)[-1], 'ok' if ok else 'refused')\n";
  tool::Scratch scratch;
  std::string cmd = std::string(kPython) + " '" + scratch.file("validate.py", script) + "' '" + schema + "'";
  for (std::string const& f : files) cmd += " '" + f + "'";
  // Standard error goes into the same file, so that a Python traceback, such as the one for a
  // missing module, appears in the failure message below.
  cmd += " > '" + scratch.path("out") + "' 2>&1";
  int status = std::system(cmd.c_str());
  std::string out = tool::slurp(scratch.path("out"));
  EXPECT_EQ(status, 0) << out << "(the test needs python3-jsonschema: apt-get install python3-jsonschema)";
  return out;
}

// The schema is compared as compact text, so the order of the members counts as well as their
// values.
TEST(JsonSchema, LimitsAndDefaultsFromTheModel) {
  tool::Result r = tool::run({"schema", "--format=json-schema"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json schema = ntpmodel::parseJson(r.out);
  EXPECT_EQ(schema.find("$schema")->text, "https://json-schema.org/draft/2020-12/schema");
  Json const& defs = *schema.find("$defs");
  auto def = [&](char const* name) { return ntpmodel::jsonText(*defs.find(name)); };
  EXPECT_EQ(def("Ntp::Version"), "{\"type\":\"integer\",\"minimum\":0,\"maximum\":4,\"default\":0}");
  EXPECT_EQ(def("Ntp::KeyType"), "{\"enum\":[\"md5\",\"sha1\"],\"default\":\"md5\"}");
  // maxLength counts characters but the model's limit counts bytes: 100 two-byte letters satisfy
  // the schema and are still 200 bytes. The description tells the reader what the keyword cannot
  // express.
  EXPECT_EQ(def("Ip::VrfName"),
            "{\"type\":\"string\",\"maxLength\":100,\"description\":\"at most 100 bytes of UTF-8 (a character of n "
            "bytes counts n)\",\"default\":\"\"}");
  EXPECT_EQ(def("Kiv::String"), "{\"type\":\"string\",\"default\":\"\"}");
  Json const& server = *defs.find("Ntp::Server")->find("properties");
  EXPECT_EQ(ntpmodel::jsonText(*server.find("minpoll")), "{\"type\":\"integer\",\"minimum\":0,\"maximum\":17,\"default\":0}");
  EXPECT_EQ(ntpmodel::jsonText(*server.find("maxpoll")), "{\"type\":\"integer\",\"minimum\":0,\"maximum\":17,\"default\":0}");
  EXPECT_EQ(ntpmodel::jsonText(*server.find("keyId")),
            "{\"type\":\"integer\",\"minimum\":0,\"maximum\":65535,\"default\":0}");
  // The default stands beside the reference because it belongs to this field: a server's vrf
  // starts as "default", while a VrfAndHost value written without a vrf gets an empty one.
  EXPECT_EQ(ntpmodel::jsonText(*server.find("vrfAndHost")),
            "{\"$ref\":\"#/$defs/Ntp::VrfAndHost\",\"default\":{\"vrf\":\"default\",\"ipOrHost\":\"\"}}");
  // Output without --show-secrets holds null in place of the secret, so null has to be valid here
  // or the tool's masked output would fail its own schema.
  EXPECT_EQ(ntpmodel::jsonText(*defs.find("Ntp::SymmetricKey")->find("properties")->find("secret")),
            "{\"anyOf\":[{\"$ref\":\"#/$defs/Kiv::String\"},{\"type\":\"null\",\"description\":\"masked: printed "
            "without --show-secrets\"}],\"default\":\"\"}");
  Json const& status = *defs.find("Ntp::Status")->find("properties")->find("attributes")->find("properties");
  EXPECT_EQ(ntpmodel::jsonText(status), "{\"restartsOnIntfChangesEnabled\":{\"$ref\":\"#/$defs/bool\",\"default\":true}}");
}

TEST(JsonSchema, TheToolsOutputValidatesAndTheSchemaRefusesWhatEditRefuses) {
  tool::Scratch scratch;
  tool::Result schema = tool::run({"schema", "--format=json-schema"});
  ASSERT_EQ(schema.status, 0);
  std::string const schemaFile = scratch.file("schema.json", schema.out);

  // Values at their upper limits: version 4, maxpoll 17, keyId 65535 and a vrf of 100 bytes. The
  // host name also holds the byte 0xff, which is not valid UTF-8, so the output must still be JSON
  // that Python can load.
  std::string const site =
      "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': "
      "'h\\xc3\\xa9\\xff'}), 'version': 4, 'maxpoll': 17})\n"
      "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 65535, 'keyType': 'sha1', 'secret': 's'})\n"
      "set serverModeEnabledIntf['Ethernet1'] True\n"
      "set defaultSourceIntf Value('Ntp::VrfAndIntf', ** {'vrf': '" + std::string(100, 'v') + "', 'intf': 'Et1'})\n";
  std::vector<std::string> files;
  // Runs the tool and keeps its output for the validator. The name becomes the file name, which is
  // also the label in the validator's output, so names must differ.
  auto output = [&](std::string const& name, std::vector<std::string> const& args, std::string const& input = "") {
    tool::Result r = tool::run(args, input);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    files.push_back(scratch.file(name, r.out));
  };
  // The masked and the shown run cover both alternatives for a secret, null and string.
  output("masked", {"edit", "--format=json"}, site);
  output("shown", {"edit", "--format=json", "--show-secrets"}, site);
  output("status", {"edit", "--format=json", "--type", "Ntp::Status"}, "");
  struct Checked {
    char const* type;
    std::string text;
  };
  Checked const values[] = {
      {"Ntp::Server", "Value('Ntp::Server', ** {'minpoll': 17, 'version': 4})"},
      {"Ntp::SymmetricKey", "Value('Ntp::SymmetricKey', ** {'keyId': 3})"},
      {"Ntp::VrfAndHost", "Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt'})"},
      {"Ntp::VrfAndIntf", "Value('Ntp::VrfAndIntf', ** {'intf': 'Et1'})"},
      {"Ntp::Version", "4"},
      {"Ntp::KeyType", "'sha1'"},
      {"U32", "4294967295"},
      {"bool", "False"},
      {"Ip::VrfName", "'mgmt'"},
  };
  // The same schema must accept a single checked value as well as the whole state printed by edit.
  for (Checked const& v : values) output(std::string("check-") + v.type, {"check", "--format=json", "--type", v.type, v.text});

  // States beyond the model's limits: the schema refuses each, and so does
  // edit --from.
  std::string const refused[][2] = {
      {"version-5", "{\"attributes\": {\"server\": [{\"version\": 5}]}}"},
      {"minpoll-18", "{\"attributes\": {\"server\": [{\"minpoll\": 18}]}}"},
      {"vrf-101", "{\"attributes\": {\"server\": [{\"vrfAndHost\": {\"vrf\": \"" + std::string(101, 'v') + "\"}}]}}"},
      {"key-type", "{\"attributes\": {\"symmetricKey\": [{\"keyType\": \"md6\"}]}}"},
      {"key-id", "{\"attributes\": {\"symmetricKey\": [{\"keyId\": 65536}]}}"},
      {"unknown-field", "{\"attributes\": {\"server\": [{\"bogus\": 1}]}}"},
      {"string-for-bool", "{\"attributes\": {\"doAuthentication\": \"True\"}}"},
      {"set-member", "{\"attributes\": {\"serverModeEnabledIntf\": [{\"key\": \"Et1\"}]}}"},
      {"other-type", "{\"type\": \"Ntp::Config\", \"attributes\": {\"restartsOnIntfChangesEnabled\": true}}"},
  };
  // Built before the loop below, while files holds only the tool's own output; a file added later
  // would be expected to be ok.
  std::string expected;
  for (std::string const& f : files) expected += f.substr(f.rfind('/') + 1) + " ok\n";
  for (auto const& [name, json] : refused) {
    files.push_back(scratch.file(name, json));
    expected += name + " refused\n";
    // The same text goes to the tool on standard input, so both sides judge identical bytes.
    // Several cases are one step past a limit, such as keyId 65536 or a vrf of 101 bytes.
    tool::Result r = tool::run({"edit", "--from", "-"}, json);
    EXPECT_EQ(r.status, 1) << name << " is accepted by edit --from";
  }
  // One validator run for all the files. It prints them in argument order, so expected has to be
  // built in the order of files.
  EXPECT_EQ(validate(schemaFile, files), expected);
}

}  // namespace
