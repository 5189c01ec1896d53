/*
 * Turns the text of an edit script into operations on an entity, and an entity's state back into
 * operations that can be written as such a script. Text goes through parseEditScript (grammar),
 * resolveEdits (attributes and values, against the type) and applyEdits (the calls on a target);
 * visitState and editText go the other way. The first two steps share one EditErrors and go on
 * after a bad line, so a caller must check it before applying. Errors hold a line counted from 1
 * and a byte column counted from 0; placedErrors turns these into what is shown, and needs the
 * same script text again.
 */
#include "EditScript.h"

#include <algorithm>
#include <cstdio>

#include "Kiv/Builtin.h"
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Output.h"
#include "ParseError.h"
#include "Quoting.h"
#include "Secrets.h"
#include "Suggest.h"

namespace ntpmodel {

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool isLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
// Tab is let through because isBlank takes it as a separator. Bytes from 0x80 up are not control
// bytes here, so UTF-8 text passes.
bool isControl(unsigned char c) noexcept { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Whatever is not '(' or '[' gives '}', so the caller must pass only one of the three openers.
char closerOf(char opener) noexcept { return opener == '(' ? ')' : opener == '[' ? ']' : '}'; }

// The 1-based character column of byte in line, as errors show columns.
std::size_t charColumn(std::string_view line, std::size_t byte) {
  std::size_t column = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With a two-byte
  // character at the start of the line, byte 2 is therefore column 2, not 3.
  for (std::size_t i = 0; i < byte && i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++column;
  return column;
}

// A character for a message: quoted when printable ASCII, else its byte.
std::string quoted(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  // The space, 0x20, is left out of the quoted range, so it is shown as "byte 0x20" rather than as
  // a blank between quotes.
  if (b > 0x20 && b < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02x", b);
  return buf;
}

// A word of the script for a message, its first 40 bytes and "..." when it
// is longer, so that a message stays short whatever the line holds.
std::string clipped(std::string_view word) {
  constexpr std::size_t kShown = 40;
  return word.size() <= kShown ? std::string(word) : std::string(word.substr(0, kShown)) + "...";
}

// The order must be that of EditVerb's values: parse() casts an index of this table to a verb, and
// verbName indexes the table with a verb. A verb added or moved in one place must be changed in
// the other.
constexpr char const* kVerbs[] = {"set", "add", "del", "clear"};

// Reads one line into an operation, or records its error.
class LineParser {
 public:
  // A parser serves one line: pos_ only moves forward and is not reset, so parse() is called once.
  // The errors go to the caller's list under number.
  LineParser(std::string_view line, std::size_t number, EditErrors& errors)
      : line_(line), number_(number), errors_(errors) {}

  // The line's operation; nothing for a blank or comment line, or for a
  // line with an error (which is then recorded).
  std::optional<EditOp> parse() {
    // The whole line is checked before anything else, so a control byte is an error even inside a
    // comment or a quoted string. A carriage return at the end of the line has been removed by
    // parseEditScript; one elsewhere is refused here.
    for (std::size_t i = 0; i < line_.size(); ++i)
      if (isControl(static_cast<unsigned char>(line_[i]))) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(line_[i]));
        return fail(i, std::string("control byte ") + buf + " in the script");
      }
    skipBlanks();
    // True for an empty line, for one of blanks only and for one whose first character after the
    // blanks is '#'.
    if (atEnd()) return std::nullopt;
    EditOp op;
    op.line = number_;
    // The word runs to a blank or '#', whatever it holds, so that a mistyped operation is reported
    // whole: "set[x]" is one unknown word.
    op.verbPart.column = pos_;
    while (pos_ < line_.size() && !isBlank(line_[pos_]) && line_[pos_] != '#') ++pos_;
    op.verbPart.text = line_.substr(op.verbPart.column, pos_ - op.verbPart.column);
    bool known = false;
    for (std::size_t v = 0; v < std::size(kVerbs); ++v)
      if (op.verbPart.text == kVerbs[v]) {
        op.verb = static_cast<EditVerb>(v);
        known = true;
      }
    if (!known)
      return fail(op.verbPart.column,
                  "unknown operation '" + clipped(op.verbPart.text) + "' (expected set, add, del or clear)");
    std::string const verb = op.verbPart.text;

    skipBlanks();
    if (atEnd()) return fail(pos_, verb + " needs an attribute name");
    if (!isLetter(line_[pos_]) && line_[pos_] != '_') return fail(pos_, "expected an attribute name");
    op.attr.column = pos_;
    while (pos_ < line_.size() && (isLetter(line_[pos_]) || isDigit(line_[pos_]) || line_[pos_] == '_')) ++pos_;
    op.attr.text = line_.substr(op.attr.column, pos_ - op.attr.column);

    // The bracket must follow the name at once. In "set a [1]" the blank ends the name, and "[1]"
    // is read further down as the value.
    if (pos_ < line_.size() && line_[pos_] == '[') {
      if (op.verb != EditVerb::set)
        return fail(pos_, "only set takes a key in brackets (" +
                              std::string(op.verb == EditVerb::del ? "del NAME KEY" : verb + " NAME") + ")");
      // open keeps the place of the '[' for the errors, while pos_ moves on to the first character
      // of the key.
      std::size_t open = pos_++;
      op.key.column = pos_;
      // scanText has already recorded the error; recording another here would report the line
      // twice.
      if (!scanText(open)) return std::nullopt;
      op.key.text = line_.substr(op.key.column, pos_ - op.key.column);
      if (op.key.text.empty()) return fail(open, "empty key in brackets");
      ++pos_;  // the ']'
    }
    // Needed because the name ends at the first character that cannot be part of one: "set a=1"
    // stops here at '='. The same test refuses text stuck to the closing bracket, as in "set
    // a[1]x".
    if (!atEnd() && !isBlank(line_[pos_])) return fail(pos_, "unexpected " + quoted(line_[pos_]) + " after the attribute name");
    skipBlanks();

    if (op.verb != EditVerb::clear) {
      // The operand of del is stored as the key, the same part that set fills from its brackets,
      // so resolveEdits handles both alike.
      bool isKey = op.verb == EditVerb::del;
      if (atEnd()) return fail(pos_, verb + (isKey ? " needs a key" : " needs a value"));
      EditPart& operand = isKey ? op.key : op.value;
      operand.column = pos_;
      // The operand has at least one character, since atEnd() was false. An empty part in an
      // EditOp thus means that the part was not written, which verbMismatch and resolveEdits rely
      // on; an empty string has to be written with its quotes.
      if (!scanText(std::string_view::npos)) return std::nullopt;
      operand.text = line_.substr(operand.column, pos_ - operand.column);
      skipBlanks();
      if (!atEnd()) return fail(pos_, std::string("unexpected text after the ") + (isKey ? "key" : "value"));
    } else if (!atEnd()) {
      return fail(pos_, "unexpected text after the attribute name (clear takes no value)");
    }
    return op;
  }

 private:
  // A '#' counts as the end of the line. This may be asked only between parts, as within a value a
  // '#' can be part of a quoted or bracketed text.
  bool atEnd() const noexcept { return pos_ >= line_.size() || line_[pos_] == '#'; }
  void skipBlanks() noexcept {
    while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
  }
  // Gives nullopt so that parse() can record an error and leave in one statement; failed() does
  // the same for scanText, which returns a bool.
  std::nullopt_t fail(std::size_t column, std::string message) {
    errors_.add(number_, column, std::move(message));
    return std::nullopt;
  }
  bool failed(std::size_t column, std::string message) {
    errors_.add(number_, column, std::move(message));
    return false;
  }

  // Moves pos_ to the end of the value text that starts there: a blank or
  // a '#' outside quotes and brackets ends it, and so does the end of the
  // line. With index (the column of a '[' just before the text), the text
  // is that bracket's content and ends at its matching ']', blanks
  // included. False when the text has an error, which is then recorded.
  bool scanText(std::size_t index) {
    // A bracket not yet closed: the character that must close it, and its byte offset for the
    // error messages.
    struct Open {
      char closer;
      std::size_t column;
    };
    std::vector<Open> open;
    bool const inIndex = index != std::string_view::npos;
    while (pos_ < line_.size()) {
      char c = line_[pos_];
      if (isQuote(c)) {
        // Quoted text is passed over in one step, so blanks, '#' and brackets within it have no
        // effect on the scan. It does not end the value either: text that follows the closing
        // quote directly still belongs to it.
        std::size_t end = quotedEnd(line_, pos_);
        if (end == std::string_view::npos) return failed(pos_, "unterminated string");
        pos_ = end;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        // Tested before the push, so kMaxNesting open brackets are allowed and one more is
        // refused. The bracket around an index is not on the stack and does not count.
        if (open.size() >= kMaxNesting)
          return failed(pos_, "brackets nested deeper than " + std::to_string(kMaxNesting));
        open.push_back({closerOf(c), pos_});
      } else if (c == ')' || c == ']' || c == '}') {
        if (open.empty()) {
          // With no inner bracket open, this is the ']' that matches the index's '['. In "set
          // m[[1]] 5" the ']' at offset 8 closes the inner bracket, and the one at 9 ends the scan
          // with the key "[1]"; pos_ stays on it and parse() steps over it.
          if (inIndex && c == ']') return true;
          return failed(pos_, "unmatched " + quoted(c));
        }
        if (open.back().closer != c) {
          char opener = line_[open.back().column];
          return failed(pos_, quoted(c) + " does not close the " + quoted(opener) + " at column " +
                                  std::to_string(charColumn(line_, open.back().column)));
        }
        open.pop_back();
      } else if (open.empty() && !inIndex && (isBlank(c) || c == '#')) {
        return true;
      }
      ++pos_;
    }
    // The innermost open bracket is reported, and before the index's own '[', which cannot be
    // closed while an inner one is open.
    if (!open.empty()) return failed(open.back().column, quoted(line_[open.back().column]) + " is not closed");
    if (inIndex) return failed(index, "'[' is not closed");
    return true;
  }

  std::string_view line_;
  std::size_t number_;
  EditErrors& errors_;
  std::size_t pos_ = 0;
};

}  // namespace

// A key type is looked at first, so it decides when an attribute has both. The choice of type for
// a key in notEditable and resolveEdits follows the same order.
AttrKind kindOf(Kiv::KivAttr const& a) {
  if (a.keyType()) return AttrKind::collection;
  if (a.indexType()) return AttrKind::indexed;
  return AttrKind::plain;
}

// Returns the reason, or an empty string when the attribute can be edited. resolveEdits refuses by
// it, unknownAttribute suggests by it and visitState skips by it, so a printed state holds no
// attribute that a script could not set.
std::string notEditable(Kiv::KivType const& type, Kiv::KivAttr const& a) {
  std::string name = "'" + a.name().str() + "'";
  if (a.introspectionFlags().value() & Kiv::KivAttrIntrospectionFlags::isFunction_().value())
    return name + " is a function and cannot be edited";
  if (type.isEnumType()) return name + " is an enumerator and cannot be edited";
  if (type.isEntity() && a.id() < Kiv::Entity::kFirstModelAttributeId)
    return name + " belongs to the framework and cannot be edited";
  // An attribute with no type at all counts as one without a text form; the message then names it
  // "none".
  auto withoutText = [](Kiv::KivType const* t) { return !t || !t->hasGenericIfSupport(); };
  Kiv::KivType const* key = a.keyType() ? a.keyType() : a.indexType();
  if (withoutText(a.type()) || (key && withoutText(key))) {
    Kiv::KivType const* t = withoutText(a.type()) ? a.type() : key;
    return name + " has a type without a text form (" + (t ? t->fullName().str() : std::string("none")) +
           ") and cannot be edited";
  }
  return "";
}

namespace {

}  // namespace

// Only editable names are offered as suggestions, so the hint does not lead to a second refusal.
// The name is clipped in the message, but compared in full.
std::string unknownAttribute(Kiv::KivType const& type, std::string const& name) {
  std::vector<std::string> editable;
  for (auto it = type.attributeQIteratorConst(); !it.done(); ++it)
    if (notEditable(type, *it.ptr()).empty()) editable.push_back(it->name().str());
  return type.fullName().str() + " has no attribute '" + clipped(name) + "'" + didYouMean(name, editable);
}

namespace {

// Why the verb does not fit the attribute's kind, or empty.
std::string verbMismatch(EditOp const& op, Kiv::KivAttr const& a) {
  std::string name = "'" + op.attr.text + "'";
  switch (kindOf(a)) {
    case AttrKind::plain:
      // Plain attributes take set alone; even clear is refused.
      if (op.verb != EditVerb::set) return name + " is a plain attribute: use set";
      if (!op.key.text.empty()) return name + " is a plain attribute and takes no key";
      return "";
    case AttrKind::collection:
      if (op.verb == EditVerb::set) return name + " is a collection: use add, del or clear";
      return "";
    case AttrKind::indexed:
      // An indexed set needs the index to set a value. del brings its index as its operand, and
      // clear needs none.
      if (op.verb == EditVerb::add || (op.verb == EditVerb::set && op.key.text.empty()))
        return name + " is an indexed set: use set " + op.attr.text + "[INDEX] VALUE, del or clear";
      return "";
  }
  return "";
}

// The generic interface over the value of type written in part, or null
// with the parser's error recorded where it was found in the line.
Kiv::Ptr<Kiv::GenericIf> parsePart(Kiv::KivType const& type, EditPart const& part, std::size_t line,
                                   EditErrors& errors) {
  // A value that the type's own parser refuses becomes an error of the script, so the remaining
  // parts and lines are still checked.
  try {
    Kiv::Ptr<Kiv::GenericIf> g = type.genericIfFromStrep(Kiv::String8(part.text), false);
    if (!g) errors.add(line, part.column, type.fullName().str() + " gave no value");
    return g;
  } catch (Kiv::Exception const& e) {
    std::size_t offset = 0;
    if (e.column() != Kiv::Exception::kNoColumn && e.column() > 0)
      offset = std::min(static_cast<std::size_t>(e.column()), part.text.size());
    ParseProblem p = describeParseError(e, part.text);
    errors.add(line, part.column + offset, std::move(p.message), std::move(p.field));
    return nullptr;
  }
}

}  // namespace

char const* verbName(EditVerb verb) noexcept { return kVerbs[static_cast<std::size_t>(verb)]; }

void EditErrors::add(std::size_t line, std::size_t column, std::string message, std::string field) {
  // An error beyond the limit is dropped, but marks the list as stopped, so that placedErrors can
  // say that the report is not whole.
  if (full()) {
    stopped_ = true;
    return;
  }
  list_.push_back({line, column, std::move(message), std::move(field)});
}

std::vector<EditOp> parseEditScript(std::string_view script, EditErrors& errors) {
  std::vector<EditOp> ops;
  if (script.size() > kMaxScriptBytes) {
    errors.add(0, 0, "script larger than " + std::to_string(kMaxScriptBytes) + " bytes");
    return ops;
  }
  std::size_t number = 0;
  for (std::size_t start = 0; start < script.size();) {
    // Asked only when another line is left, so a script whose last line brings the last allowed
    // error is not reported as stopped.
    if (errors.full()) {
      errors.stop();
      break;
    }
    std::size_t end = script.find('\n', start);
    // The last line may lack its newline: end is then the script's size, and start goes one past
    // it, which ends the loop. After a final newline start equals the size, so no empty line is
    // added.
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    start = end + 1;
    // Counted before a line can be skipped, so blank, overlong and wrong lines keep the numbers
    // right for those after them.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      errors.add(number, 0, "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      continue;
    }
    if (std::optional<EditOp> op = LineParser(line, number, errors).parse()) ops.push_back(std::move(*op));
  }
  return ops;
}

