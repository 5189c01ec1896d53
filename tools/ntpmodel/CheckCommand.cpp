// ntpmodel check --type NAME [TEXT]: parses a value's text form through the
// type's descriptor (genericIfFromStrep) and prints it back in canonical
// form (under --format=json with its JSON form, JsonValue.h), or shows
// where and why it does not parse.
#include <iostream>

#include "Command.h"
#include "Input.h"
#include "JsonValue.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"
#include "Options.h"
#include "Output.h"
#include "ParseError.h"
#include "Registry.h"
#include "Secrets.h"

namespace ntpmodel {

namespace {

constexpr std::uint64_t kMaxTextBytes = 1u << 20;

// The error e, raised while parsing text (every parse error and every
// value limit is a range exception; other failures, such as a type without
// a parser, are reported as plain errors), on standard error: where it was
// found (line and column, 1-based), the message (ParseError.h), the field
// being read, and the line with a caret under the column. Secrets are
// masked in the message and in the echoed line alike.
void printParseError(Invocation const& inv, std::string const& source, std::string const& text,
                     Kiv::Exception const& e) {
  ParseProblem problem = describeParseError(e, text);
  PlacedError p;
  p.source = source;
  p.message = shownText(problem.message, inv.showSecrets);
  p.field = problem.field;
  if (e.column() != Kiv::Exception::kNoColumn) {
    TextSpot spot = textSpot(shownText(text, inv.showSecrets, MaskStyle::sameLength), static_cast<std::size_t>(e.column()));
    p.line = spot.line;
    p.column = spot.column;
    p.echo = true;
    p.lineText = spot.lineText;
    p.caret = spot.caret;
  }
  printPlacedError(inv.command, p);
}

int run(Invocation const& inv) {
  Kiv::KivType const* type = registeredType(*inv.type);
  if (!type->hasGenericIfSupport()) throw std::runtime_error("type '" + *inv.type + "' has no text form");
  std::string text;
  std::string source;
  if (!inv.operands.empty() && inv.operands[0] != "-") {
    text = inv.operands[0];
    source = "<argument>";
  } else {
    text = readInput("-", kMaxTextBytes);
    // The newline that ends the last line of a file or of `echo` is not
    // part of the value.
    if (text.ends_with("\r\n"))
      text.resize(text.size() - 2);
    else if (text.ends_with("\n"))
      text.pop_back();
    source = "<stdin>";
  }
  Kiv::Ptr<Kiv::GenericIf> value;
  try {
    value = type->genericIfFromStrep(Kiv::String8(text), true);
  } catch (Kiv::RangeException const& e) {
    printParseError(inv, source, text, e);
    return 1;
  }
  std::string canonical = shownValue(*value, inv.showSecrets);
  if (inv.format == Format::json) {
    JsonWriter w(std::cout);
    w.beginObject().key("type").value(type->fullName().view());
    w.key("value").value(jsonOfValue(*value, inv.showSecrets)).key("text").value(canonical).endObject();
  } else {
    std::cout << canonical << "\n";
  }
  return 0;
}

}  // namespace

Command const checkCommand = {
    "check", "[TEXT]", nullptr, 0, 1, kTypeOption | kFormatOption | kShowSecretsOption, kTypeOption,
    "parse a value's text form and print it in canonical form",
    "Parses TEXT (or standard input, without its final newline, when TEXT is\n"
    "absent or \"-\") as a value of the registered type NAME and prints it back\n"
    "in canonical form. When it does not parse, the error goes to standard\n"
    "error with the line and column where it was found, the field being read,\n"
    "and the offending line with a caret under that column; the exit status\n"
    "is then 1.\n",
    run};

}  // namespace ntpmodel
