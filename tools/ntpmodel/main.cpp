// ntpmodel: the command-line tool of the NTP data model, for the people who
// develop and operate the device's NTP service. It reaches the model only
// through the type registry and the generic interfaces (Command.h).
//
// main() finds the command, parses its command line, answers --help, runs
// it, and turns what it throws into an error message and exit status. A new
// command is a new NameCommand.cpp and one row in HelpCommand.cpp's list.
#include <cerrno>
#include <exception>
#include <iostream>
#include <string_view>

#include "Command.h"
#include "Kiv/Exception.h"
#include "Options.h"
#include "Output.h"
#include "Pipe.h"

namespace {

using ntpmodel::Command;

int usage(Command const* c, std::string_view message) {
  ntpmodel::printUsageError(c, message);
  return 2;
}

int dispatch(int argc, char** argv) {
  ntpmodel::jsonErrorsIs(ntpmodel::asksForJson(argc, argv, 1));
  if (argc < 2) return usage(nullptr, "missing command");
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h") {
    std::cout << ntpmodel::topHelp();
    return 0;
  }
  // The package's version, which the build passes in as NTPMODEL_VERSION
  // (the tool includes no model header, so not from model/LibraryVersion.h).
  if (name == "--version") {
    std::cout << "ntpmodel " NTPMODEL_VERSION "\n";
    return 0;
  }
  Command const* command = ntpmodel::findCommand(name);
  if (!command) return usage(nullptr, ntpmodel::unknownCommand(name));
  try {
    ntpmodel::Invocation inv = ntpmodel::parseCommandLine(*command, argc, argv, 2);
    if (inv.help) {
      std::cout << ntpmodel::commandHelp(*command);
      return 0;
    }
    return command->run(inv);
  } catch (ntpmodel::UsageError const& e) {
    return usage(command, e.what());
  } catch (std::exception const& e) {
    // Once the reader of the output has gone, nothing more is said.
    if (!ntpmodel::outputClosed()) ntpmodel::printError(command, e.what());
    return 1;
  }
}

}  // namespace

// A closed output ends the process with SIGPIPE and no message (Pipe.h),
// whether a streaming command noticed it or the last flush does.
int main(int argc, char** argv) {
  int status = dispatch(argc, argv);
  ntpmodel::endIfOutputClosed();
  errno = 0;
  std::cout.flush();
  if (!std::cout && errno == EPIPE) {
    ntpmodel::outputClosedIs();
    ntpmodel::endIfOutputClosed();
  }
  if (!std::cout) {
    ntpmodel::printError(nullptr, "cannot write the output");
    return 1;
  }
  return status;
}
