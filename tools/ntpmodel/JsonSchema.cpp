/*
 * Builds a JSON Schema document by walking the type registry and asking the model's own
 * descriptors for limits and defaults. jsonSchema hands each entity type to stateSchema and each
 * value type to valueSchema, which picks recordSchema or shapeSchema by the type's shape. Types
 * used inside other types are mostly not expanded in place but named through ref, so the
 * definitions have to be keyed by full name. Limits come from trial parses: accepts tells whether
 * a descriptor takes a text, and largestAccepted searches for the highest number or length it
 * takes.
 */
#include "JsonSchema.h"

#include <algorithm>
#include <optional>
#include <string>

#include "EditScript.h"
#include "JsonValue.h"
#include "Kiv/Exception.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/TextForm.h"
#include "Secrets.h"

namespace ntpmodel {

namespace {

// A thrown Kiv::Exception and a null result both count as refusal, whatever the cause. A malformed
// probe text therefore looks just like a value over the limit, so the callers must build texts
// that are right in everything but the value under test.
bool accepts(Kiv::KivType const& type, std::string const& text) {
  try {
    return type.genericIfFromStrep(Kiv::String8(text), true) != nullptr;
  } catch (Kiv::Exception const&) {
    return false;
  }
}

// The largest n in [0, max] for which accepted(n) holds, when accepted(0)
// does (see JsonSchema.h on holes).
template <class F>
std::optional<unsigned long long> largestAccepted(unsigned long long max, F const& accepted) {
  // Trying max first settles an unlimited type with one probe and gives the search its refused
  // upper bound. With max 255 and a limit of 17, the midpoints 127, 63 and 31 are refused, 15 is
  // accepted, 23 and 19 are refused, 17 is accepted and 18 refused, which leaves lo at 17.
  if (accepted(max)) return max;
  if (!accepted(0)) return std::nullopt;
  unsigned long long lo = 0, hi = max;  // accepted(lo), !accepted(hi)
  while (hi - lo > 1) {
    // Half the gap is added to lo, so the sum cannot overflow. The gap is at least 2 here, so mid
    // lies strictly between the bounds and the loop must end.
    unsigned long long mid = lo + (hi - lo) / 2;
    (accepted(mid) ? lo : hi) = mid;
  }
  return lo;
}

Json num(unsigned long long n) { return Json::number(std::to_string(n)); }
Json str(std::string s) { return Json::string(std::move(s)); }
// The reference resolves only if jsonSchema has put the type in $defs under this same full name.
Json ref(Kiv::KivType const& type) { return Json::object().add("$ref", str("#/$defs/" + type.fullName().str())); }
std::string quoted(std::string_view s) { return Kiv::valueToStrep(Kiv::String8(s)).str(); }

Json integer(unsigned long long max) {
  return Json::object().add("type", str("integer")).add("minimum", num(0)).add("maximum", num(max));
}

Json shapeSchema(Kiv::KivType const& type);
Json recordSchema(Kiv::KivType const& type);

Json fieldSchema(Kiv::KivType const& owner, Kiv::KivAttr const& field, Json const* defaults) {
  Kiv::KivType const& type = *field.type();
  Json s;
  if (shapeOf(type) == ValueShape::integer) {
    // The probe sets this one field in a text of the owner, because the limit may belong to the
    // record and not to the integer type. For a field minpoll of a type T the texts look like
    // Value('T', ** {'minpoll': 17}), with all other fields left out.
    std::string const head = "Value(" + quoted(owner.fullName().view()) + ", ** {" + quoted(field.name().view()) + ": ";
    auto max = largestAccepted(integerMax(type), [&](unsigned long long n) {
      return accepts(owner, head + std::to_string(n) + "})");
    });
    // If even 0 is refused the search has no answer, and the integer type's own maximum is used.
    s = integer(max.value_or(integerMax(type)));
  } else {
    s = ref(type);
  }
  // jsonOfValue prints a secret field as null unless secrets are shown, so the schema has to admit
  // null beside the real form. The state reader still refuses such a null.
  if (std::find(std::begin(kSecretFields), std::end(kSecretFields), field.name().view()) != std::end(kSecretFields))
    s = Json::object().add(
        "anyOf", Json::array().push(std::move(s)).push(
                     Json::object().add("type", str("null")).add("description", str("masked: printed without --show-secrets"))));
  // The default goes on the outermost object, after any anyOf wrapping. Draft 2020-12 lets it
  // stand beside a $ref.
  if (Json const* d = defaults ? defaults->find(field.name().view()) : nullptr) s.add("default", *d);
  return s;
}

// Adds the type's default value (its descriptor's value without an
// address), when it has one.
void withDefault(Json& schema, Kiv::KivType const& type) {
  try {
    // Secrets are shown here so that the default is the value itself and not the null of a masked
    // field. A descriptor that gives null or throws leaves the schema without a default.
    if (Kiv::Ptr<Kiv::GenericIf> d = type.genericIf(static_cast<void const*>(nullptr), true))
      schema.add("default", jsonOfValue(*d, true));
  } catch (Kiv::Exception const&) {
  }
}

// A record's default is left to its fields: the value an object without a
// member reads as differs from the type's own default (Ntp::VrfAndHost's
// vrf is "default" by itself, empty in a text that leaves it out).
Json valueSchema(Kiv::KivType const& type) {
  if (shapeOf(type) == ValueShape::record) return recordSchema(type);
  Json s = shapeSchema(type);
  withDefault(s, type);
  return s;
}

// The schema of a type that is not a record.
Json shapeSchema(Kiv::KivType const& type) {
  switch (shapeOf(type)) {
    case ValueShape::boolean: return Json::object().add("type", str("boolean"));
    case ValueShape::integer: return integer(integerMax(type));
    case ValueShape::enumeration: {
      Json names = Json::array();
      for (auto it = type.attributeQIteratorConst(); !it.done(); ++it) names.push(str(it->name().str()));
      return Json::object().add("enum", std::move(names));
    }
    case ValueShape::wrapper: {
      Kiv::KivType const& held = *type.valAttr()->type();
      // Only an integer is bounded here, since the wrapper may allow less than the integer type it
      // holds. Its probe text is the bare number, the same text the state reader makes for a
      // wrapper.
      if (shapeOf(held) != ValueShape::integer) return ref(held);
      auto max = largestAccepted(integerMax(held), [&](unsigned long long n) { return accepts(type, std::to_string(n)); });
      return integer(max.value_or(integerMax(held)));
    }
    case ValueShape::string: {
      Json s = Json::object().add("type", str("string"));
      // Probes texts of n letters 'a', one byte each, so the length found is a count of bytes.
      auto longest = largestAccepted(kProbedLength, [&](unsigned long long n) {
        return accepts(type, quoted(std::string(static_cast<std::size_t>(n), 'a')));
      });
      // No maxLength is written when the longest probe is accepted, nor when even the empty string
      // is refused.
      if (longest && *longest < kProbedLength)
        s.add("maxLength", num(*longest))
            .add("description", str("at most " + std::to_string(*longest) + " bytes of UTF-8 (a character of n bytes counts n)"));
      return s;
    }
    case ValueShape::record: break;
  }
  return recordSchema(type);
}

// An object with a member per field, each with the value that a text
// without it reads as.
Json recordSchema(Kiv::KivType const& type) {
  // Stays empty when the type does not accept a text without fields; the properties are then
  // written without defaults.
  std::optional<Json> defaults;
  try {
    Kiv::Ptr<Kiv::GenericIf> d = type.genericIfFromStrep(Kiv::String8("Value(" + quoted(type.fullName().view()) + ", ** {})"), true);
    if (d) defaults = jsonOfValue(*d, true);
  } catch (Kiv::Exception const&) {
  }
  Json properties = Json::object();
  for (Kiv::KivAttr const* f : fieldsOf(type))
    properties.add(f->name().str(), fieldSchema(type, *f, defaults ? &*defaults : nullptr));
  return Json::object()
      .add("type", str("object"))
      .add("additionalProperties", Json::of(false))
      .add("properties", std::move(properties));
}

Json stateSchema(Kiv::KivType const& type) {
  // A new entity is made just to read its plain attributes' initial values, which become the
  // defaults below.
  Kiv::Ptr<Kiv::GenericIf> entity = newEntity(type, "schema");
  std::vector<ResolvedEdit> state = stateOf(*entity, type);
  Json properties = Json::object();
  for (auto a = type.attributeQIteratorConst(); !a.done(); ++a) {
    Kiv::KivAttr const& attr = *a.ptr();
    // jsonOfState and readJsonState leave out or refuse attributes by this same test, so the three
    // must stay in step: additionalProperties is false, and a printed attribute missing here would
    // make the state invalid.
    if (!notEditable(type, attr).empty()) continue;
    Json s;
    switch (kindOf(attr)) {
      case AttrKind::plain:
        s = ref(*attr.type());
        // Matches by descriptor address, so an attribute with no entry in the state simply gets no
        // default.
        for (ResolvedEdit const& e : state)
          if (e.attr == &attr) s.add("default", jsonOfValue(*e.value, true));
        break;
      case AttrKind::collection:
        s = Json::object().add("type", str("array")).add("items", ref(*attr.type())).add("default", Json::array());
        break;
      case AttrKind::indexed: {
        Json item = Json::object()
                        .add("type", str("object"))
                        .add("additionalProperties", Json::of(false))
                        .add("required", Json::array().push(str("key")).push(str("value")))
                        .add("properties", Json::object().add("key", ref(*attr.indexType())).add("value", ref(*attr.type())));
        s = Json::object().add("type", str("array")).add("items", std::move(item)).add("default", Json::array());
        break;
      }
    }
    properties.add(attr.name().str(), std::move(s));
  }
  Json attributes = Json::object()
                        .add("type", str("object"))
                        .add("additionalProperties", Json::of(false))
                        .add("properties", std::move(properties));
  // Only attributes is required, because readJsonState also takes a state without type or name.
  return Json::object()
      .add("description", str("the state of a " + type.fullName().str() + ", as edit --format=json prints it"))
      .add("type", str("object"))
      .add("additionalProperties", Json::of(false))
      .add("required", Json::array().push(str("attributes")))
      .add("properties", Json::object()
                             .add("type", Json::object().add("const", str(type.fullName().str())))
                             .add("name", Json::object().add("type", str("string")))
                             .add("attributes", std::move(attributes)));
}

Json checkedSchema(Kiv::KivType const& type) {
  return Json::object()
      .add("description", str("a " + type.fullName().str() + " as check --format=json prints it"))
      .add("type", str("object"))
      .add("additionalProperties", Json::of(false))
      .add("required", Json::array().push(str("type")).push(str("value")).push(str("text")))
      .add("properties", Json::object()
                             .add("type", Json::object().add("const", str(type.fullName().str())))
                             .add("value", ref(type))
                             .add("text", Json::object().add("type", str("string"))));
}

}  // namespace

Json jsonSchema() {
  Json defs = Json::object();
  Json documents = Json::array();
  for (Kiv::String8 const& name : Kiv::KivType::typeNodeNames()) {
    Kiv::KivType const* t = Kiv::KivType::typeNode(name);
    // A name that differs from its type's full name is skipped, so a type is defined once, under
    // the key that ref builds.
    if (!t || !t->hasGenericIfSupport() || name != t->fullName()) continue;
    if (t->isEntity()) {
      defs.add(name.str(), stateSchema(*t));
      documents.push(ref(*t));
    } else if (t->isValue()) {
      // A value type's bare schema goes into $defs only. At the top level it is accepted just in
      // the wrapped form with type, value and text.
      defs.add(name.str(), valueSchema(*t));
      documents.push(checkedSchema(*t));
    }
  }
  return Json::object()
      .add("$schema", str("https://json-schema.org/draft/2020-12/schema"))
      .add("title", str("ntpmodel JSON value and state forms"))
      .add("description", str("What ntpmodel prints and reads under --format=json: an entity's state (edit) or a "
                              "checked value (check). Strings are UTF-8; a byte that is not UTF-8 is the escape "
                              "\\udcXX."))
      .add("anyOf", std::move(documents))
      .add("$defs", std::move(defs));
}

}  // namespace ntpmodel
