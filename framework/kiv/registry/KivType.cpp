/*
 * Keeps the run-time descriptors of types and a process-wide table that finds them by full name.
 * Descriptors enter through typeNodeIs and leave through typeNodeDel, while the look-ups first
 * make sure that the framework's own types are filed. One mutex guards the table, but the table
 * stores plain pointers, so a descriptor must be withdrawn before it is destroyed. Default
 * versions of the entity and value operations throw, naming the type and the operation.
 */
#include "Kiv/KivType.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Kiv/Builtin.h"
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/KivAttr.h"

namespace Kiv {

namespace {

// The descriptors by full name. Never destroyed: libraries withdraw their
// descriptors at unload, which may come during static destruction.
struct Registry {
  std::mutex mutex;
  std::unordered_map<String8, KivType*> byName;

  static Registry& instance() {
    // A function-local static is initialised once even under concurrent first calls, and on
    // demand, so static initialisers elsewhere can already use the table.
    static Registry* registry = new Registry;
    return *registry;
  }
};

// The framework's own types, filed once before the first look-up.
void fileFrameworkTypes() {
  static bool const filed = [] {
    Builtin<bool>::_fwkType();
    Builtin<std::uint8_t>::_fwkType();
    Builtin<std::uint16_t>::_fwkType();
    Builtin<std::uint32_t>::_fwkType();
    Builtin<String8>::_fwkType();
    Entity::_fwkType();
    PtrInterface::_fwkType();
    GenericIf::List::_fwkType();
    return true;
  }();
  (void)filed;
}

}  // namespace

KivType::KivType(String8 name, String8 scope, KivType const* base, KivTypeFlags flags)
    : name_(std::move(name)), scope_(std::move(scope)), base_(base), flags_(flags) {
  // Built from the members because the parameters have been moved from. Scope "Net" and name
  // "Port" give "Net::Port"; an empty scope gives "Port".
  fullName_ = scope_.empty() ? name_ : scope_ + "::" + name_.view();
  typeAttr_ = makePtr<KivAttr>(name_, nullptr, this, KivAttr::AttrFlags(), 0);
}

KivType::~KivType() = default;

void KivType::scopeIs(String8 const& scope) {
  scope_ = scope;
  fullName_ = scope_.empty() ? name_ : scope_ + "::" + name_.view();
}

// The member pointer selects which of the flag words to change. Setting a flag to the value it
// already has returns early, so the hook at the end runs on real changes only.
void KivType::flagIs(std::uint32_t KivTypeFlags::*word, std::uint32_t mask, bool b) {
  std::uint32_t& w = flags_.*word;
  if (((w & mask) != 0) == b) return;
  w = b ? (w | mask) : (w & ~mask);
  typeFlagsDoEmbeddedWriteConstraints();
}

void KivType::isValueIs(bool b) { flagIs(&KivTypeFlags::first, KivTypeFlags::kIsValue, b); }
void KivType::isEnumTypeIs(bool b) { flagIs(&KivTypeFlags::first, KivTypeFlags::kIsEnumType, b); }
void KivType::isEntityIs(bool b) { flagIs(&KivTypeFlags::second, KivTypeFlags::kIsEntity, b); }
void KivType::hasGenericIfSupportIs(bool b) { flagIs(&KivTypeFlags::second, KivTypeFlags::kGenericIfSupport, b); }

void KivType::attributeQEnq(Ptr<KivAttr const> const& attr) { attributes_.push_back(attr); }

KivAttr const* KivType::attributeById(AttributeId id) const noexcept {
  for (auto const& a : attributes_)
    if (a->id() == id) return a.get();
  return nullptr;
}

void KivType::valAttrIs(Ptr<KivAttr const> const& attr) { valAttr_ = attr; }

void KivType::attributesDelAll() {
  attributes_.clear();
  // The type's own attribute object stays in place and is only emptied, so pointers to it remain
  // good.
  typeAttr_->constraintDelAll();
  argNames_.clear();
  argTypes_.clear();
  valAttr_ = nullptr;
}

void KivType::derivedTypeQEnq(Ptr<KivType const> const& derived) const { derived_.push_back(derived); }

void KivType::derivedTypeDel(KivType const* derived) const noexcept {
  // Matches by address and removes repeated entries for the same type together.
  std::erase_if(derived_, [derived](Ptr<KivType const> const& d) { return d.get() == derived; });
}

void KivType::typeNodeIs(KivType* descriptor, String8 const& fullName) {
  if (!descriptor) throwRangeException("typeNodeIs: null descriptor");
  String8 const& name = descriptor->name();
  std::string_view full = fullName.view();
  // Full name "A::B" with name "B" has 4 > 1 + 2 characters and "::" before the name, so the scope
  // becomes "A". The size test keeps the subtraction from wrapping and rejects "::B", which would
  // give an empty scope.
  if (descriptor->scope().empty() && full.size() > name.length() + 2 && full.ends_with(name.view()) &&
      full.substr(full.size() - name.length() - 2, 2) == "::")
    descriptor->scopeIs(String8(full.substr(0, full.size() - name.length() - 2)));
  Registry& r = Registry::instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Filing a name again replaces the earlier descriptor. The key is the name passed in, which need
  // not equal the descriptor's own full name.
  r.byName[fullName] = descriptor;
}

KivType const* KivType::typeNode(String8 const& fullName) {
  // Stays ahead of the lock: typeNodeIs takes the same non-recursive mutex, so filing a type while
  // holding it would deadlock.
  fileFrameworkTypes();
  Registry& r = Registry::instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.byName.find(fullName);
  return found == r.byName.end() ? nullptr : found->second;
}

std::vector<String8> KivType::typeNodeNames() {
  fileFrameworkTypes();
  Registry& r = Registry::instance();
  std::vector<String8> names;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    names.reserve(r.byName.size());
    for (auto const& entry : r.byName) names.push_back(entry.first);
  }
  // The hash table has no useful order; sorting the copied names works without holding the lock.
  std::sort(names.begin(), names.end(), [](String8 const& a, String8 const& b) { return a.view() < b.view(); });
  return names;
}

