// The JSON Schema (draft 2020-12) of the tool's JSON value and state forms
// (JsonValue.h), made from the type registry: `ntpmodel schema
// --format=json-schema`.
//
// $defs holds one schema per registered value type, under its full name
// ("#/$defs/Ntp::Server"), and one per entity type for its state document.
// The document as a whole accepts a state (what `edit --format=json`
// prints and `edit --from` reads) or a checked value (what `check
// --format=json` prints: {"type", "value", "text"}).
//
// Limits and defaults come from the model itself, asked through the type's
// descriptor, never from a table of the tool's own:
//   - a field's default is its value in the text `Value('T', ** {})`, the
//     value an object without that member reads as; an entity attribute's
//     default is its value in a new entity;
//   - an integer's maximum is the largest value the descriptor accepts, for
//     a field within its record (Ntp::Server's minpoll: 17) and for a
//     wrapper by itself (Ntp::Version: 4), found by bisection between 0
//     and the integer type's own maximum (an accepted range is taken to
//     have no holes, which holds for the model's limits);
//   - a string type's maxLength is the longest text of ASCII letters its
//     descriptor accepts, up to kProbedLength (Ip::VrfName: 100); its
//     description says that the limit counts bytes of UTF-8, which JSON
//     Schema cannot state;
//   - an enumeration's values are its enumerators.
#pragma once

#include <cstddef>

#include "Json.h"

namespace ntpmodel {

// String lengths probed up to this; a type that accepts it has no limit.
inline constexpr std::size_t kProbedLength = 65536;

Json jsonSchema();

}  // namespace ntpmodel
