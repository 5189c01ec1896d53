/*
 * Converts model values and entity states to JSON and back. Both directions branch on shapeOf, so
 * a shape must be printed and read in matching ways. Printing reads fields through the generic
 * interface, while reading first turns the JSON into the model's text form and lets the type's
 * descriptor parse that. readJsonState collects errors with their places and goes on where it can,
 * so the state it returns may be partial and the caller has to look at the errors before using it.
 */
#include "JsonValue.h"

#include <algorithm>

#include "Kiv/Exception.h"
#include "Kiv/KivAttr.h"
#include "Kiv/TextForm.h"
#include "ParseError.h"
#include "Secrets.h"
#include "Suggest.h"

namespace ntpmodel {

namespace {

using Op = Kiv::GenericIf::AttributeOp;


// Goes by the field's name alone, so a field of that name is secret in whatever record it occurs.
bool isSecret(std::string_view field) {
  return std::find(std::begin(kSecretFields), std::end(kSecretFields), field) != std::end(kSecretFields);
}

// The bytes a quoted text form holds ('mgmt' gives mgmt), or the text
// itself when it is not one.
std::string unquoted(Kiv::String8 const& text) {
  try {
    return Kiv::strepToValue<Kiv::String8>(text).str();
  } catch (Kiv::Exception const&) {
    return text.str();
  }
}

std::string quoted(std::string_view bytes) { return Kiv::valueToStrep(Kiv::String8(bytes)).str(); }

Kiv::Ptr<Kiv::GenericIf> readAttr(Kiv::GenericIf& g, Kiv::AttributeId id) {
  Kiv::Ptr<Kiv::GenericIf> v = g.attributeOp(Op{id, Op::kRead}, nullptr, nullptr);
  // Turning a null into an exception lets callers dereference the result directly.
  if (!v) Kiv::throwRangeException("reading attribute " + std::to_string(id) + " gave no value");
  return v;
}

// Reads JSON documents into the values of the model, recording errors at
// the place of the JSON that caused them.
class StateReader {
 public:
  // Keeps a view and a reference, so both the text and the error list must outlive the reader.
  StateReader(std::string_view text, EditErrors& errors) : text_(text), errors_(errors) {}

  void error(std::size_t offset, std::string message, std::string field = "") {
    auto [line, column] = place(offset);
    errors_.add(line, column, std::move(message), std::move(field));
  }
  std::pair<std::size_t, std::size_t> place(std::size_t offset) const {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i)
      if (text_[i] == '\n') {
        ++line;
        start = i + 1;
      }
    return {line, offset - start};
  }

  // The value of type that j stands for, or null with its error recorded.
  Kiv::Ptr<Kiv::GenericIf> value(Kiv::KivType const& type, Json const& j) {
    // Errors of JSON kind and unknown names are recorded by textOf, several at a time if need be.
    // Only a text free of these reaches the descriptor, whose exception then yields a single error
    // for the whole value.
    std::optional<std::string> text = textOf(type, j);
    if (!text) return nullptr;
    try {
      Kiv::Ptr<Kiv::GenericIf> g = type.genericIfFromStrep(Kiv::String8(*text), false);
      if (!g) error(j.offset, type.fullName().str() + " gave no value");
      return g;
    } catch (Kiv::Exception const& e) {
      ParseProblem p = describeParseError(e, *text);
      // A limit checked after the parse names its field in its message
      // ("Server::minpoll > 17 not allowed"): the member is the place.
      std::string place = p.field;
      // In "Server::minpoll > 17 not allowed" the separator is at 6 and the next delimiter at 15,
      // so 15 - 6 - 2 = 7 characters from 8 on give minpoll. With no delimiter the count wraps to
      // a huge number and substr takes the rest of the message.
      if (std::size_t sep = p.message.find("::"); place.empty() && sep != std::string::npos)
        place = p.message.substr(sep + 2, p.message.find_first_of(" :<>", sep + 2) - sep - 2);
      Json const* at = place.empty() ? nullptr : memberNamed(j, place);
      // The name cut from the message serves only to find the place; the field recorded is still
      // the one the parser reported. If no member has that name, the error points at the whole
      // value.
      error(at ? at->offset : j.offset, p.message, p.field);
      return nullptr;
    }
  }

 private:
  static Json const* memberNamed(Json const& j, std::string const& name) {
    // Searches depth first in document order, so a name nested in an earlier member is found
    // before a later member of j itself. Array items are not searched.
    for (auto const& m : j.members) {
      if (m.first == name) return &m.second;
      if (Json const* inner = memberNamed(m.second, name)) return inner;
    }
    return nullptr;
  }