std::vector<ResolvedEdit> resolveEdits(std::vector<EditOp> const& ops, Kiv::KivType const& type, EditErrors& errors) {
  std::vector<ResolvedEdit> edits;
  for (EditOp const& op : ops) {
    if (errors.full()) {
      errors.stop();
      break;
    }
    Kiv::KivAttr const* a = nullptr;
    // The loop ends at the first match. The pointer is kept in the ResolvedEdit, so the type's
    // descriptor must outlive the edits.
    for (auto it = type.attributeQIteratorConst(); !it.done() && !a; ++it)
      if (it->name().view() == op.attr.text) a = it.ptr();
    if (!a) {
      errors.add(op.line, op.attr.column, unknownAttribute(type, op.attr.text));
      continue;
    }
    // Whether the attribute can be edited at all comes first, as advice on the verb would be of no
    // use otherwise. Past both checks, a key in op means that the attribute has a key or an index
    // type, which the parsing of the key below needs.
    std::string refusal = notEditable(type, *a);
    if (refusal.empty()) refusal = verbMismatch(op, *a);
    if (!refusal.empty()) {
      errors.add(op.line, op.attr.column, std::move(refusal));
      continue;
    }
    ResolvedEdit edit;
    edit.verb = op.verb;
    edit.line = op.line;
    edit.column = op.verbPart.column;
    edit.attr = a;
    bool ok = true;
    if (!op.key.text.empty()) {
      edit.key = parsePart(a->keyType() ? *a->keyType() : *a->indexType(), op.key, op.line, errors);
      ok = edit.key != nullptr;
    }
    // Parsed even when the key has failed, so that one run reports the errors of both; the edit is
    // kept only when each part that was written gave a value.
    if (!op.value.text.empty()) {
      edit.value = parsePart(*a->type(), op.value, op.line, errors);
      ok = ok && edit.value != nullptr;
    }
    if (ok) edits.push_back(std::move(edit));
  }
  return edits;
}

