/*
 * Follows a walk over namespaces, types and attributes, keeping a stack of open scopes from which
 * it fills in missing type scopes and adding attributes to their owners' tables. Enter and exit
 * calls must be paired, since each exit pops just the innermost entry. One reactor is shared
 * process-wide and is made on demand.
 */
#include "Kiv/IntrospectionReactor.h"

#include <mutex>

namespace Kiv {

namespace {

// The mutex guards the pointer alone, not calls made on the reactor.
struct Global {
  std::mutex mutex;
  Ptr<IntrospectionReactor> reactor;

  static Global& instance() {
    // Never destroyed: libraries may register or withdraw during static
    // destruction.
    static Global* g = new Global;
    return *g;
  }
};

}  // namespace

IntrospectionReactor::State::~State() = default;

IntrospectionReactor::IntrospectionReactor() : state_(makePtr<State>()) {}
IntrospectionReactor::~IntrospectionReactor() = default;

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  Global& g = Global::instance();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Also makes a new one after globalIs was given null.
  if (!g.reactor) g.reactor = makePtr<IntrospectionReactor>();
  return g.reactor;
}

void IntrospectionReactor::globalIs(Ptr<IntrospectionReactor> const& reactor) {
  Global& g = Global::instance();
  // Declared before the lock, so it is destroyed after the unlock: a reactor's destructor may then
  // call global() without deadlock.
  Ptr<IntrospectionReactor> old;
  std::lock_guard<std::mutex> lock(g.mutex);
  old = std::move(g.reactor);
  g.reactor = reactor;
}

void IntrospectionReactor::handleNameSpace(String8 const& name) { scopes_.push_back({name, true}); }

void IntrospectionReactor::handleType(KivType* type, KivType const*) {
  // Only a type without a scope gets one, joined from the open namespaces: A and B give "A::B",
  // and enclosing types are skipped.
  if (type && type->scope().empty()) {
    String8 scope;
    for (Scope const& s : scopes_) {
      if (!s.isNameSpace) continue;
      if (!scope.empty()) scope += "::";
      scope += s.name;
    }
    if (!scope.empty()) type->scopeIs(scope);
  }
  // Pushed even for a null type, so that the matching exit removes this entry and not an outer
  // one.
  scopes_.push_back({type ? type->name() : String8(), false});
}

void IntrospectionReactor::handleScopeExit() {
  if (!scopes_.empty()) scopes_.pop_back();
}

void IntrospectionReactor::handleAttr(Ptr<KivAttr> const& attr) {
  attrContext_ = attr;
  if (!attr || !attr->owner()) return;
  KivAttr* table = attr->owner()->typeAttr();
  // An attribute already in the table under that name is kept.
  if (!table->attr(attr->name())) table->constraintIs(attr);
}

void IntrospectionReactor::handleAttrContextExit() { attrContext_ = nullptr; }

Ptr<KivAttr> IntrospectionReactor::defNoninstantiatingAttr(KivType* owner, Name const& name, KivType const* type,
                                                           KivType const* indexType, KivAttr::AttrFlags flags,
                                                           KivAttrIntrospectionFlags introspection, AttributeId id) {
  // The owner goes through validPtr before its later plain uses.
  Ptr<KivAttr> attr = validPtr(owner)->typeAttr()->attrIs(name, type, nullptr, nullptr, flags, id);
  attr->indexTypeIs(indexType);
  attr->introspectionFlagsIs(introspection);
  owner->attributeQEnq(attr);
  handleAttr(attr);
  handleAttrContextExit();
  return attr;
}

}  // namespace Kiv
