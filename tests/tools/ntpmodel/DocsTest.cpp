// The documents generated from the help texts at build time: the manual
// page and the bash completion script are in the build tree as Docs.h makes
// them, the page has a section per command with its usage and options, and
// the completion completes commands, options and --format's values.
#include <gtest/gtest.h>

#include <filesystem>

#include "Tool.h"
#include "tools/ntpmodel/Command.h"
#include "tools/ntpmodel/Docs.h"

namespace {

std::string built(char const* name) {
  return (std::filesystem::path(NTPMODEL).parent_path() / name).string();
}

TEST(Docs, ManPageFromTheHelpTexts) {
  std::string const page = ntpmodel::manPage();
  EXPECT_EQ(tool::slurp(built("ntpmodel.1")), page);
  EXPECT_TRUE(page.starts_with(".TH NTPMODEL 1 \"\" \"ntpmodel\" \"User Commands\"\n.ad l\n.nh\n.SH NAME\n"));
  for (ntpmodel::Command const* c : ntpmodel::allCommands())
    EXPECT_NE(page.find("\n.SS " + std::string(c->name) + "\n.nf\n.B ntpmodel " + c->name), std::string::npos) << c->name;
  // Options with their help lines, and roff's special characters escaped.
  EXPECT_NE(page.find("\n.B ntpmodel check \\-\\-type NAME [\\-\\-format=text|json] [\\-\\-show\\-secrets] [TEXT]\n"),
            std::string::npos);
  EXPECT_NE(page.find("\n.TP\n.B \\-\\-from FILE\nstart from the state"), std::string::npos);
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff to render the page";
  // The page renders without a warning.
  tool::Scratch scratch;
  std::string cmd = "groff -man -Tascii -P-cbou -ww '" + built("ntpmodel.1") + "' > '" + scratch.path("out") + "' 2> '" +
                    scratch.path("err") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(tool::slurp(scratch.path("err")), "");
  EXPECT_NE(tool::slurp(scratch.path("out")).find("\n       ntpmodel edit [--type NAME] [--name NAME] [--from FILE] "
                                                  "[--format=text|json] [--show-secrets] [SCRIPT|-]\n"),
            std::string::npos);
}

TEST(Docs, BashCompletion) {
  EXPECT_EQ(tool::slurp(built("ntpmodel.bash")), ntpmodel::bashCompletion());
  // Words as bash gives them to the function: "--format=js" arrives as
  // "--format" "=" "js".
  struct Case {
    std::string words;
    std::string reply;
  };
  Case const cases[] = {
      {"sch", "schema"},
      {"''", "schema types check edit dump serve watch apply demo help --help --version"},
      {"help e", "edit"},
      {"schema --format = ''", "text json json-schema"},
      {"edit --format = js", "json"},
      {"check --format ''", "text json"},
      {"check --", "--type --format --show-secrets --help"},
      {"edit --f", "--from --format"},
      {"check --type Ntp::Sym", "Ntp::SymmetricKey"},
      {"edit --from ''", ""},
  };
  std::string script = "source '" + built("ntpmodel.bash") + "'\n";
  for (Case const& c : cases)
    script += "COMP_WORDS=('" + std::string(NTPMODEL) + "' " + c.words +
              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ntpmodel; echo \"${COMPREPLY[*]}\"\n";
  tool::Scratch scratch;
  std::string cmd = "bash '" + scratch.file("complete.sh", script) + "' > '" + scratch.path("out") + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string expected;
  for (Case const& c : cases) expected += c.reply + "\n";
  EXPECT_EQ(tool::slurp(scratch.path("out")), expected);
}

}  // namespace