  // Returns nullopt so that textOf can record the error and fail in one statement. The message
  // copies expected, which may therefore point into a temporary of the call.
  std::nullopt_t mismatch(Kiv::KivType const& type, Json const& j, char const* expected) {
    error(j.offset, type.fullName().str() + ": expected " + expected + ", not " + jsonKindName(j.kind));
    return std::nullopt;
  }

  // The text form of the value of type that j stands for.
  std::optional<std::string> textOf(Kiv::KivType const& type, Json const& j) {
    switch (shapeOf(type)) {
      case ValueShape::boolean:
        if (j.kind != Json::Kind::boolean) return mismatch(type, j, "true or false");
        return std::string(j.boolean ? "True" : "False");
      case ValueShape::integer:
        // Any fraction or exponent is refused, even in 4.0 or 1e2, whose values are whole. Sign
        // and range are not checked here: the digits go on unchanged for the descriptor to judge.
        if (j.kind != Json::Kind::number || j.text.find_first_of(".eE") != std::string::npos)
          return mismatch(type, j, ("an integer from 0 to " + std::to_string(integerMax(type))).c_str());
        return j.text;
      case ValueShape::enumeration:
        if (j.kind != Json::Kind::string) return mismatch(type, j, "a string");
        // Whether the name is an enumerator is left to the descriptor, which sees it as a quoted
        // string.
        return quoted(j.text);
      // A wrapper adds no layer in JSON, so the held type decides the form and is the type named
      // in a mismatch. The wrapper's own limit applies later, when the finished text is parsed.
      case ValueShape::wrapper: return textOf(*type.valAttr()->type(), j);
      case ValueShape::string:
        if (j.kind != Json::Kind::string) return mismatch(type, j, "a string");
        return quoted(j.text);
      case ValueShape::record: break;
    }
    if (j.kind != Json::Kind::object) return mismatch(type, j, "an object");
    std::vector<Kiv::KivAttr const*> fields = fieldsOf(type);
    std::vector<std::string> names;
    for (Kiv::KivAttr const* f : fields) names.push_back(f->name().str());
    // Builds a text such as Value('T', ** {'minpoll': 4, 'maxpoll': 10}), nested records included,
    // with the members in document order. Fields the object leaves out are left out here too, so
    // the descriptor supplies their values.
    std::string text = "Value(" + quoted(type.fullName().view()) + ", ** {";
    bool ok = true;
    // A bad member does not end the loop, so each one gets its own error. The text may then have
    // gaps or start with a comma, which does no harm because it is dropped when ok is false.
    for (std::size_t i = 0; i < j.members.size(); ++i) {
      auto const& [name, member] = j.members[i];
      auto f = std::find(names.begin(), names.end(), name);
      if (f == names.end()) {
        error(member.offset, type.fullName().str() + " has no field '" + name + "'" + didYouMean(name, names));
        ok = false;
        continue;
      }
      // Null is what jsonOfValue prints for a masked secret. Catching it before textOf gives a
      // message that names the remedy instead of a plain kind mismatch.
      if (member.kind == Json::Kind::null && isSecret(name)) {
        error(member.offset, "the " + name + " is masked (null) and does not read back; print the state with --show-secrets");
        ok = false;
        continue;
      }
      std::optional<std::string> t = textOf(*fields[static_cast<std::size_t>(f - names.begin())]->type(), member);
      if (!t) {
        ok = false;
        continue;
      }
      text += (i ? ", " : "") + quoted(name) + ": " + *t;
    }
    if (!ok) return std::nullopt;
    return text + "})";
  }

  std::string_view text_;
  EditErrors& errors_;
};

}  // namespace

bool isValueField(Kiv::KivAttr const& a) {
  unsigned f = a.introspectionFlags().value();
  return (f & Kiv::KivAttrIntrospectionFlags::isIndependentDomainAttr_().value()) &&
         !(f & Kiv::KivAttrIntrospectionFlags::isFunction_().value());
}

// The order of the tests matters: a type with a typed valAttr is a wrapper even if fieldsOf would
// list fields for it. Whatever matches no test is taken as a string and is read and printed as a
// quoted text.
ValueShape shapeOf(Kiv::KivType const& type) {
  std::string_view name = type.fullName().view();
  if (name == "bool") return ValueShape::boolean;
  if (name == "U8" || name == "U16" || name == "U32") return ValueShape::integer;
  if (type.isEnumType()) return ValueShape::enumeration;
  if (type.valAttr() && type.valAttr()->type()) return ValueShape::wrapper;
  if (!fieldsOf(type).empty()) return ValueShape::record;
  return ValueShape::string;
}

