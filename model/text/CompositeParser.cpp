#include "model/text/CompositeParser.h"

namespace Ntp::text {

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
    Kiv::String8 name = Kiv::sequenceToValue(current, end, static_cast<Kiv::String8*>(nullptr));
    Kiv::needString(current, end, " : ");
    std::size_t field = 0;
    while (field < form.fieldNames.size() && !(form.fieldNames[field] == name)) ++field;
    if (field == form.fieldNames.size()) {
      Kiv::TextPos at = current;
      at.positionIs(nameStart);
      Kiv::throwRangeExceptionAt(at, Kiv::String8(form.shortName) + " has no such attribute: " + name.view());
    }
    readField(target, field, current, end);
  }
  Kiv::needString(current, end, "} ");
  Kiv::needString(current, end, ") ");
}

}  // namespace Ntp::text
