// Documents generated from the commands' own help texts (Command.h,
// Options.h) at build time, so that they say what --help says: the manual
// page ntpmodel.1 and the bash completion script. The program in docs/
// writes them into the build tree; the install puts them under
// share/man/man1 and share/bash-completion/completions.
#pragma once

#include <string>

namespace ntpmodel {

// The manual page, in roff (man macros): the synopsis, the description
// from the top help, then per command its usage, description and options,
// and the exit status.
std::string manPage();

// A bash completion script for ntpmodel: commands (and "help COMMAND"),
// each command's options, the values of --format and the registered type
// names for --type (asked of the installed tool: `ntpmodel schema`); files
// for the rest.
std::string bashCompletion();

}  // namespace ntpmodel
