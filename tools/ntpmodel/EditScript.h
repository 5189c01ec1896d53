// Edit scripts: the line language in which a person states changes to an
// entity (or a value) by attribute name and value text, read, checked
// against the type's descriptor and applied through one interface.
//
//   set doAuthentication True
//   add server Value('Ntp::Server', ** {'vrfAndHost': ...})
//   del symmetricKey 3
//   set serverModeEnabledIntf['Ethernet1'] True
//   clear server                           # every member of the collection
//
// Three steps, each with its errors placed by line and column:
//   1. parseEditScript splits the text into operations. It knows verbs and
//      attribute names, and finds where each value text ends (quoted
//      strings with their escapes, nested parentheses, brackets and braces)
//      but does not read the value: an unterminated string or bracket, a
//      closer without its opener, or junk after the value is its error.
//   2. resolveEdits looks each attribute name up in the type's descriptor,
//      checks that its kind takes the verb, and parses each value and key
//      text through the descriptor of its type (genericIfFromStrep), so that
//      everything a script can get wrong in itself is found before anything
//      is changed.
//   3. applyEdits hands each resolved operation to an EditTarget: one call
//      per operation. The target (over an entity's generic interface) does
//      the change; what it refuses stops the walk with an error at that
//      operation's line.
//
// Errors collect in an EditErrors (at most kMaxErrors, each at a line and a
// byte of that line); errorReport prints them in the tool's form
// "SOURCE:LINE:COLUMN: MESSAGE" with the line and a caret under the column,
// secrets masked as everywhere in the tool (Secrets.h). The grammar and the
// limits are documented in docs/ntpmodel.md.
//
// Ownership: operations and errors are plain values holding copies of their
// texts; a resolved operation holds counted pointers to the generic
// interfaces it made and a plain pointer to its attribute descriptor, which
// lives for the process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Output.h"

namespace ntpmodel {

// Limits of a script; beyond them it is refused with an error.
inline constexpr std::size_t kMaxScriptBytes = 1u << 20;
inline constexpr std::size_t kMaxLineBytes = 16384;
// Brackets of all kinds open at once within one value text.
inline constexpr std::size_t kMaxNesting = 32;
// Errors reported before the rest of the script is left unread.
inline constexpr std::size_t kMaxErrors = 20;

enum class EditVerb { set, add, del, clear };
char const* verbName(EditVerb verb) noexcept;

// A piece of a line: its text and where it starts (a byte index into the
// line, 0-based). An absent piece has empty text.
struct EditPart {
  std::size_t column = 0;
  std::string text;
};

// One line's operation as written.
//   set NAME VALUE        value
//   set NAME[KEY] VALUE   key, value
//   add NAME VALUE        value
//   del NAME KEY          key
//   clear NAME
struct EditOp {
  EditVerb verb = EditVerb::set;
  std::size_t line = 0;  // 1-based
  EditPart verbPart;
  EditPart attr;
  EditPart key;
  EditPart value;
};

struct EditError {
  std::size_t line = 0;    // 1-based; 0 for an error of the whole script
  std::size_t column = 0;  // byte index into the line, 0-based
  std::string message;
  std::string field;  // the field a value's parser was reading, or empty
};

class EditErrors {
 public:
  // Records the error unless kMaxErrors are recorded already (then it only
  // notes that the steps stopped).
  void add(std::size_t line, std::size_t column, std::string message, std::string field = "");
  bool empty() const noexcept { return list_.empty(); }
  // kMaxErrors are recorded: the steps leave the rest of the script
  // unchecked, and say so with stop().
  bool full() const noexcept { return list_.size() >= kMaxErrors; }
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }
  std::vector<EditError> const& list() const noexcept { return list_; }

 private:
  std::vector<EditError> list_;
  bool stopped_ = false;
};

// The operations of script, in order; comment and blank lines give none.
// A line with an error gives no operation; the other lines are still read.
// A script beyond kMaxScriptBytes is refused whole, a line beyond
// kMaxLineBytes alone.
std::vector<EditOp> parseEditScript(std::string_view script, EditErrors& errors);

// An operation checked against a type: its attribute, and the key and value
// made from their texts by the descriptors of the key (or index) type and
// the attribute's type.
struct ResolvedEdit {
  EditVerb verb = EditVerb::set;
  std::size_t line = 0;
  std::size_t column = 0;  // of the verb
  Kiv::KivAttr const* attr = nullptr;
  Kiv::Ptr<Kiv::GenericIf> key;    // del; set on an indexed set
  Kiv::Ptr<Kiv::GenericIf> value;  // set, add
};

