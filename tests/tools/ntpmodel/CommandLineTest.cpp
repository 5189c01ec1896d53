// The command line of ntpmodel: help at the top and on every command, and
// the usage errors (exit status 2) with their exact messages; and that the
// tool's sources keep away from the model's typed classes.
#include <gtest/gtest.h>

#include <filesystem>

#include "Tool.h"
#include "model/LibraryVersion.h"

namespace {

TEST(CommandLine, HelpOnEveryCommandAndAtTheTop) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  Case const cases[] = {
      {{"--help"}, "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]"},
      {{"-h"}, "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]"},
      {{"schema", "--help"}, "usage: ntpmodel schema [--format=text|json|json-schema] [TYPE]"},
      {{"help", "schema"}, "usage: ntpmodel schema [--format=text|json|json-schema] [TYPE]"},
      {{"help"}, "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]"},
      {{"types", "-h"}, "usage: ntpmodel types [--format=text|json] LIBRARY"},
      {{"check", "--help"}, "usage: ntpmodel check --type NAME [--format=text|json] [--show-secrets] [TEXT]"},
      // --help is answered whatever else the line holds, up to "--".
      {{"check", "--bogus", "a", "b", "--help"},
       "usage: ntpmodel check --type NAME [--format=text|json] [--show-secrets] [TEXT]"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args.back());
    tool::Result r = tool::run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
    EXPECT_EQ(r.err, "");
  }
  // The top-level help lists every command; a command's help its options.
  std::string top = tool::run({"--help"}).out;
  for (char const* name : {"\n  schema  ", "\n  types   ", "\n  check   ", "\n  help    "})
    EXPECT_NE(top.find(name), std::string::npos);
  // help COMMAND is COMMAND --help.
  EXPECT_EQ(tool::run({"help", "edit"}).out, tool::run({"edit", "--help"}).out);
  std::string check = tool::run({"check", "--help"}).out;
  for (char const* option : {"\n  --type NAME ", "\n  --format=text|json ", "\n  --show-secrets ", "\n  -h, --help "})
    EXPECT_NE(check.find(option), std::string::npos) << option;
}

// The tool's version is the package's, the one the libraries report.
TEST(CommandLine, Version) {
  tool::Result r = tool::run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ntpmodel " NTP_VERSION_STRING "\n");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  Case const cases[] = {
      {{}, "ntpmodel: missing command\nTry 'ntpmodel --help'.\n"},
      {{"frob"}, "ntpmodel: unknown command 'frob'\nTry 'ntpmodel --help'.\n"},
      {{"--format"}, "ntpmodel: unknown command '--format'\nTry 'ntpmodel --help'.\n"},
      // A mistyped command or option gets the one name near it.
      {{"schem"}, "ntpmodel: unknown command 'schem'; did you mean 'schema'?\nTry 'ntpmodel --help'.\n"},
      {{"xyzzy"}, "ntpmodel: unknown command 'xyzzy'\nTry 'ntpmodel --help'.\n"},
      {{"help", "chekc"}, "ntpmodel help: unknown command 'chekc'; did you mean 'check'?\nTry 'ntpmodel help --help'.\n"},
      {{"edit", "--fromat=json"},
       "ntpmodel edit: unknown option '--fromat=json'; did you mean '--format'?\nTry 'ntpmodel edit --help'.\n"},
      {{"check", "--typ", "U8"}, "ntpmodel check: unknown option '--typ'; did you mean '--type'?\nTry 'ntpmodel check --help'.\n"},
      {{"edit", "--nmae=x"}, "ntpmodel edit: unknown option '--nmae=x'; did you mean '--name'?\nTry 'ntpmodel edit --help'.\n"},
      {{"help", "a", "b"}, "ntpmodel help: unexpected operand 'b'\nTry 'ntpmodel help --help'.\n"},
      {{"schema", "--format=text", "--format=json-schema", "Ntp::Server"},
       "{\"error\":\"--format=json-schema describes every type and takes no TYPE\",\"help\":\"ntpmodel schema --help\"}\n"},
      {{"check", "--format=xml"}, "ntpmodel check: --format must be text or json, not 'xml'\nTry 'ntpmodel check --help'.\n"},
      {{"schema", "--format=xml"},
       "ntpmodel schema: --format must be text, json or json-schema, not 'xml'\nTry 'ntpmodel schema --help'.\n"},
      {{"schema", "--bogus"}, "ntpmodel schema: unknown option '--bogus'\nTry 'ntpmodel schema --help'.\n"},
      {{"schema", "-x"}, "ntpmodel schema: unknown option '-x'\nTry 'ntpmodel schema --help'.\n"},
      {{"schema", "a", "b"}, "ntpmodel schema: unexpected operand 'b'\nTry 'ntpmodel schema --help'.\n"},
      // An option of another command is not taken.
      {{"schema", "--show-secrets"}, "ntpmodel schema: unknown option '--show-secrets'\nTry 'ntpmodel schema --help'.\n"},
      {{"types"}, "ntpmodel types: missing LIBRARY\nTry 'ntpmodel types --help'.\n"},
      {{"types", "--type=x", "lib"}, "ntpmodel types: unknown option '--type=x'\nTry 'ntpmodel types --help'.\n"},
      {{"types", "--format"}, "ntpmodel types: --format needs a value (text|json)\nTry 'ntpmodel types --help'.\n"},
      {{"types", "--format=xml", "lib"},
       "ntpmodel types: --format must be text or json, not 'xml'\nTry 'ntpmodel types --help'.\n"},
      {{"check", "x"}, "ntpmodel check: missing --type NAME\nTry 'ntpmodel check --help'.\n"},
      {{"check", "--type"}, "ntpmodel check: --type needs a value (NAME)\nTry 'ntpmodel check --help'.\n"},
      {{"check", "--type="}, "ntpmodel check: --type needs a type name\nTry 'ntpmodel check --help'.\n"},
      {{"check", "--type", "U8", "--show-secrets=yes", "1"},
       "ntpmodel check: --show-secrets takes no value\nTry 'ntpmodel check --help'.\n"},
      {{"check", "--type", "U8", "1", "2"}, "ntpmodel check: unexpected operand '2'\nTry 'ntpmodel check --help'.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.err);
    tool::Result r = tool::run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLine, OptionsAnywhereAndDoubleDash) {
  // Options before, between and after operands, with "=" or as two words.
  for (auto const& args : std::vector<std::vector<std::string>>{{"check", "--type", "U8", "7"},
                                                                {"check", "7", "--type=U8"},
                                                                {"check", "--format", "text", "7", "--type", "U8"}}) {
    tool::Result r = tool::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "7\n");
  }
  // After "--" a word that starts with "-" is an operand.
  tool::Result r = tool::run({"check", "--type", "U8", "--", "-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ntpmodel check: <argument>:1:1: -1 out of range for U8\n  -1\n  ^\n");
}

TEST(CommandLine, FailedWriteOfTheOutputIsAnError) {
  // /dev/full takes no bytes: the tool must not report success.
  std::string cmd = std::string("'") + NTPMODEL + "' schema > /dev/full 2>/dev/null";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

namespace {

// The tool reaches the model through the registry only: none of its sources
// includes a model header, so no typed call can creep in.
TEST(Sources, NoModelHeaders) {
  std::filesystem::path dir = std::filesystem::path(NTP_SOURCE_DIR) / "tools" / "ntpmodel";
  std::size_t files = 0;
  for (auto const& entry : std::filesystem::directory_iterator(dir)) {
    std::string text = tool::slurp(entry.path());
    ++files;
    EXPECT_EQ(text.find("#include \"model/"), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
