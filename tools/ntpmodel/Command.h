// The commands of ntpmodel and what the dispatcher needs to know of each.
//
// A command is one file (NameCommand.cpp) that defines one Command constant:
// its name, the arguments and options it takes, its help text and the
// function that runs it. HelpCommand.cpp lists the constants (allCommands);
// the dispatcher in main.cpp parses
// the command line against the command's declaration (Options.h), answers
// --help from it, and turns what the run function throws into the error
// message and exit status (Output.h). A run function reaches the model only
// through the type registry (Kiv::KivType::typeNode) and the generic
// interfaces it hands out, never through the model's typed classes, so the
// tool serves any type the registry holds.
//
// Exit status: 0 success, 1 failure (bad input, a refused operation), 2 a
// command line the tool cannot use.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ntpmodel {

struct Invocation;

// The options a command can accept, as bits of Command::options.
enum Option : unsigned {
  kFormatOption = 1u << 0,       // --format=text|json
  kShowSecretsOption = 1u << 1,  // --show-secrets
  kTypeOption = 1u << 2,         // --type NAME
  kNameOption = 1u << 3,         // --name NAME
  kFromOption = 1u << 4,         // --from FILE
  kOnceOption = 1u << 5,         // --once
  kSchemaFormatOption = 1u << 6, // --format=text|json|json-schema (schema)
  kQuietOption = 1u << 7,        // -q, --quiet
  kReadyFdOption = 1u << 8,      // --ready-fd FD
  kWaitOption = 1u << 9,         // --wait SECONDS
  kTimeoutOption = 1u << 10,     // --timeout SECONDS
  kWritableOption = 1u << 11,    // --writable (serve)
  kCaptureOption = 1u << 12,     // --capture FILE (watch)
};

struct Command {
  char const* name;
  // The operands after the options, as the usage line shows them
  // ("[TYPE]", "LIBRARY").
  char const* operands;
  // The name of the first required operand, for "missing LIBRARY".
  char const* requiredOperand;
  std::size_t minOperands;
  std::size_t maxOperands;
  unsigned options;
  // Options the command cannot run without (Option bits among options).
  unsigned requiredOptions;
  // One line for the list of commands.
  char const* summary;
  // The body of --help, after the usage line and before the options.
  char const* description;
  int (*run)(Invocation const&);
};

extern Command const schemaCommand;
extern Command const typesCommand;
extern Command const checkCommand;
extern Command const editCommand;
extern Command const dumpCommand;
extern Command const serveCommand;
extern Command const watchCommand;
extern Command const applyCommand;
extern Command const demoCommand;
extern Command const helpCommand;

// Every command, in the order the help lists them (HelpCommand.cpp).
std::span<Command const* const> allCommands() noexcept;
// The command called name, or null.
Command const* findCommand(std::string_view name) noexcept;
// "unknown command 'NAME'", with "; did you mean 'OTHER'?" (Suggest.h).
std::string unknownCommand(std::string_view name);
// The text of "ntpmodel --help", and of "ntpmodel COMMAND --help".
std::string topHelp();
std::string commandHelp(Command const& command);

}  // namespace ntpmodel