// The kinds of attribute that scripts edit: a plain attribute (no key, no
// index), a collection (members by a key) and an indexed set (a value per
// index).
enum class AttrKind { plain, collection, indexed };
AttrKind kindOf(Kiv::KivAttr const& attr);
// Why attr of type cannot be edited ("'NAME' is a function and cannot be
// edited"), or empty when it can; see resolveEdits.
std::string notEditable(Kiv::KivType const& type, Kiv::KivAttr const& attr);

// What the attribute kinds allow:
//   plain attribute (no key, no index)   set NAME VALUE
//   collection (members by a key)        add NAME MEMBER, del NAME KEY, clear NAME
//   indexed set (a value per index)      set NAME[INDEX] VALUE, del NAME INDEX, clear NAME
// Functions, enumerators, attributes whose type has no text form, and the
// framework's own attributes of an entity (ids below
// Kiv::Entity::kFirstModelAttributeId: name, parent, ...) are not edited.
// The resolved operations of ops, in order; an operation with an error
// gives none.
std::vector<ResolvedEdit> resolveEdits(std::vector<EditOp> const& ops, Kiv::KivType const& type, EditErrors& errors);

// What applies resolved operations: one call per operation, with the
// attribute's id. set takes a null key on a plain attribute. A refusal is
// raised as a Kiv::Exception (a generic interface's own errors are); the
// change it refuses must not have been made.
class EditTarget {
 public:
  virtual ~EditTarget();
  virtual void set(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key,
                   Kiv::Ptr<Kiv::GenericIf> const& value) = 0;
  virtual void add(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& member) = 0;
  virtual void del(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key) = 0;
  virtual void clear(Kiv::AttributeId attr) = 0;
};

// Applies edits to target in order. The first refusal stops the walk and
// is returned, at its operation's verb; the operations before it stay
// applied. A script is applied only when parsing and resolving it recorded
// no error: resolveEdits leaves out the operations it refused, so applying
// the rest would do part of what the script says.
std::optional<EditError> applyEdits(std::vector<ResolvedEdit> const& edits, EditTarget& target);

// An operation in the script's own form with canonical texts
// ("set serverModeEnabledIntf['Ethernet1'] True"), secrets masked unless
// showSecrets.
std::string editText(ResolvedEdit const& edit, bool showSecrets);

// A new entity of the entity type type named name, made by the type's
// descriptor from an argument list (its constructor's: the name); the
// interface holds the entity.
Kiv::Ptr<Kiv::GenericIf> newEntity(Kiv::KivType const& type, std::string const& name);

// The operations that rebuild entity's state on a new entity of type, in
// the type's attribute order: each editable attribute as editText writes it
// (set for a plain attribute, add per member, set per index). Raises
// std::runtime_error when a read or a walk gives no value.
std::vector<ResolvedEdit> stateOf(Kiv::GenericIf& entity, Kiv::KivType const& type);

// The same operations, each handed to visit as it is read instead of kept.
// A collection's members come from the walk that reuses one read-only pair
// of interfaces for every member (attributeMembersVisit): such an edit's
// key and value are valid only during the call, so a visitor that keeps
// them keeps clones (as stateOf does). Raises as stateOf.
void visitState(Kiv::GenericIf& entity, Kiv::KivType const& type,
                std::function<void(ResolvedEdit const& edit, bool borrowed)> const& visit);

// Every error of errors, in line and column order, each as
//   SOURCE:LINE:COLUMN: MESSAGE
//     THE LINE
//     CARET UNDER THE COLUMN
// (the column 1-based, in characters, Output.h's textSpot), then
// "SOURCE: stopped after N errors" when the rest was left unchecked. Secrets in
// messages and echoed lines are masked unless showSecrets.
std::string errorReport(EditErrors const& errors, std::string_view script, std::string_view source,
                        bool showSecrets);
// The same errors one by one, for a printer of its own (printPlacedError).
std::vector<PlacedError> placedErrors(EditErrors const& errors, std::string_view script, std::string_view source,
                                     bool showSecrets);

// "TYPE has no attribute 'NAME'", with "; did you mean 'OTHER'?" when one
// attribute of type that can be edited is nearest to name (Suggest.h).
std::string unknownAttribute(Kiv::KivType const& type, std::string const& name);

}  // namespace ntpmodel