// Meant for types of integer shape only, as any name other than U8 and U16 gives the 32-bit
// maximum.
unsigned long long integerMax(Kiv::KivType const& type) {
  std::string_view name = type.fullName().view();
  return name == "U8" ? 0xffu : name == "U16" ? 0xffffu : 0xffffffffu;
}

std::vector<Kiv::KivAttr const*> fieldsOf(Kiv::KivType const& type) {
  std::vector<Kiv::KivAttr const*> fields;
  // An entity's attributes belong to its state and are not fields of a value, so the list is
  // empty. Fields without a type are dropped below, which lets callers dereference type()
  // unchecked.
  if (type.isEntity()) return fields;
  for (auto a = type.attributeQIteratorConst(); !a.done(); ++a)
    if (isValueField(*a.ptr()) && a->type()) fields.push_back(a.ptr());
  return fields;
}

Json jsonOfValue(Kiv::GenericIf& value, bool showSecrets) {
  Kiv::KivType const& type = *value.valueType();
  switch (shapeOf(type)) {
    // True is the spelling that textOf writes for the same value, so the two must change together.
    case ValueShape::boolean: return Json::of(value.strRep().view() == "True");
    case ValueShape::integer: return Json::number(value.strRep().str());
    case ValueShape::enumeration:
    case ValueShape::string: return Json::string(unquoted(value.strRep()));
    case ValueShape::wrapper: return jsonOfValue(*readAttr(value, type.valAttr()->id()), showSecrets);
    case ValueShape::record: break;
  }
  Json j = Json::object();
  for (Kiv::KivAttr const* f : fieldsOf(type)) {
    // A masked field is not even read: the conditional below evaluates only the branch it takes.
    // The member stays in the object as null, so the reader can tell a masked secret from one left
    // out.
    bool masked = !showSecrets && isSecret(f->name().view());
    j.add(f->name().str(), masked ? Json::null() : jsonOfValue(*readAttr(value, f->id()), showSecrets));
  }
  return j;
}

Json jsonOfState(Kiv::KivType const& type, std::string const& name, std::vector<ResolvedEdit> const& state,
                 bool showSecrets) {
  Json attributes = Json::object();
  std::size_t i = 0;  // state is in attribute order: each attribute's operations follow one another
  for (auto a = type.attributeQIteratorConst(); !a.done(); ++a) {
    Kiv::KivAttr const* attr = a.ptr();
    if (!notEditable(type, *attr).empty()) continue;
    AttrKind kind = kindOf(*attr);
    if (kind == AttrKind::plain) {
      // The entry is taken without comparing its attr, so state must hold exactly one entry for
      // each editable plain attribute, in iteration order. One missing entry would put the later
      // values under the wrong names.
      if (i < state.size()) attributes.add(attr->name().str(), jsonOfValue(*state[i++].value, showSecrets));
      continue;
    }
    Json members = Json::array();
    // Takes the run of entries for this attribute and stops at the next one's. An attribute with
    // no entries still prints, as an empty array.
    for (; i < state.size() && state[i].attr == attr; ++i) {
      Json member = jsonOfValue(*state[i].value, showSecrets);
      if (kind == AttrKind::indexed)
        member = Json::object().add("key", jsonOfValue(*state[i].key, showSecrets)).add("value", std::move(member));
      members.push(std::move(member));
    }
    attributes.add(attr->name().str(), std::move(members));
  }
  Json j = Json::object();
  j.add("type", Json::string(type.fullName().str())).add("name", Json::string(name));
  j.add("attributes", std::move(attributes));
  return j;
}

bool looksLikeJson(std::string_view text) noexcept {
  // Skips exactly the whitespace JSON allows. Only an object counts, since a state is one; a text
  // that starts with a bracket gives false.
  std::size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && text[i] == '{';
}

