#include "model/text/CompositeParser.h"

#include <algorithm>
#include <string_view>

namespace Ntp::text {

namespace {

// Reads a quoted field name. A name without escapes, which is every name the
// writer produces, is returned as the bytes between its quotes, where they
// stand in the text; any other name goes through the framework's string
// reader into scratch, and the result views scratch. Either way the view is
// valid while the text and scratch live.
std::string_view readFieldName(Kiv::TextPos& current, Kiv::TextPos const& end, Kiv::String8& scratch) {
  std::string_view rest = current.rest().substr(0, end.position() - std::min(end.position(), current.position()));
  if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
    std::size_t close = rest.find_first_of(rest[0] == '\'' ? "'\\" : "\"\\", 1);
    if (close != std::string_view::npos && rest[close] == rest[0]) {
      current += close + 1;
      return rest.substr(1, close - 1);
    }
  }
  scratch = Kiv::sequenceToValue(current, end, static_cast<Kiv::String8*>(nullptr));
  return scratch.view();
}

}  // namespace

void parseComposite(Kiv::TextPos& current, Kiv::TextPos const& end, CompositeForm const& form, void* target,
                    FieldReader readField) {
  Kiv::needString(current, end, " Value");
  Kiv::needString(current, end, " (");
  Kiv::needString(current, end, form.typeToken);
  Kiv::needString(current, end, " ,");
  Kiv::needString(current, end, " **");
  Kiv::needString(current, end, " {");
  for (bool first = true;; first = false) {
    Kiv::skipWhiteSpace(current, end);
    if (current.position() >= end.position())
      Kiv::throwRangeExceptionAt(current, Kiv::String8("premature end of value type ") + form.shortName);
    if (*current == '}') break;
    if (!first) Kiv::needString(current, end, ", ");
    std::size_t nameStart = current.position();
    Kiv::String8 scratch;
    std::string_view name = readFieldName(current, end, scratch);
    Kiv::needString(current, end, " : ");
    std::size_t field = 0;
    while (field < form.fieldNames.size() && form.fieldNames[field].view() != name) ++field;
    if (field == form.fieldNames.size()) {
      Kiv::TextPos at = current;
      at.positionIs(nameStart);
      Kiv::throwRangeExceptionAt(at, Kiv::String8(form.shortName) + " has no such attribute: " + name);
    }
    readField(target, field, current, end);
  }
  Kiv::needString(current, end, "} ");
  Kiv::needString(current, end, ") ");
}

}  // namespace Ntp::text
