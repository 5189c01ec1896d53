// The JSON form of the model's values and of an entity's state, made and
// read through the type registry only.
//
// A value's JSON follows the shape of its type, which the type's descriptor
// tells (the same shapes as the values' wire form, docs/wire-format.md):
//   bool                          true or false
//   U8, U16, U32                  a number
//   an enumeration                the enumerator's name, a string ("sha1")
//   a wrapper (valAttr)           the value it holds (Ntp::Version: a number)
//   a value with fields           an object, one member per field (the
//                                 attributes marked independent, not
//                                 functions), in attribute order
//   any other value type          a string: the text its text form quotes
//                                 (Kiv::String, Ip::VrfName, Lumbo::IntfId)
// A field named in kSecretFields (Secrets.h) is null unless secrets are
// shown: null is no string, so a masked state is never read back as a key.
//
// Reading goes the other way through the text form: the JSON is written as
// the value's text and parsed by the type's descriptor, so the model's own
// checks (a version's range, a poll interval, a VRF name's length) refuse
// what the model refuses, and an object's missing fields take the values
// the text parser starts from. Errors name the place in the JSON text.
//
// The state of an entity:
//   {"type": TYPE, "name": NAME, "attributes": {ATTRIBUTE: ..., ...}}
// with every editable attribute (EditScript.h) in the type's order: a plain
// attribute as its value, a collection as an array of its members, an
// indexed set as an array of {"key": KEY, "value": VALUE}, members in the
// collection's order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditScript.h"
#include "Json.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"

namespace ntpmodel {

// The JSON form of value, a value of type.
Json jsonOfValue(Kiv::GenericIf& value, bool showSecrets);

// The state form of an entity of type named name whose state is state (as
// stateOf (EditScript.h) gives it: the editable attributes in order).
Json jsonOfState(Kiv::KivType const& type, std::string const& name, std::vector<ResolvedEdit> const& state,
                 bool showSecrets);

// A state document read from text: the type and name it names (empty when
// absent) and the operations that rebuild it on a new entity of that type,
// each at the line and column of its JSON; errors in errors. expectedType,
// when given, is the type the state must have (a different "type" is an
// error).
struct JsonState {
  std::string type;
  std::string name;
  std::vector<ResolvedEdit> edits;
};
JsonState readJsonState(std::string_view text, Kiv::KivType const* expectedType, EditErrors& errors);

// Whether text is a JSON document rather than an edit script: its first
// byte that is not white space is '{' (no script line starts so).
bool looksLikeJson(std::string_view text) noexcept;

// The shape of a type's values, as above.
enum class ValueShape { boolean, integer, enumeration, wrapper, record, string };
ValueShape shapeOf(Kiv::KivType const& type);
// The largest value of an integer type (U8 255, ...).
unsigned long long integerMax(Kiv::KivType const& type);
// Whether a is a field of its value type: an attribute marked independent
// that is not a function (the text, wire and JSON forms hold these).
bool isValueField(Kiv::KivAttr const& a);
// The fields of a record type, in attribute order.
std::vector<Kiv::KivAttr const*> fieldsOf(Kiv::KivType const& type);

}  // namespace ntpmodel
