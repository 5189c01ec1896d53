// The reader of the composite text form, shared by the parsers of every
// composite value type (internal to the library).
//
// parseComposite reads
//   Value('Ntp::TYPE', ** {'FIELD': TEXT, ...})
// from the current position. It matches the fixed tokens with
// Kiv::needString (white space allowed around each of them), then reads the
// field list: for each field it reads the quoted name with the framework's
// string reader, finds it in the type's name table (exact, case-sensitive,
// in declaration order) and hands the field's index to the type's reader,
// which reads the value and stores it in the value under construction. The
// reader owns nothing: the value belongs to the caller, which only gets
// called back. Fields may come in any order, may be left out or repeated;
// an empty list is accepted. Errors:
//   - a missing token: Kiv::needString's error;
//   - the text ends where a field or "}" is expected: "premature end of
//     value type SHORTNAME", at the end position;
//   - an unknown name: "SHORTNAME has no such attribute: NAME", at the name;
//   - whatever the type's field reader raises.
// All are Kiv::RangeException with a column; the position is left where the
// error was found.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"

namespace Ntp::text {

// The fixed parts of one composite type's text form. Made once per type and
// kept for the life of the process.
struct CompositeForm {
  // The quoted type name token with its leading blank: " 'Ntp::Server'".
  char const* typeToken;
  // The name in error texts: "Server".
  char const* shortName;
  // The field names in declaration order; a field's index in this table is
  // what the field reader is called with. Kept as strings so that they can
  // be handed to Kiv::deserializeAttr without a copy.
  std::vector<Kiv::String8> fieldNames;
};

using FieldReader = void (*)(void* target, std::size_t field, Kiv::TextPos& current, Kiv::TextPos const& end);

void parseComposite(Kiv::TextPos& current, Kiv::TextPos const& end, CompositeForm const& form, void* target,
                    FieldReader readField);

// The same with any callable readField(std::size_t field, TextPos& current,
// TextPos const& end), called without copying it.
template <class F>
void parseComposite(Kiv::TextPos& current, Kiv::TextPos const& end, CompositeForm const& form, F&& readField) {
  using Callable = std::remove_reference_t<F>;
  parseComposite(current, end, form, const_cast<void*>(static_cast<void const*>(&readField)),
                 [](void* target, std::size_t field, Kiv::TextPos& c, Kiv::TextPos const& e) {
                   (*static_cast<Callable*>(target))(field, c, e);
                 });
}

// Runs check() and returns its result. A Kiv::Exception from it that has no
// column yet leaves with the column set to column: checks that run after
// their text was read (limits, enumerator names) still point at that text.
template <class F>
decltype(auto) atColumn(std::size_t column, F&& check) {
  try {
    return check();
  } catch (Kiv::Exception& e) {
    if (e.column() == Kiv::Exception::kNoColumn) e.columnIs(static_cast<long long>(column));
    throw;
  }
}

}  // namespace Ntp::text
