/*
 * Turns one change, or an entity's whole state, into edit-script lines, each ending in a comment
 * that names the entity. changeLines reads what the entity holds now, not a recorded change, and
 * picks the verb from the attribute's kind and the key's presence. What cannot be written as an
 * edit becomes a line that is only a comment.
 */
#include "ChangeLines.h"

#include "EditScript.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using Op = Kiv::GenericIf::AttributeOp;

std::string comment(Kiv::GenericIf const& entityIf) { return " # " + entityName(entityIf); }

}  // namespace

std::vector<std::string> changeLines(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key,
                                     bool showSecrets) {
  Kiv::KivType const& type = *entityIf.valueType();
  Kiv::KivAttr const* attr = type.attributeById(id);
  // An unknown id must be caught before attr is dereferenced; its number is then printed for the
  // name.
  if (!attr || !notEditable(type, *attr).empty())
    return {"# " + entityName(entityIf) + " changed " + (attr ? attr->name().str() : std::to_string(id))};
  std::string const tail = comment(entityIf);
  ResolvedEdit e;
  e.attr = attr;
  AttrKind const kind = kindOf(*attr);
  if (kind == AttrKind::plain) {
    e.value = readable(entityIf).attributeOp(Op{id, Op::kRead}, nullptr, nullptr);
    if (!e.value) return {"# " + entityName(entityIf) + " changed " + attr->name().str()};
    return {editText(e, showSecrets) + tail};
  }
  if (key) {
    auto it = entityIf.attributeIteratorKeyConst(id, Kiv::Ptr<Kiv::GenericIf const>(key));
    // A key no longer found reads as a deletion, even if the member was added and removed before
    // this call.
    if (!it.nonNull()) {
      e.verb = EditVerb::del;
      e.key = Kiv::Ptr<Kiv::GenericIf>(&readable(*key));
    } else {
      e.verb = kind == AttrKind::collection ? EditVerb::add : EditVerb::set;
      // An indexed member is written with key and value; for a collection the value alone names
      // the member.
      if (kind == AttrKind::indexed) e.key = Kiv::Ptr<Kiv::GenericIf>(&readable(*key));
      e.value = it.obj();
    }
    return {editText(e, showSecrets) + tail};
  }
  // A collection changed as a whole: what replays it is the collection
  // emptied and filled again with what it holds now.
  e.verb = EditVerb::clear;
  // With two members left this gives three lines; with none, the clear alone.
  std::vector<std::string> lines = {editText(e, showSecrets) + tail};
  for (ResolvedEdit const& m : stateOf(readable(entityIf), type))
    if (m.attr == attr) lines.push_back(editText(m, showSecrets) + tail);
  return lines;
}

std::string stateText(Kiv::GenericIf const& entityIf, bool showSecrets) {
  std::string const tail = comment(entityIf);
  std::string out;
  // Printing keeps nothing of a member: the walk's reused interfaces serve.
  visitState(readable(entityIf), *entityIf.valueType(),
             [&](ResolvedEdit const& e, bool) { out += editText(e, showSecrets) + tail + "\n"; });
  return out;
}

}  // namespace ntpmodel