// A new entity of type named name, through the descriptor's construction
// from an argument list; the interface holds the entity.
Kiv::Ptr<Kiv::GenericIf> newEntity(Kiv::KivType const& type, std::string const& name) {
  Kiv::String8 text(name);
  Kiv::Ptr<Kiv::GenericIf> nameIf = Kiv::TypeOf<Kiv::String8>::type()->genericIf(static_cast<void const*>(&text), true);
  // The constructor's argument list has one element, the name, so the type must be constructible
  // from a name alone.
  Kiv::Ptr<Kiv::GenericIf> args = Kiv::GenericIf::List_::listIs(Kiv::GenericIf::List{nameIf});
  return type.genericIf(static_cast<Kiv::GenericIf const*>(args.get()), false);
}

// The operations that rebuild the entity's state, in the type's attribute
// order: each editable attribute as editText writes it.
void visitState(Kiv::GenericIf& entity, Kiv::KivType const& type,
                std::function<void(ResolvedEdit const& edit, bool borrowed)> const& visit) {
  for (auto a = type.attributeQIteratorConst(); !a.done(); ++a) {
    Kiv::KivAttr const& attr = *a.ptr();
    if (!notEditable(type, attr).empty()) continue;
    ResolvedEdit e;
    e.attr = &attr;
    if (kindOf(attr) == AttrKind::plain) {
      e.value = entity.attributeOp(Kiv::GenericIf::AttributeOp{attr.id(), Kiv::GenericIf::AttributeOp::kRead}, nullptr, nullptr);
      if (!e.value) throw std::runtime_error("reading '" + attr.name().str() + "' gave no value");
      // borrowed is false: the value came from the read, not from a walk, and the visitor may keep
      // it.
      visit(e, false);
      continue;
    }
    // For a collection only the member is passed on, as add takes no key; for an indexed set the
    // key is the index, which set needs.
    e.verb = kindOf(attr) == AttrKind::collection ? EditVerb::add : EditVerb::set;
    entity.attributeMembersVisit(attr.id(), [&](Kiv::GenericIf const& key, Kiv::GenericIf const& member) {
      // Counted for the call only: the walk owns the interfaces.
      if (e.verb == EditVerb::set) e.key = Kiv::Ptr<Kiv::GenericIf>(const_cast<Kiv::GenericIf*>(&key));
      e.value = Kiv::Ptr<Kiv::GenericIf>(const_cast<Kiv::GenericIf*>(&member));
      visit(e, true);
      // Both references are released before control goes back to the walk that owns the
      // interfaces. A visitor that keeps the edit must clone them, as stateOf does.
      e.key = nullptr;
      e.value = nullptr;
      return true;
    });
  }
}