JsonState readJsonState(std::string_view text, Kiv::KivType const* expectedType, EditErrors& errors) {
  JsonState state;
  StateReader r(text, errors);
  Json doc;
  try {
    doc = parseJson(text);
  } catch (JsonError const& e) {
    r.error(e.offset(), e.what());
    return state;
  }
  if (doc.kind != Json::Kind::object) {
    r.error(doc.offset, "the state must be an object, not " + std::string(jsonKindName(doc.kind)));
    return state;
  }
  Json const* attributes = nullptr;
  Kiv::KivType const* type = expectedType;
  // Type and name may come after attributes, so the loop only notes where the attributes are. They
  // are read once the type is settled.
  for (auto const& [member, j] : doc.members) {
    if (member == "attributes") {
      attributes = &j;
      if (j.kind != Json::Kind::object) r.error(j.offset, "\"attributes\" must be an object");
    } else if (member == "type" || member == "name") {
      if (j.kind != Json::Kind::string) {
        r.error(j.offset, "\"" + member + "\" must be a string");
        continue;
      }
      (member == "type" ? state.type : state.name) = j.text;
    } else {
      r.error(j.offset, "unknown member \"" + member + "\" in the state (it has type, name and attributes)");
    }
  }
  if (!state.type.empty()) {
    // An empty type string counts as no type, which leaves expectedType in force. When it is not
    // empty the document has a type member, so the find below cannot give null.
    Kiv::KivType const* named = Kiv::KivType::typeNode(Kiv::String8(state.type));
    if (!named || !named->isEntity() || !named->hasGenericIfSupport()) {
      r.error(doc.find("type")->offset, "'" + state.type + "' is not an entity type with a generic interface");
      return state;
    }
    if (type && type != named) {
      r.error(doc.find("type")->offset,
              "the state is of type '" + state.type + "', not '" + type->fullName().str() + "'");
      return state;
    }
    type = named;
  }
  if (!attributes || attributes->kind != Json::Kind::object) {
    // Attributes of the wrong kind were already reported in the loop above, so only a missing
    // member is reported here.
    if (!attributes) r.error(doc.offset, "the state has no \"attributes\"");
    return state;
  }
  // With no type from the caller or the document the attributes cannot be read. The state goes
  // back without edits and no error is recorded for it, and its empty type shows the case.
  if (!type) return state;
  for (auto const& [name, j] : attributes->members) {
    // Checked once per attribute, so the items of a single array are still all read after the list
    // has filled up.
    if (errors.full()) {
      errors.stop();
      break;
    }
    Kiv::KivAttr const* a = nullptr;
    for (auto it = type->attributeQIteratorConst(); !it.done() && !a; ++it)
      if (it->name().view() == name) a = it.ptr();
    if (!a) {
      r.error(j.offset, unknownAttribute(*type, name));
      continue;
    }
    if (std::string why = notEditable(*type, *a); !why.empty()) {
      r.error(j.offset, why);
      continue;
    }
    auto edit = [&](EditVerb verb, Json const& at) {
      ResolvedEdit e;
      e.verb = verb;
      e.attr = a;
      // An edit keeps the place of the JSON it came from, so a later failure in applying it can be
      // reported there.
      std::tie(e.line, e.column) = r.place(at.offset);
      return e;
    };
    AttrKind kind = kindOf(*a);
    if (kind == AttrKind::plain) {
      ResolvedEdit e = edit(EditVerb::set, j);
      // A null value has its error recorded already; the edit is dropped and the remaining
      // attributes are still read.
      if ((e.value = r.value(*a->type(), j))) state.edits.push_back(std::move(e));
      continue;
    }
    if (j.kind != Json::Kind::array) {
      r.error(j.offset, "'" + name + "' is " + (kind == AttrKind::collection ? "a collection" : "an indexed set") +
                            ": expected an array, not " + jsonKindName(j.kind));
      continue;
    }
    for (Json const& item : j.items) {
      if (kind == AttrKind::collection) {
        ResolvedEdit e = edit(EditVerb::add, item);
        if ((e.value = r.value(*a->type(), item))) state.edits.push_back(std::move(e));
        continue;
      }
      Json const* key = item.find("key");
      Json const* value = item.find("value");
      // Exactly two members, with both names found, means nothing else is in the object.
      if (item.kind != Json::Kind::object || !key || !value || item.members.size() != 2) {
        r.error(item.offset, "a member of '" + name + "' is {\"key\": KEY, \"value\": VALUE}");
        continue;
      }
      ResolvedEdit e = edit(EditVerb::set, item);
      // Key and value are both read before either is tested, so a pair with two bad halves reports
      // both.
      e.key = r.value(*a->indexType(), *key);
      e.value = r.value(*a->type(), *value);
      if (e.key && e.value) state.edits.push_back(std::move(e));
    }
  }
  return state;
}

}  // namespace ntpmodel
