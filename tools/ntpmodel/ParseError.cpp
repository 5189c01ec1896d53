/*
 * Turns a parser's exception into a message and a field name that a user can act on.
 * describeParseError starts from what the exception carries and recognises two message shapes: the
 * bare short name of a registered enumeration, and a range error that names a type's min and max.
 * For these it asks the type registry for the enumerators or the limits, and scans the text itself
 * for the rejected string or the enclosing field. A lookup that finds nothing yields null or an
 * empty string, and the result then goes without that detail.
 */
#include "ParseError.h"

#include <vector>

#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/TextForm.h"
#include "Quoting.h"

namespace ntpmodel {

namespace {

// The registered type whose short name is name, or null.
Kiv::KivType const* typeByShortName(std::string_view name) {
  // Short names may repeat across scopes: the first match in the order of typeNodeNames wins.
  for (Kiv::String8 const& full : Kiv::KivType::typeNodeNames())
    if (Kiv::KivType const* t = Kiv::KivType::typeNode(full); t && t->name().view() == name) return t;
  return nullptr;
}

// 'a', 'b' or 'c'.
std::string alternatives(std::vector<std::string> const& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
  return out;
}

// The quoted string at text[column], or empty.
std::string quotedAt(std::string_view text, std::size_t column) {
  if (column >= text.size() || !isQuote(text[column])) return "";
  std::size_t end = quotedEnd(text, column);
  // An unterminated string is taken to the end of the text.
  return std::string(text.substr(column, end == std::string_view::npos ? text.size() - column : end - column));
}

// The text of attribute name of type's default value, or empty.
std::string defaultAttribute(Kiv::KivType const& type, char const* name) {
  try {
    Kiv::Ptr<Kiv::GenericIf> g = type.genericIf(static_cast<void const*>(nullptr), true);
    Kiv::KivAttr const* a = nullptr;
    for (auto it = type.attributeQIteratorConst(); !it.done() && !a; ++it)
      if (it->name().view() == name) a = it.ptr();
    if (!g || !a) return "";
    Kiv::Ptr<Kiv::GenericIf> v = g->attributeOp(Kiv::GenericIf::AttributeOp{a->id(), Kiv::GenericIf::AttributeOp::kRead}, nullptr, nullptr);
    return v ? v->strRep().str() : "";
  } catch (Kiv::Exception const&) {
    // A type that cannot give its default only costs the message its range; the parse error itself
    // must still be reported.
    return "";
  }
}

// The field whose value holds column: the last 'name': at the innermost
// brace open at column.
std::string fieldAt(std::string_view text, std::size_t column) {
  std::vector<std::string> open;  // per open brace, its last field name
  for (std::size_t i = 0; i < text.size() && i < column;) {
    char c = text[i];
    if (isQuote(c)) {
      std::size_t end = quotedEnd(text, i);
      // A string that is unterminated or runs past column holds the error itself, so it is not a
      // name that came before it.
      if (end == std::string_view::npos || end > column) break;
      std::size_t j = end;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n')) ++j;
      // Only a string followed by a colon is a name. In {'a': {'b': 9 with column at the 9, open
      // ends as a, b and the result is b.
      if (!open.empty() && j < text.size() && text[j] == ':') {
        try {
          open.back() = Kiv::strepToValue<Kiv::String8>(Kiv::String8(text.substr(i, end - i))).str();
        } catch (Kiv::Exception const&) {
        }
      }
      i = end;
      continue;
    }
    if (c == ',' && !open.empty()) open.back().clear();  // the field's value ended
    if (c == '{') open.emplace_back();
    // Back in the outer object, whose own last name is current again.
    if (c == '}' && !open.empty()) open.pop_back();
    ++i;
  }
  return open.empty() ? std::string() : open.back();
}

}  // namespace

ParseProblem describeParseError(Kiv::Exception const& e, std::string_view text) {
  ParseProblem p{e.what(), e.attribute().str()};
  bool placed = e.column() != Kiv::Exception::kNoColumn && e.column() >= 0;
  std::size_t column = placed ? static_cast<std::size_t>(e.column()) : 0;
  if (Kiv::KivType const* t = typeByShortName(p.message); t && t->isEnumType()) {
    std::vector<std::string> names;
    for (auto it = t->attributeQIteratorConst(); !it.done(); ++it) names.push_back(it->name().str());
    p.message = t->fullName().str() + " must be " + alternatives(names);
    if (std::string bad = placed ? quotedAt(text, column) : ""; !bad.empty()) p.message += ", not " + bad;
  } else if (std::size_t sep = p.message.find("::"); sep != std::string::npos &&
                                                     p.message.ends_with(" not allowed") &&
                                                     p.message.find(" < " + p.message.substr(0, sep) + "::min or > ") !=
                                                         std::string::npos) {
    // In "Version::value < Version::min or > Version::max not allowed" sep is 7, so the type
    // looked up is Version.
    if (Kiv::KivType const* r = typeByShortName(p.message.substr(0, sep))) {
      std::string min = defaultAttribute(*r, "min"), max = defaultAttribute(*r, "max");
      if (!min.empty() && !max.empty()) p.message += ": " + r->fullName().str() + " is " + min + " to " + max;
      // The wrapper's own reader names no field, whatever holds it.
      if (p.field.empty() && placed) p.field = fieldAt(text, column);
    }
  }
  return p;
}

}  // namespace ntpmodel