std::vector<ResolvedEdit> stateOf(Kiv::GenericIf& entity, Kiv::KivType const& type) {
  std::vector<ResolvedEdit> state;
  visitState(entity, type, [&](ResolvedEdit const& e, bool borrowed) {
    // The copy shares the edit's interfaces; for a borrowed edit they are replaced by clones at
    // once, before the walk goes on.
    state.push_back(e);
    if (!borrowed) return;
    if (e.key) state.back().key = e.key->clone();
    state.back().value = e.value->clone();
  });
  return state;
}

EditTarget::~EditTarget() = default;

// Stops at the first call refused with a Kiv::Exception and returns its error, placed at the
// operation's verb. Edits applied before it are not undone, so the caller has to drop the target
// or accept a partial change. Other exceptions pass through.
std::optional<EditError> applyEdits(std::vector<ResolvedEdit> const& edits, EditTarget& target) {
  for (ResolvedEdit const& e : edits) {
    std::string const name = e.attr->name().str();
    try {
      switch (e.verb) {
        case EditVerb::set: target.set(e.attr->id(), e.key, e.value); break;
        case EditVerb::add: target.add(e.attr->id(), e.value); break;
        case EditVerb::del: target.del(e.attr->id(), e.key); break;
        case EditVerb::clear: target.clear(e.attr->id()); break;
      }
    } catch (Kiv::Exception const& x) {
      return EditError{e.line, e.column, std::string("cannot ") + verbName(e.verb) + " " + name + ": " + x.what(), ""};
    }
  }
  return std::nullopt;
}

