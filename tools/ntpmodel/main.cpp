// ntpmodel: the command-line tool of the NTP data model, for the people who
// develop and operate the device's NTP service. It reaches the model only
// through the type registry and the generic interfaces (Command.h).
//
// main() finds the command, parses its command line, answers --help, runs
// it, and turns what it throws into an error message and exit status. A new
// command is a new NameCommand.cpp and one row in kCommands.
#include <exception>
#include <iostream>
#include <string_view>

#include "Command.h"
#include "Kiv/Exception.h"
#include "Options.h"
#include "Output.h"

namespace {

using ntpmodel::Command;

Command const* const kCommands[] = {&ntpmodel::schemaCommand, &ntpmodel::typesCommand, &ntpmodel::checkCommand,
                                   &ntpmodel::editCommand,   &ntpmodel::dumpCommand,  &ntpmodel::serveCommand,
                                   &ntpmodel::watchCommand,  &ntpmodel::demoCommand};

void printTopHelp() {
  std::cout << "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]\n"
               "\n"
               "Inspects, checks and edits the NTP data model through its type registry,\n"
               "and serves, mirrors and decodes its replication streams.\n"
               "\n"
               "commands:\n";
  std::vector<std::vector<std::string>> rows;
  for (Command const* c : kCommands) rows.push_back({c->name, c->summary});
  std::cout << ntpmodel::alignedRows(rows, "  ")
            << "\n"
               "Every command takes --help; 'ntpmodel --version' prints the version.\n"
               "Errors go to standard error; the exit status is 0 on success, 1 on failure\n"
               "and 2 for a command line that cannot be used.\n";
}

void printCommandHelp(Command const& c) {
  std::cout << ntpmodel::usageLine(c) << "\n\n" << c.description << "\n" << ntpmodel::optionHelp(c);
}

int usage(Command const* c, std::string_view message) {
  ntpmodel::printError(c, message);
  std::cerr << "Try 'ntpmodel " << (c ? std::string(c->name) + " " : std::string()) << "--help'.\n";
  return 2;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) return usage(nullptr, "missing command");
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h") {
    printTopHelp();
    return 0;
  }
  // The package's version, which the build passes in as NTPMODEL_VERSION
  // (the tool includes no model header, so not from model/LibraryVersion.h).
  if (name == "--version") {
    std::cout << "ntpmodel " NTPMODEL_VERSION "\n";
    return 0;
  }
  Command const* command = nullptr;
  for (Command const* c : kCommands)
    if (name == c->name) command = c;
  if (!command) return usage(nullptr, "unknown command '" + std::string(name) + "'");
  try {
    ntpmodel::Invocation inv = ntpmodel::parseCommandLine(*command, argc, argv, 2);
    if (inv.help) {
      printCommandHelp(*command);
      return 0;
    }
    return command->run(inv);
  } catch (ntpmodel::UsageError const& e) {
    return usage(command, e.what());
  } catch (std::exception const& e) {
    ntpmodel::printError(command, e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int status = dispatch(argc, argv);
  std::cout.flush();
  if (!std::cout) {
    ntpmodel::printError(nullptr, "cannot write the output");
    return 1;
  }
  return status;
}
