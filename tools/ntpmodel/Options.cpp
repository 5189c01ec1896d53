/*
 * Parses a command's argument words against one constant option table, and builds the help and
 * usage lines from the same table, so both agree on names and value forms. The command's option
 * bits pick the rows it takes. parseCommandLine finds the row for a word and hands it with its
 * value to setOption, which converts and stores it in the Invocation; required options and operand
 * counts are checked once the words are used up. The help functions read the table through
 * optionsOf. asksForJson scans the raw words by itself and needs no command.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "Suggest.h"

namespace ntpmodel {

namespace {

// The options every command may take, in the order help lists them.
struct OptionRow {
  // Identifies the row: setOption switches on it, and parseCommandLine collects it in given for
  // the check of required options.
  Option bit;
  char const* name;     // without the leading "--"
  char const* valueName;  // null for a flag
  char const* help;
  char shortName = 0;  // the one-letter form ("-q"), if there is one
};
// Two rows are named "format" and differ in their bit and allowed values. A command should take
// only one of them, since --format matches both and the later row would win.
constexpr OptionRow kOptions[] = {
    {kTypeOption, "type", "NAME", "the full name of a registered type (Ntp::Server)"},
    {kNameOption, "name", "NAME", "the name of the entity"},
    {kFromOption, "from", "FILE", "start from the state that FILE (an edit script, - for standard input) gives"},
    {kFormatOption, "format", "text|json", "text for people (the default) or one JSON document for programs"},
    {kSchemaFormatOption, "format", "text|json|json-schema",
     "text for people (the default), one JSON document for programs, or the JSON Schema of the tool's JSON"},
    {kShowSecretsOption, "show-secrets", nullptr, "print key secrets as they are instead of masked"},
    {kOnceOption, "once", nullptr, "serve until standard input ends and a peer has received everything"},
    {kQuietOption, "quiet", nullptr, "log nothing but errors", 'q'},
    {kReadyFdOption, "ready-fd", "FD", "write a line to descriptor FD, and close it, once listening"},
    {kWaitOption, "wait", "SECONDS", "retry the connection for up to SECONDS until the server listens"},
    {kTimeoutOption, "timeout", "SECONDS", "fail when no complete state has arrived within SECONDS"},
    {kWritableOption, "writable", nullptr, "accept the changes that peers send (ntpmodel apply)"},
    {kCaptureOption, "capture", "FILE", "write the stream as it arrives to FILE, for ntpmodel dump"},
};

// A number of seconds, whole or decimal ("2", "0.5"), up to a million; as
// milliseconds, rounded up so that a short wait is not none.
std::chrono::milliseconds seconds(OptionRow const& row, std::string const& value) {
  double s = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), s, std::chars_format::fixed);
  // from_chars stops at the first byte it cannot use, so an end short of the value's end means
  // trailing text: "2s" is refused, and so is "1e3", as the fixed format reads no exponent. !(s >=
  // 0) also refuses "nan", which s < 0 would let through.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(s >= 0) || s > 1e6)
    throw UsageError("--" + std::string(row.name) + " must be a number of seconds (0 to 1000000), not '" + value +
                     "'");
  // "0.0001" is 0.1 ms and becomes 1 ms, while "0" stays 0. The upper limit gives 1e9 ms, well
  // within long long.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(s * 1000)));
}

int descriptorNumber(std::string const& value) {
  int fd = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  // A number too large for int sets error, and "3x" leaves end before the last byte. "-1" parses
  // without error, so the sign needs its own test.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || fd < 0)
    throw UsageError("--ready-fd must be a descriptor number, not '" + value + "'");
  return fd;
}

// For a flag, value is empty and not read. A repeated option overwrites the earlier value, so the
// last one counts.
void setOption(Invocation& inv, OptionRow const& row, std::string const& value) {
  switch (row.bit) {
    // Both bits set the same field, but json-schema passes only with the schema bit, and the
    // message lists just the values this row allows.
    case kFormatOption:
    case kSchemaFormatOption:
      if (value == "text")
        inv.format = Format::text;
      else if (value == "json")
        inv.format = Format::json;
      else if (value == "json-schema" && row.bit == kSchemaFormatOption)
        inv.format = Format::jsonSchema;
      else
        throw UsageError(std::string("--format must be ") +
                         (row.bit == kSchemaFormatOption ? "text, json or json-schema" : "text or json") + ", not '" +
                         value + "'");
      break;
    case kShowSecretsOption: inv.showSecrets = true; break;
    case kOnceOption: inv.once = true; break;
    case kQuietOption: inv.quiet = true; break;
    case kReadyFdOption: inv.readyFd = descriptorNumber(value); break;
    case kWaitOption: inv.wait = seconds(row, value); break;
    case kTimeoutOption: inv.timeout = seconds(row, value); break;
    case kWritableOption: inv.writable = true; break;
    case kCaptureOption:
      if (value.empty()) throw UsageError("--capture needs a file name");
      inv.capture = value;
      break;
    case kTypeOption:
      if (value.empty()) throw UsageError("--type needs a type name");
      inv.type = value;
      break;
    case kNameOption:
      if (value.empty()) throw UsageError("--name needs a name");
      inv.name = value;
      break;
    case kFromOption:
      if (value.empty()) throw UsageError("--from needs a file name");
      inv.from = value;
      break;
  }
}

}  // namespace

Invocation parseCommandLine(Command const& command, int argc, char const* const* argv, int first) {
  Invocation inv;
  inv.command = &command;
  // Help is looked for in a pass of its own, so that it wins over an error earlier in the line.
  // This pass does not know which words are values: in "--name --help" the second word still asks
  // for help. The Invocation returned here has only command and help set, with nothing else
  // checked.
  for (int i = first; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    if (word == "--help" || word == "-h") {
      inv.help = true;
      return inv;
    }
  }
  unsigned given = 0;
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string_view word = argv[i];
    // After this test a word has at least two bytes, so substr(2) below cannot throw. Once
    // optionsEnded is set, a further "--" is an operand too.
    if (optionsEnded || word == "-" || !word.starts_with("-")) {
      inv.operands.emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = word.substr(2);
    std::optional<std::string> value;
    // Splits at the first '=', so "--type=a=b" has the value "a=b". "--type=" has a value that is
    // present but empty: it does not take the next word, and setOption refuses it.
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    OptionRow const* row = nullptr;
    // A short form must be the whole word: "-q" matches, "-qx" and "-q=1" do not. An option that
    // only other commands take is unknown here.
    for (OptionRow const& s : kOptions)
      if ((command.options & s.bit) &&
          (word.starts_with("--") ? name == s.name : word.size() == 2 && s.shortName && word[1] == s.shortName))
        row = &s;
    if (!row) {
      std::vector<std::string> names = {"--help"};
      for (OptionRow const& s : kOptions)
        if (command.options & s.bit) names.push_back(std::string("--") + s.name);
      std::string_view typed = word.substr(0, word.find('='));
      throw UsageError("unknown option '" + std::string(word) + "'" + didYouMean(typed, names));
    }
    // The next word is taken whatever it looks like, so "--from -" works. Advancing i keeps it
    // from being read again as an option or operand.
    if (row->valueName && !value) {
      if (i + 1 >= argc) throw UsageError("--" + std::string(row->name) + " needs a value (" + row->valueName + ")");
      value = argv[++i];
    }
    if (!row->valueName && value) throw UsageError("--" + std::string(row->name) + " takes no value");
    setOption(inv, *row, value.value_or(std::string()));
    given |= row->bit;
  }
  // given is needed because the Invocation cannot tell a default from a value typed out, such as
  // --format=text. A required option must be one with a value, as its valueName goes into the
  // message.
  for (OptionRow const& s : kOptions)
    if ((command.requiredOptions & s.bit) && !(given & s.bit))
      throw UsageError("missing --" + std::string(s.name) + " " + s.valueName);
  if (inv.operands.size() < command.minOperands) throw UsageError("missing " + std::string(command.requiredOperand));
  if (inv.operands.size() > command.maxOperands)
    throw UsageError("unexpected operand '" + inv.operands[command.maxOperands] + "'");
  return inv;
}

bool asksForJson(int argc, char const* const* argv, int first) noexcept {
  for (int i = first; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    // next stays empty, and so matches neither value, unless the word is exactly "--format". The
    // first match decides; a later --format=text does not undo it.
    std::string_view next = word == "--format" && i + 1 < argc ? std::string_view(argv[i + 1]) : "";
    for (std::string_view json : {"json", "json-schema"})
      if (word.substr(0, 9) == "--format=" ? word.substr(9) == json : next == json) return true;
  }
  return false;
}

std::vector<OptionInfo> optionsOf(Command const& command) {
  std::vector<OptionInfo> out;
  for (OptionRow const& s : kOptions) {
    if (!(command.options & s.bit)) continue;
    // The values follow the order of OptionInfo's members. A null valueName becomes "", since a
    // std::string cannot be built from null.
    OptionInfo o{std::string("--") + s.name, s.valueName ? s.valueName : "", "", s.help,
                 s.shortName ? std::string("-") + s.shortName : std::string()};
    o.shown = o.shortName.empty() ? o.name : o.shortName + ", " + o.name;
    if (s.valueName) o.shown += ((s.bit & (kFormatOption | kSchemaFormatOption)) ? "=" : " ") + o.valueName;
    out.push_back(std::move(o));
  }
  return out;
}

std::string usageLine(Command const& command) {
  std::string line = std::string("usage: ntpmodel ") + command.name;
  for (OptionInfo const& o : optionsOf(command)) {
    bool required = false;
    // OptionInfo carries no bit, so the requirement is looked up again by name.
    for (OptionRow const& s : kOptions)
      if ((command.requiredOptions & s.bit) && o.name == std::string("--") + s.name) required = true;
    std::string const& shown = o.shortName.empty() ? o.shown : o.shortName;
    line += required ? " " + shown : " [" + shown + "]";
  }
  if (*command.operands) line += std::string(" ") + command.operands;
  return line;
}

std::string optionHelp(Command const& command) {
  std::string out = "options:\n";
  auto row = [&out](std::string left, std::string_view help) {
    // "--type NAME" (11 bytes) is padded to 24, while "--format=text|json|json-schema" (30) grows
    // to 32, so a long entry still has two blanks before its help.
    left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
    out += "  " + left + std::string(help) + "\n";
  };
  for (OptionInfo const& o : optionsOf(command)) row(o.shown, o.help);
  row("-h, --help", "show this help and exit");
  return out;
}

}  // namespace ntpmodel