void KivType::typeNodeDel(KivType const* descriptor) noexcept {
  Registry& r = Registry::instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Goes by descriptor, not by name, so all names it was filed under disappear at once.
  std::erase_if(r.byName, [descriptor](auto const& entry) { return entry.second == descriptor; });
}

void KivType::throwNotSupported(char const* operation) const {
  throwInternalException(fullName_ + ": " + operation + " not supported");
}

void KivType::typeFlagsDoEmbeddedWriteConstraints() {}

Ptr<Entity> KivType::newEntity(Name const&, Dir*) const { throwNotSupported("newEntity by name"); }
Ptr<Entity> KivType::newEntity(Ptr<NboAttrLog::In> const&, Kiv_BitSet, unsigned int, PtrInterface*) const {
  throwNotSupported("newEntity from a stream");
}
Ptr<GenericIf> KivType::genericIf(void const*, bool) const { throwNotSupported("genericIf of a value"); }
Ptr<GenericIf> KivType::genericIf(GenericIf const*, bool) const { throwNotSupported("genericIf of an argument list"); }
Ptr<GenericIf> KivType::genericIfFromStrep(String8 const&, bool) const { throwNotSupported("genericIfFromStrep"); }
Ptr<GenericIf> KivType::genericIf_(PtrInterface*, bool) const { throwNotSupported("genericIf of an object"); }

Ptr<GenericIf> KivType::genericIf(PtrInterface* object, bool readOnly) const {
  // The object's own type takes precedence over the one asked; a null object, or one without a
  // type, falls back to this type.
  KivType const* own = object ? object->fwkType() : nullptr;
  return (own ? own : this)->genericIf_(object, readOnly);
}

}  // namespace Kiv
