// ntpmodel schema [TYPE]: the registered types, read from the live registry,
// with their kinds, sizes, constructor arguments and attributes (id, name,
// type, kind, flags, introspection flags, and the key of a collection).
#include <iostream>

#include "Command.h"
#include "JsonSchema.h"
#include "Kiv/Format.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Options.h"
#include "Output.h"
#include "Registry.h"

namespace ntpmodel {

namespace {

// The first test that holds names the kind, so a type that passes several is shown under the
// earliest.
std::string typeKind(Kiv::KivType const& t) {
  if (t.isEnumType()) return "enumeration";
  if (t.isEntity()) return "entity";
  if (t.isValue()) return "value";
  return "type";
}

// Enumerators are told by their owner, not by a flag of their own, and are tested first. An
// attribute with both a key type and an index type counts as a collection; keyText tests in the
// same order, so the kind and key columns agree.
std::string attrKind(Kiv::KivAttr const& a) {
  if (a.owner() && a.owner()->isEnumType()) return "enumerator";
  if (a.introspectionFlags().value() & Kiv::KivAttrIntrospectionFlags::isFunction_().value()) return "function";
  if (a.keyType()) return "collection";
  if (a.indexType()) return "set";
  return "attribute";
}

std::string typeName(Kiv::KivType const* t) { return t ? t->fullName().str() : "-"; }

// The low word comes first: low 1 and high 0 give 0x00000001/0x00000000.
std::string flagsText(Kiv::KivAttr::AttrFlags f) {
  return Kiv::format("0x%08x/0x%08x", f.low(), f.high()).str();
}

// For a collection "vrfAndHost: Ntp::VrfAndHost", for a set the index
// type; empty for other attributes.
std::string keyText(Kiv::KivAttr const& a) {
  // A collection whose key has no name is written as "key: TYPE".
  if (a.keyType()) return (a.keyName().empty() ? std::string("key") : a.keyName().str()) + ": " + typeName(a.keyType());
  if (a.indexType()) return typeName(a.indexType());
  return "";
}

void printText(Kiv::KivType const& t, std::string const& filedAs) {
  std::string head = filedAs + " (" + typeKind(t);
  // A descriptor can be filed under a name other than its own full name; the heading then gives
  // both.
  if (filedAs != t.fullName().str()) head += ", the descriptor of " + t.fullName().str();
  if (t.base()) head += ", base " + t.base()->fullName().str();
  if (t.size()) head += ", " + std::to_string(t.size()) + " bytes";
  if (t.hasGenericIfSupport()) head += ", generic interface";
  std::cout << head << ")\n";
  auto const& names = t.constructorArgNames();
  auto const& types = t.constructorArgTypes();
  if (!names.empty()) {
    std::string args;
    // The names set the number of arguments; one without a matching type gets "-" instead of a
    // read past the end of types.
    for (std::size_t i = 0; i < names.size(); ++i)
      args += (i ? ", " : "") + names[i].str() + ": " + (i < types.size() ? types[i].str() : "-");
    std::cout << "  constructor(" << args << ")\n";
  }
  // Without attributes the table would be a heading row alone.
  if (t.attributes() == 0) return;
  std::vector<std::vector<std::string>> rows = {{"id", "name", "type", "kind", "key", "flags", "introspection"}};
  for (auto it = t.attributeQIteratorConst(); !it.done(); ++it) {
    Kiv::KivAttr const& a = *it.ptr();
    rows.push_back({std::to_string(a.id()), a.name().str(), typeName(a.type()), attrKind(a),
                    keyText(a).empty() ? "-" : keyText(a), flagsText(a.flags()),
                    Kiv::format("0x%02x", a.introspectionFlags().value()).str()});
  }
  std::cout << alignedRows(rows, "  ");
}

// Writes one type as an object into the array that run has opened on w. Unlike printText it keeps
// absent parts: a missing base is null, a size of 0 is written, and flags stay numbers rather than
// hexadecimal text.
void printJson(JsonWriter& w, Kiv::KivType const& t, std::string const& filedAs) {
  w.beginObject().key("name").value(filedAs).key("descriptor").value(t.fullName().view());
  w.key("kind").value(typeKind(t));
  w.key("base");
  if (t.base())
    w.value(t.base()->fullName().view());
  else
    w.null();
  w.key("size").value(static_cast<long long>(t.size()));
  w.key("typeFlags").beginArray().value(static_cast<long long>(t.typeFlags().first))
      .value(static_cast<long long>(t.typeFlags().second)).endArray();
  w.key("genericIf").value(t.hasGenericIfSupport());
  w.key("constructor").beginArray();
  auto const& names = t.constructorArgNames();
  auto const& types = t.constructorArgTypes();
  for (std::size_t i = 0; i < names.size(); ++i)
    w.beginObject().key("name").value(names[i].view()).key("type").value(i < types.size() ? types[i].view() : "-")
        .endObject();
  w.endArray();
  w.key("attributes").beginArray();
  for (auto it = t.attributeQIteratorConst(); !it.done(); ++it) {
    Kiv::KivAttr const& a = *it.ptr();
    w.beginObject().key("id").value(static_cast<long long>(a.id())).key("name").value(a.name().view());
    w.key("type").value(typeName(a.type())).key("kind").value(attrKind(a));
    // The three key members are written for each attribute, null where they do not apply, so a
    // collection with an unnamed key (empty keyName) differs from an attribute without a key
    // (null).
    w.key("keyName");
    if (a.keyType())
      w.value(a.keyName().view());
    else
      w.null();
    w.key("keyType");
    if (a.keyType())
      w.value(typeName(a.keyType()));
    else
      w.null();
    w.key("indexType");
    if (a.indexType())
      w.value(typeName(a.indexType()));
    else
      w.null();
    w.key("flags").beginArray().value(static_cast<long long>(a.flags().low()))
        .value(static_cast<long long>(a.flags().high())).endArray();
    w.key("introspection").value(static_cast<long long>(a.introspectionFlags().value())).endObject();
  }
  w.endArray().endObject();
}

// Chooses among three outputs: the JSON Schema, which uses no type name, one JSON object holding a
// types array, or text. The last two share the list of names, either the whole registry or the one
// operand.
int run(Invocation const& inv) {
  if (inv.format == Format::jsonSchema) {
    if (!inv.operands.empty()) throw UsageError("--format=json-schema describes every type and takes no TYPE");
    JsonWriter(std::cout).value(jsonSchema());
    std::cout << "\n";
    return 0;
  }
  std::vector<std::string> names;
  if (inv.operands.empty()) {
    for (Kiv::String8 const& n : Kiv::KivType::typeNodeNames()) names.push_back(n.str());
  } else {
    // Called only for its exception on an unknown name: the loops below dereference typeNode's
    // result without a test, so the name must be known before it joins the list.
    registeredType(inv.operands[0]);
    // The operand itself is kept, not the descriptor's full name, so the output shows the name the
    // type is filed under.
    names.push_back(inv.operands[0]);
  }
  if (inv.format == Format::json) {
    JsonWriter w(std::cout);
    w.beginObject().key("types").beginArray();
    for (std::string const& n : names) printJson(w, *Kiv::KivType::typeNode(n), n);
    w.endArray().endObject();
    return 0;
  }
  bool first = true;
  for (std::string const& n : names) {
    // The blank line goes between types, so none precedes the first or follows the last.
    if (!first) std::cout << "\n";
    first = false;
    printText(*Kiv::KivType::typeNode(n), n);
  }
  return 0;
}

}  // namespace

Command const schemaCommand = {
    "schema", "[TYPE]", nullptr, 0, 1, kSchemaFormatOption, 0,
    "show the registered types and their attributes",
    "Shows every type in the type registry of this process (the model's and\n"
    "the framework's own), or the one TYPE named by its full name, with its\n"
    "kind, byte size, constructor arguments and attributes: id, name, type,\n"
    "kind (attribute, collection, set, function, enumerator), the key of a\n"
    "collection, the attribute flags (low/high word) and introspection flags.\n"
    "\n"
    "--format=json-schema prints instead the JSON Schema of the tool's JSON\n"
    "value and state forms (what check and edit print and edit --from reads),\n"
    "with the limits and defaults that the model's types apply.\n",
    run};

}  // namespace ntpmodel
