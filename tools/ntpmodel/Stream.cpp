#include "Stream.h"

#include <csignal>
#include <stdexcept>

#include "Kiv/Builtin.h"
#include "Kiv/Exception.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "JsonValue.h"
#include "Secrets.h"

namespace ntpmodel {

namespace {

using Op = Kiv::GenericIf::AttributeOp;

Kiv::Ptr<Kiv::Entity> newEntity(char const* typeName, char const* name) {
  Kiv::KivType const* type = Kiv::KivType::typeNode(typeName);
  if (!type || !type->isEntity()) throw std::runtime_error(std::string("no entity type '") + typeName + "' registered");
  Kiv::Ptr<Kiv::Entity> e = type->newEntity(Kiv::Name(name), nullptr);
  if (!e) throw std::runtime_error(std::string("type '") + typeName + "' made no entity");
  return e;
}

// An entity's state shows the attributes an edit script can set: the model's
// own attributes with a text form, not functions (EditScript.h).
bool shown(Kiv::KivType const& type, Kiv::KivAttr const& a) { return notEditable(type, a).empty(); }

std::string entityName(Kiv::GenericIf const& entityIf) {
  auto const* e = dynamic_cast<Kiv::GenericIfEntity const*>(&entityIf);
  Kiv::Entity const* entity = e ? e->entityRaw() : nullptr;
  return entity ? entity->name().str() : std::string("?");
}

// Reading changes nothing; the interface's operation is not const only
// because writes share it.
Kiv::GenericIf& readable(Kiv::GenericIf const& g) { return const_cast<Kiv::GenericIf&>(g); }

}  // namespace

Kiv::Ptr<Kiv::GenericIf> entityInterface(Kiv::Entity& e, bool readOnly) {
  Kiv::KivType const* type = e.fwkType();
  if (!type) throw std::runtime_error("entity '" + e.name().str() + "' has no type");
  return type->genericIf(static_cast<Kiv::PtrInterface*>(&e), readOnly);
}

Served newServed() {
  Served s;
  s.config = newEntity(kConfigType, kConfigName);
  s.status = newEntity(kStatusType, kStatusName);
  s.configIf = entityInterface(*s.config, false);
  s.statusIf = entityInterface(*s.status, false);
  return s;
}

void GenericEditTarget::set(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key,
                            Kiv::Ptr<Kiv::GenericIf> const& value) {
  entity_->attributeOp(Op{attr, Op::kWrite}, key, value);
}

void GenericEditTarget::add(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& member) {
  entity_->attributeOp(Op{attr, Op::kWrite}, nullptr, member);
}

// Deleting a member that is not there is refused: a script that names a
// member it expects to remove is wrong about the state, and saying so is
// worth more than quietly doing nothing.
void GenericEditTarget::del(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key) {
  Kiv::Ptr<Kiv::GenericIf> there = entity_->attributeOp(Op{attr, Op::kContains}, key, nullptr);
  if (!there || !there->valueAs<bool>()) Kiv::throwRangeException("no member with key " + key->strRep().str());
  entity_->attributeOp(Op{attr, Op::kDelete}, key, nullptr);
}

void GenericEditTarget::clear(Kiv::AttributeId attr) {
  // The keys first, then the deletions: an iterator does not outlive a
  // deletion of the member it stands on.
  std::vector<Kiv::Ptr<Kiv::GenericIf>> keys;
  for (auto it = entity_->attributeIteratorConst(attr); it.nonNull(); it.inc()) keys.push_back(it.key());
  for (auto const& k : keys) entity_->attributeOp(Op{attr, Op::kDelete}, k, nullptr);
}

std::vector<PlacedError> applyScript(std::string_view script, std::string_view source, Kiv::GenericIf& entityIf,
                                     bool showSecrets) {
  EditErrors errors;
  std::vector<EditOp> ops = parseEditScript(script, errors);
  std::vector<ResolvedEdit> edits = resolveEdits(ops, *entityIf.valueType(), errors);
  if (errors.empty()) {
    GenericEditTarget target{Kiv::Ptr<Kiv::GenericIf>(&entityIf)};
    if (auto refused = applyEdits(edits, target)) errors.add(refused->line, refused->column, refused->message);
  }
  return placedErrors(errors, script, source, showSecrets);
}

std::string stateText(Kiv::GenericIf const& entityIf, bool showSecrets) {
  std::string name = entityName(entityIf);
  std::string out;
  Kiv::KivType const& type = *entityIf.valueType();
  for (auto a = type.attributeQIteratorConst(); !a.done(); ++a) {
    Kiv::KivAttr const& attr = *a.ptr();
    if (!shown(type, attr)) continue;
    std::string prefix = name + " " + attr.name().str();
    if (kindOf(attr) == AttrKind::plain) {
      Kiv::Ptr<Kiv::GenericIf> v = readable(entityIf).attributeOp(Op{attr.id(), Op::kRead}, nullptr, nullptr);
      out += prefix + " " + shownValue(*v, showSecrets) + "\n";
      continue;
    }
    // The printing keeps nothing of a member, so the walk that reuses one
    // pair of interfaces for all of them serves.
    entityIf.attributeMembersVisit(attr.id(), [&](Kiv::GenericIf const& key, Kiv::GenericIf const& member) {
      out += prefix + "[" + shownValue(key, showSecrets) + "] " + shownValue(member, showSecrets) + "\n";
    });
  }
  return out;
}

namespace {

// A change as both forms print it: set (a plain attribute's value, or a
// member's at key), del (the member at key is gone), or changed (a
// collection as a whole, or an attribute not shown).
struct Change {
  std::string entity;
  char const* verb = "changed";
  std::string attribute;
  Kiv::GenericIf const* key = nullptr;
  Kiv::Ptr<Kiv::GenericIf> value;
};

Change changeOf(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key) {
  Change c;
  c.entity = entityName(entityIf);
  Kiv::KivAttr const* attr = entityIf.valueType()->attributeById(id);
  c.attribute = attr ? attr->name().str() : std::to_string(id);
  if (!attr || !shown(*entityIf.valueType(), *attr)) return c;
  if (key) {
    auto it = entityIf.attributeIteratorKeyConst(id, Kiv::Ptr<Kiv::GenericIf const>(key));
    c.key = key;
    c.verb = it.nonNull() ? "set" : "del";
    if (it.nonNull()) c.value = it.obj();
    return c;
  }
  if (kindOf(*attr) != AttrKind::plain) return c;
  c.verb = "set";
  c.value = readable(entityIf).attributeOp(Op{id, Op::kRead}, nullptr, nullptr);
  return c;
}

}  // namespace

std::string changeText(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key,
                       bool showSecrets) {
  Change c = changeOf(entityIf, id, key);
  std::string text = c.entity + " " + c.verb + " " + c.attribute;
  if (c.key) text += "[" + shownValue(*c.key, showSecrets) + "]";
  if (c.value) text += " " + shownValue(*c.value, showSecrets);
  return text;
}

Json changeJson(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key, bool showSecrets) {
  Change c = changeOf(entityIf, id, key);
  Json j = Json::object();
  j.add("entity", Json::string(c.entity)).add("change", Json::string(c.verb)).add("attribute", Json::string(c.attribute));
  if (c.key) j.add("key", jsonOfValue(readable(*c.key), showSecrets));
  if (c.value) j.add("value", jsonOfValue(*c.value, showSecrets));
  return j;
}

Json stateJson(Kiv::GenericIf const& entityIf, bool showSecrets) {
  Kiv::KivType const& type = *entityIf.valueType();
  return jsonOfState(type, entityName(entityIf), stateOf(readable(entityIf), type), showSecrets);
}

void ChangePrinter::onAttribute(Kiv::AttributeId id) {
  if (auto n = notifier())
    sink_(json_ ? jsonText(changeJson(*n, id, nullptr, showSecrets_)) : changeText(*n, id, nullptr, showSecrets_));
}

void ChangePrinter::onAttribute(Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf> const& key) {
  if (auto n = notifier())
    sink_(json_ ? jsonText(changeJson(*n, id, key.get(), showSecrets_)) : changeText(*n, id, key.get(), showSecrets_));
}

std::string unsentText(Kiv::NboAttrLog::Demuxer::Unsent const& u) {
  std::string entity = u.entity ? u.entity->name().str() : std::string("?");
  std::string attr = u.entity ? u.entity->attributeString(u.attrId).str() : std::to_string(u.attrId);
  return "not sent to the peer: " + entity + " " + attr + ": " + u.text.str();
}

namespace {
volatile std::sig_atomic_t stopFlag = 0;
extern "C" void onStopSignal(int) { stopFlag = 1; }
}  // namespace

void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A terminal that goes away (or a supervisor's reload) ends the command
  // as cleanly as an interrupt does.
  sigaction(SIGHUP, &sa, nullptr);
  // A peer that goes away must not end the process with SIGPIPE; a closed
  // output is noticed by the write (Pipe.h).
  std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() noexcept { return stopFlag != 0; }

}  // namespace ntpmodel