std::string editText(ResolvedEdit const& edit, bool showSecrets) {
  std::string text = std::string(verbName(edit.verb)) + " " + edit.attr->name().str();
  // Writes the forms that parse() reads: "set NAME[KEY] VALUE" for an indexed set, "del NAME KEY"
  // with the key after a blank, and for clear the name alone.
  bool bracketed = edit.verb == EditVerb::set && edit.key;
  if (bracketed) text += "[" + shownValue(*edit.key, showSecrets) + "]";
  if (edit.key && !bracketed) text += " " + shownValue(*edit.key, showSecrets);
  if (edit.value) text += " " + shownValue(*edit.value, showSecrets);
  return text;
}

std::vector<PlacedError> placedErrors(EditErrors const& errors, std::string_view script, std::string_view source,
                                     bool showSecrets) {
  std::vector<PlacedError> out;
  std::string const where(source);
  // In the script's order, whichever step found them; each error's line is
  // found afresh, as there are at most kMaxErrors.
  std::vector<EditError> sorted = errors.list();
  std::stable_sort(sorted.begin(), sorted.end(), [](EditError const& a, EditError const& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  for (EditError const& e : sorted) {
    PlacedError p;
    p.source = where;
    p.message = shownText(e.message, showSecrets);
    p.field = e.field;
    if (e.line != 0) {
      std::size_t start = 0;
      for (std::size_t n = 1; n < e.line && start <= script.size(); ++n) {
        std::size_t nl = script.find('\n', start);
        start = nl == std::string_view::npos ? script.size() + 1 : nl + 1;
      }
      std::string_view line = start <= script.size() ? script.substr(start) : std::string_view();
      line = line.substr(0, line.find('\n'));
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A line over the limit is not repeated in the report; its column is then the byte column
      // counted from 1.
      p.echo = line.size() <= kMaxLineBytes;
      // The masking must keep the line's length, since e.column is an offset into the unmasked
      // line and the caret would otherwise point elsewhere.
      TextSpot spot = textSpot(p.echo ? shownText(line, showSecrets, MaskStyle::sameLength) : std::string(), e.column);
      p.line = e.line;
      p.column = p.echo ? spot.column : e.column + 1;
      p.lineText = spot.lineText;
      p.caret = spot.caret;
    }
    out.push_back(std::move(p));
  }
  // Added after the sorting, so that this notice, which has no line, comes last.
  if (errors.stopped()) {
    PlacedError p;
    p.source = where;
    p.message = "stopped after " + std::to_string(kMaxErrors) + " errors";
    out.push_back(std::move(p));
  }
  return out;
}

std::string errorReport(EditErrors const& errors, std::string_view script, std::string_view source,
                        bool showSecrets) {
  return placedErrorsText(placedErrors(errors, script, source, showSecrets));
}

}  // namespace ntpmodel
