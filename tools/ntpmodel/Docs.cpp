/*
 * Builds two texts as strings by walking the command table in allCommands() order and reading each
 * command's options from optionsOf(), so a command or option added there appears in both outputs
 * without a change here. The manual page wraps fixed roff requests around help text that roff()
 * and paragraphs() have escaped. The completion script instead pastes names into shell code as
 * they are, so these must hold no quotes or other characters special to the shell. The two
 * functions share no state and can be called in either order.
 */
#include "Docs.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "Command.h"
#include "Options.h"

namespace ntpmodel {

namespace {

// text safe as roff input: backslashes doubled as \e, a line that starts
// with '.' or '\'' protected by \&, hyphens of options as \-.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // Each input character is tested, never the output, so the backslashes added here are not
    // escaped again: ".a-b" becomes "\&.a\-b". lineStart begins true because callers may put the
    // result at the start of a line.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// A help body as roff paragraphs: blank lines part paragraphs, and lines
// indented by two blanks (examples, forms) stay as they are.
std::string paragraphs(std::string_view body) {
  std::string out = ".PP\n";
  bool literal = false;
  std::istringstream in{std::string(body)};
  for (std::string line; std::getline(in, line);) {
    bool indented = line.starts_with("  ");
    // A request goes out only where indentation changes, so a run of indented lines shares one .nf
    // block. An empty line counts as not indented: it closes the block before its .PP, and a
    // following indented line opens a new one.
    if (indented != literal) {
      out += indented ? ".nf\n" : ".fi\n";
      literal = indented;
    }
    out += line.empty() ? ".PP\n" : roff(line) + "\n";
  }
  // A body that ends in an indented line would otherwise leave filling off for the rest of the
  // page.
  if (literal) out += ".fi\n";
  return out;
}

std::string words(std::vector<std::string> const& list) {
  std::string out;
  for (std::string const& w : list) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string manPage() {
  std::string top = topHelp();
  std::string out =
      ".TH NTPMODEL 1 \"\" \"ntpmodel\" \"User Commands\"\n"
      // Option names and usage lines are not for hyphenation or justifying.
      ".ad l\n"
      ".nh\n"
      ".SH NAME\n"
      "ntpmodel \\- inspect, check, edit, serve and mirror the NTP data model\n"
      ".SH SYNOPSIS\n"
      ".B ntpmodel\n"
      ".I COMMAND\n"
      "[\\fIOPTIONS\\fR] [\\fIOPERANDS\\fR]\n"
      ".SH DESCRIPTION\n";
  // The top help's paragraphs between its usage line and the command list.
  std::size_t from = top.find("\n\n") + 2, to = top.find("\ncommands:");
  out += paragraphs(top.substr(from, to - from));
  out +=
      ".SH OPTIONS\n"
      ".TP\n.B \\-h, \\-\\-help\nlist the commands and exit (as \\fBntpmodel help\\fR does)\n"
      ".TP\n.B \\-\\-version\nprint the version of the package and exit\n"
      ".SH COMMANDS\n";
  for (Command const* c : allCommands()) {
    // Cuts the first seven characters, so usageLine() must start with "usage: ". The .nf keeps the
    // usage on one line as given.
    out += ".SS " + std::string(c->name) + "\n.nf\n.B " + roff(usageLine(*c).substr(std::string_view("usage: ").size())) +
           "\n.fi\n";
    out += paragraphs(c->description);
    for (OptionInfo const& o : optionsOf(*c)) out += ".TP\n.B " + roff(o.shown) + "\n" + roff(o.help) + "\n";
    out += ".TP\n.B \\-h, \\-\\-help\nshow the command's help and exit\n";
  }
  out +=
      ".SH EXIT STATUS\n"
      "0 on success, 1 on failure (bad input, an unknown type, an unreadable file, an output that could not\n"
      "be written), 2 for a command line that cannot be used.\n"
      ".SH SEE ALSO\n"
      "The full manual, with the edit-script language and the JSON forms: docs/ntpmodel.md in the sources.\n";
  return out;
}

std::string bashCompletion() {
  std::vector<std::string> names;
  for (Command const* c : allCommands()) names.emplace_back(c->name);
  // Type names are not stored in the script: at completion time it runs the command being typed
  // with "schema" and keeps the first word of lines shaped like "NAME (...".
  std::string out =
      "# bash completion for ntpmodel, generated from its help texts.\n"
      "_ntpmodel() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W \"" + words(names) + " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  # bash splits --format=json at '=': the option is then two words back.\n"
      "  local option=$prev\n"
      "  if [ \"$prev\" = \"=\" ]; then option=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
      "  if [ \"$cur\" = \"=\" ]; then option=$prev; cur=; fi\n"
      "  local options= formats=\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (Command const* c : allCommands()) {
    std::vector<std::string> options;
    std::string formats;
    for (OptionInfo const& o : optionsOf(*c)) {
      options.push_back(o.name);
      if (!o.shortName.empty()) options.push_back(o.shortName);
      if (o.name == "--format") {
        formats = o.valueName;
        // compgen -W splits its list at blanks, so a value name "text|json" has to become "text
        // json".
        for (char& ch : formats)
          if (ch == '|') ch = ' ';
      }
    }
    options.push_back("--help");
    // One case arm per command. Without a --format option formats stays empty, and the script then
    // offers no values after --format.
    out += "    " + std::string(c->name) + ") options=\"" + words(options) + "\" formats=\"" + formats + "\" ;;\n";
  }
  out +=
      "  esac\n"
      "  case $option in\n"
      "    --format) COMPREPLY=($(compgen -W \"$formats\" -- \"$cur\")); return ;;\n"
      "    --type)\n"
      "      COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" schema 2>/dev/null | sed -n 's/^\\([^ ]*\\) (.*/\\1/p')\" -- \"$cur\"))\n"
      "      # ':' parts words too: leave out what bash has typed already.\n"
      "      if declare -F __ltrim_colon_completions >/dev/null; then __ltrim_colon_completions \"$cur\"; fi\n"
      "      return ;;\n"
      "    --name|--from) return ;;\n"
      "  esac\n"
      "  if [ \"${COMP_WORDS[1]}\" = help ] && [ \"$COMP_CWORD\" -eq 2 ]; then\n"
      "    COMPREPLY=($(compgen -W \"" + words(names) + "\" -- \"$cur\"))\n"
      "  elif [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o default -F _ntpmodel ntpmodel\n";
  return out;
}

}  // namespace ntpmodel
