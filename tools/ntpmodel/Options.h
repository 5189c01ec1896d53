// The command line of one ntpmodel command, parsed against the command's
// declaration (Command.h).
//
// Options may stand before, between or after the operands; "--" ends them
// and "-" is an operand (standard input). An option with a value takes it
// after "=" or as the next word (--type NAME, --type=NAME). Parsing raises
// UsageError for an option the command does not take, a value that is
// missing or not allowed, too few or too many operands, and a required
// option left out; --help (before any "--") stops the parse and is answered
// whatever else the line holds.
//
// A new option is a bit of Option (Command.h), a row of the option table in
// Options.cpp (name, value name, help line), a field of Invocation and its
// case in setOption; commands then take it by naming the bit.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"

namespace ntpmodel {

enum class Format { text, json, jsonSchema };

struct Invocation {
  Command const* command = nullptr;
  bool help = false;
  Format format = Format::text;
  bool showSecrets = false;
  bool once = false;
  bool quiet = false;
  std::optional<int> readyFd;
  std::optional<std::chrono::milliseconds> wait;
  std::optional<std::chrono::milliseconds> timeout;
  bool writable = false;
  std::optional<std::string> capture;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> from;
  std::vector<std::string> operands;
};

// A command line the tool cannot use; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv[first..argc) for command.
Invocation parseCommandLine(Command const& command, int argc, char const* const* argv, int first);

// Whether argv[first..argc) asks for --format=json (before any "--"), so
// that even an error in parsing the rest is written as JSON.
bool asksForJson(int argc, char const* const* argv, int first) noexcept;

// The options command takes, as its help shows them: "--type NAME",
// "--format=text|json", the help line, and the values a --format takes.
struct OptionInfo {
  std::string name;       // "--type"
  std::string valueName;  // "NAME", "text|json"; empty for a flag
  std::string shown;      // "--type NAME", "--format=text|json", "-q, --quiet"
  std::string help;
  std::string shortName;  // "-q"; empty when there is none
};
std::vector<OptionInfo> optionsOf(Command const& command);

// The option lines of command's --help.
std::string optionHelp(Command const& command);
// "usage: ntpmodel NAME [OPTIONS] OPERANDS".
std::string usageLine(Command const& command);

}  // namespace ntpmodel
