// ntpmodel edit [--type NAME] [--name NAME] [--from FILE] [SCRIPT|-]: makes
// an entity of a registered entity type through its descriptor (from the
// argument list of its constructor, the name), applies an edit script to it
// through its generic interface, and prints the entity's state.
//
// The state is printed as an edit script: the script that, applied to a new
// entity of the type, gives the same state (every plain attribute set, every
// member of every collection added, every index of every indexed set set).
// That is the entity's text form for the tool: --from reads it back as the
// starting state, so a state saved by one run is edited by the next. --from
// reads the JSON state form as well (JsonValue.h), which --format=json
// prints; its type and name then stand for --type and --name when those
// are not given.
//
// Order of work: both scripts (--from's, then SCRIPT) are read, parsed and
// resolved before anything is applied, and every error of both is
// reported; only when both are clean are they applied, --from's first. A
// call the entity refuses stops the run with its error at the operation's
// line; the entity (which lives only in this process) is then dropped, and
// nothing is printed on standard output, so a refused script gives no state
// at all.
#include <iostream>
#include <stdexcept>

#include "Command.h"
#include "EditScript.h"
#include "Input.h"
#include "JsonValue.h"
#include "Stream.h"
#include "Kiv/Builtin.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Options.h"
#include "Output.h"
#include "Registry.h"
#include "Secrets.h"

namespace ntpmodel {

namespace {

constexpr char const* kDefaultType = "Ntp::Config";
constexpr char const* kDefaultName = "edit";

// A script (or a JSON state) read and checked against type, or its error
// report.
struct Checked {
  std::string text;
  std::string source;
  std::vector<ResolvedEdit> edits;
  EditErrors errors;
};

Checked checkScript(std::string text, std::string source, Kiv::KivType const& type) {
  Checked c{std::move(text), std::move(source), {}, {}};
  c.edits = resolveEdits(parseEditScript(c.text, c.errors), type, c.errors);
  return c;
}

// The "type" a JSON state names, or empty (its errors are reported when it
// is read).
std::string stateType(std::string_view text) {
  try {
    Json doc = parseJson(text);
    Json const* t = doc.find("type");
    return t && t->kind == Json::Kind::string ? t->text : "";
  } catch (JsonError const&) {
    return "";
  }
}

void printReport(Invocation const& inv, Checked const& c) {
  for (PlacedError const& e : placedErrors(c.errors, c.text, c.source, inv.showSecrets)) printPlacedError(inv.command, e);
}

int run(Invocation const& inv) {
  // SCRIPT is standard input when absent, unless --from gives the state:
  // then there is nothing more to apply.
  std::optional<std::string> const path =
      inv.operands.empty() ? (inv.from ? std::nullopt : std::optional<std::string>("-")) : inv.operands[0];
  if (inv.from && *inv.from == "-" && path == "-")
    throw UsageError("--from and SCRIPT cannot both be standard input");
  std::optional<std::string> fromText;
  if (inv.from) fromText = readInput(*inv.from, kMaxScriptBytes);
  bool const fromJson = fromText && looksLikeJson(*fromText);

  std::string typeName = inv.type.value_or(kDefaultType);
  if (!inv.type && fromJson && !stateType(*fromText).empty()) typeName = stateType(*fromText);
  Kiv::KivType const& type = *registeredType(typeName);
  if (!type.isEntity() || !type.hasGenericIfSupport())
    throw std::runtime_error("'" + type.fullName().str() + "' is not an entity type with a generic interface");

  std::vector<Checked> scripts;
  std::string stateName;
  if (fromJson) {
    Checked c{*fromText, inputName(*inv.from), {}, {}};
    JsonState state = readJsonState(c.text, &type, c.errors);
    c.edits = std::move(state.edits);
    stateName = state.name;
    scripts.push_back(std::move(c));
  } else if (fromText) {
    scripts.push_back(checkScript(*fromText, inputName(*inv.from), type));
  }
  if (path) scripts.push_back(checkScript(readInput(*path, kMaxScriptBytes), inputName(*path), type));
  bool clean = true;
  for (Checked const& s : scripts)
    if (!s.errors.empty()) {
      printReport(inv, s);
      clean = false;
    }
  if (!clean) return 1;

  std::string const name = inv.name.value_or(stateName.empty() ? kDefaultName : stateName);
  Kiv::Ptr<Kiv::GenericIf> entity = newEntity(type, name);
  GenericEditTarget target(entity);
  for (Checked& s : scripts)
    if (std::optional<EditError> refused = applyEdits(s.edits, target)) {
      s.errors.add(refused->line, refused->column, refused->message);
      printReport(inv, s);
      return 1;
    }

  std::vector<ResolvedEdit> state = stateOf(*entity, type);
  if (inv.format == Format::json) {
    JsonWriter(std::cout).value(jsonOfState(type, name, state, inv.showSecrets));
    std::cout << "\n";
  } else {
    for (ResolvedEdit const& e : state) std::cout << editText(e, inv.showSecrets) << "\n";
  }
  return 0;
}

}  // namespace

Command const editCommand = {
    "edit", "[SCRIPT|-]", nullptr, 0, 1,
    kTypeOption | kNameOption | kFromOption | kFormatOption | kShowSecretsOption, 0,
    "apply an edit script to a new entity and print its state",
    "Makes an entity of the registered entity type NAME (Ntp::Config when\n"
    "--type is not given) named by --name (\"edit\" by default), applies the\n"
    "edit script SCRIPT (a file; standard input when absent or \"-\") through\n"
    "the entity's generic interface, and prints the entity's state as the\n"
    "edit script that rebuilds it from a new entity. --from FILE applies such\n"
    "a script first, so a state printed by one run can be edited by the next;\n"
    "FILE may be a JSON state as --format=json prints it, whose type and name\n"
    "are then the defaults of --type and --name. With --from and no SCRIPT,\n"
    "nothing more is applied.\n"
    "\n"
    "Both scripts are checked whole before anything is applied; every error\n"
    "is reported with its line and column and nothing is printed on standard\n"
    "output. Deleting a member that is not there is an error.\n",
    run};

}  // namespace ntpmodel
