// ntpmodel help [COMMAND]: the list of commands, or one command's usage and
// options. The list of every command lives here too, since the help, the
// dispatcher in main.cpp and the generated documents (ntpmodel.1, the bash
// completion; Docs.h) all read it.
#include <iostream>

#include "Command.h"
#include "Options.h"
#include "Output.h"
#include "Suggest.h"

namespace ntpmodel {

namespace {

// The order here is the order in which topHelp lists the commands and unknownCommand offers their
// names. The entries are addresses, so helpCommand can stand in the list although it is defined at
// the end.
Command const* const kCommands[] = {&schemaCommand, &typesCommand, &checkCommand, &editCommand, &dumpCommand,
                                    &serveCommand,  &watchCommand, &applyCommand, &demoCommand, &helpCommand};

// An unknown name raises UsageError before anything is printed, so standard output gets either a
// whole help text or nothing.
int run(Invocation const& inv) {
  if (inv.operands.empty()) {
    std::cout << topHelp();
    return 0;
  }
  Command const* c = findCommand(inv.operands[0]);
  if (!c) throw UsageError(unknownCommand(inv.operands[0]));
  std::cout << commandHelp(*c);
  return 0;
}

}  // namespace

// The span refers to the static array, so callers may keep it.
std::span<Command const* const> allCommands() noexcept { return kCommands; }

// Compares whole names by content, case included, with no prefix matching: "sch" does not find
// "schema". The result is null for an unknown name, which callers must test.
Command const* findCommand(std::string_view name) noexcept {
  for (Command const* c : kCommands)
    if (name == c->name) return c;
  return nullptr;
}

std::string unknownCommand(std::string_view name) {
  std::vector<std::string> names;
  for (Command const* c : kCommands) names.emplace_back(c->name);
  return "unknown command '" + std::string(name) + "'" + didYouMean(name, names);
}

// Rows are built from the live table, so a command added to kCommands appears here with no other
// change; alignedRows lays out the name and summary columns.
std::string topHelp() {
  std::vector<std::vector<std::string>> rows;
  for (Command const* c : kCommands) rows.push_back({c->name, c->summary});
  return "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]\n"
         "\n"
         "Inspects, checks and edits the NTP data model through its type registry,\n"
         "and serves, mirrors and decodes its replication streams.\n"
         "\n"
         "commands:\n" +
         alignedRows(rows, "  ") +
         "\n"
         "Every command takes --help (and \"ntpmodel help COMMAND\" shows the same);\n"
         "'ntpmodel --version' prints the version. Errors go to standard error; the\n"
         "exit status is 0 on success, 1 on failure and 2 for a command line that\n"
         "cannot be used.\n";
}

std::string commandHelp(Command const& c) { return usageLine(c) + "\n\n" + c.description + "\n" + optionHelp(c); }

Command const helpCommand = {
    "help", "[COMMAND]", nullptr, 0, 1, 0, 0,
    "show the commands, or one command's usage and options",
    "Without COMMAND, lists the commands (as \"ntpmodel --help\" does); with\n"
    "COMMAND, shows its usage, what it does and its options (as \"ntpmodel\n"
    "COMMAND --help\" does).\n",
    run};

}  // namespace ntpmodel
