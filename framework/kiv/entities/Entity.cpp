#include "Kiv/Entity.h"

#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/Builtin.h"
#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLogSa.h"

namespace Kiv {

namespace {

// The live entities, by a hash of name(). Entities register in their
// constructor and leave in their destructor; look-ups take a reference only
// on entities whose count has not yet reached zero, so they never hand out a
// dying object.
//
// The hash is a polynomial over the bytes, taken from the last byte back
// (h(s) = (s[0] + 1) + B * h(s[1..])), modulo the prime 2^61 - 1, with a
// base B drawn at random once per process. Taken that way, one pass over a
// reference from its end gives the hash of every tail of it, which is what
// the look-up needs: an entity's own name is the part of its full name after
// some "/", and names may contain "/" themselves. The random base keeps a
// crafted text from making many distinct names collide.
struct LiveEntities {
  static constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;

  std::mutex mutex;
  std::unordered_multimap<std::uint64_t, Entity const*> byName;
  std::uint64_t base;

  LiveEntities() {
    std::random_device seed;
    std::uint64_t r = (std::uint64_t{seed()} << 32) ^ seed();
    base = (std::uint64_t{1} << 20) + r % (kPrime - (std::uint64_t{1} << 21));
  }

  static LiveEntities& instance() {
    // Never destroyed: entities with static storage may outlive any ordering
    // of static destructors.
    static LiveEntities* live = new LiveEntities;
    return *live;
  }

  // The hash of c followed by a text whose hash is tail.
  std::uint64_t prepend(unsigned char c, std::uint64_t tail) const noexcept {
    unsigned __int128 x = static_cast<unsigned __int128>(tail) * base + c + 1u;
    std::uint64_t h = static_cast<std::uint64_t>(x & kPrime) + static_cast<std::uint64_t>(x >> 61);
    h = (h & kPrime) + (h >> 61);
    return h >= kPrime ? h - kPrime : h;
  }
  std::uint64_t hash(std::string_view s) const noexcept {
    std::uint64_t h = 0;
    for (std::size_t i = s.size(); i-- > 0;) h = prepend(static_cast<unsigned char>(s[i]), h);
    return h;
  }
};

}  // namespace

Entity::Entity(Name name) : name_(std::move(name)) {
  LiveEntities& live = LiveEntities::instance();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.byName.emplace(live.hash(name_), this);
}

Entity::~Entity() {
  LiveEntities& live = LiveEntities::instance();
  std::lock_guard<std::mutex> lock(live.mutex);
  auto [first, last] = live.byName.equal_range(live.hash(name_));
  for (auto it = first; it != last; ++it) {
    if (it->second == this) {
      live.byName.erase(it);
      break;
    }
  }
}

KivType const* Entity::_fwkType() {
  static KivType* type = [] {
    auto* t = new KivType("Entity", "Kiv", nullptr, KivTypeFlags{0, KivTypeFlags::kIsEntity});
    t->isNondestructingIs(true);
    struct Row {
      AttributeId id;
      char const* name;
      KivType const* type;
      KivAttr::AttrFlags flags;
      unsigned introspection;
    } const rows[] = {
        {kNameId, "name", TypeOf<Name>::type(), {0x00220001, 0x00000400}, 2},
        {kParentId, "parent", t, {0x00220001, 0x00000400}, 0},
        {kZeroReferencesId, "zeroReferences", TypeOf<bool>::type(), {0x00002001, 0x01000000}, 0},
        {kNboAttrLogSaForMsgChannelId, "kivNboAttrLogSaForMsgChannel", PtrInterface::_fwkType(),
         {0x00000001, 0x00000400}, 0},
    };
    for (Row const& r : rows) {
      Ptr<KivAttr> a = t->typeAttr()->attrIs(r.name, r.type, nullptr, nullptr, r.flags, r.id);
      a->introspectionFlagsIs(KivAttrIntrospectionFlags(r.introspection));
      t->attributeQEnq(a);
    }
    KivType::typeNodeIs(t, t->fullName());
    return t;
  }();
  return type;
}

KivType const* Entity::fwkType() const { return _fwkType(); }

Name Entity::name() const { return name_; }
Ptr<Entity const> Entity::parent() const { return parent_; }
Ptr<Entity> Entity::parent() { return parent_; }
void Entity::parentIs(Ptr<Entity> const& p) {
  // A cycle would make fullName() recurse without end and keep its entities
  // alive for ever; it is refused before anything changes.
  for (Entity const* a = p.get(); a; a = a->parent_.get())
    if (a == this) throwRangeException("Entity::parent cycle not allowed");
  parent_ = p;
}

String8 Entity::parentAttr() const {
  if (!parent_ || parentAttrId_ == 0) return String8();
  return parent_->attributeString(parentAttrId_);
}

AttributeId Entity::parentAttrId() const { return parentAttrId_; }
void Entity::parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }
String8 Entity::uriPath() const { return String8("/") + fullName().view(); }

String8 Entity::fullName() const {
  if (!parent_) return name_;
  return parent_->fullName() + "/" + name_.view();
}

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kNameId:
      return "name";
    case kParentId:
      return "parent";
    case kZeroReferencesId:
      return "zeroReferences";
    case kNboAttrLogSaForMsgChannelId:
      return "kivNboAttrLogSaForMsgChannel";
    case kIsNondestructingId:
      return "isNondestructing";
    case kHasAttrLogInterfaceId:
      return "kivHasAttrLogInterface";
    default:
      return format("attribute(%d)", static_cast<int>(id));
  }
}

void Entity::kivNotifieeAdapterIs(Ptr<Entity const> const&) {}
void Entity::handleParent(Ptr<Entity> const& p) { parentIs(p); }
bool Entity::kivHasAttrLogInterface() const { return false; }

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  return const_cast<Entity*>(this)->kivNboAttrLogSa(out);
}
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) { return nullptr; }
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const&) const {
  return nullptr;
}
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIs(Kiv_BitSet, unsigned, Ptr<NboAttrLog::Out> const&,
                                                       PtrInterface*) {
  return nullptr;
}
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const&) { return nullptr; }

Ptr<Entity> Entity::liveEntity(String8 const& typeName, String8 const& fullName) {
  LiveEntities& live = LiveEntities::instance();
  // Under the lock, only take references on the entities of a matching name
  // that are not yet dying. Their types and full names are compared after the
  // lock is released: the virtual calls must not reach an entity whose
  // destructor may be running, and dropping a candidate's reference may
  // destroy it, whose destructor takes the lock.
  std::vector<Ptr<Entity>> candidates;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    // The name is the last component of the full name; components may
    // themselves contain "/", so the text after every "/" is a candidate.
    // The hashes of all the tails come from one pass from the end.
    std::string_view full = fullName.view();
    std::uint64_t h = 0;
    for (std::size_t cut = full.size();; --cut) {
      if (cut == 0 || full[cut - 1] == '/') {
        std::string_view tail = full.substr(cut);
        auto [first, last] = live.byName.equal_range(h);
        for (auto it = first; it != last; ++it) {
          // The entity's name is alive while it is in the table: it leaves
          // in the base destructor, before its members are destroyed.
          if (it->second->name_.view() != tail) continue;
          if (it->second->tryNewRef()) candidates.emplace_back(const_cast<Entity*>(it->second), adoptRef);
        }
      }
      if (cut == 0) break;
      h = live.prepend(static_cast<unsigned char>(full[cut - 1]), h);
    }
  }
  // The type name is looked up in the registry once the first candidate's
  // type is known, so that a descriptor made on first use is found.
  KivType const* wanted = nullptr;
  Ptr<Entity> result;
  bool ambiguous = false;
  for (Ptr<Entity> const& e : candidates) {
    KivType const* t = e->fwkType();
    if (!wanted) wanted = KivType::typeNode(typeName);
    if (!t || t != wanted || e->fullName() != fullName) continue;
    if (result)
      ambiguous = true;
    else
      result = e;
  }
  // The names are appended, not formatted, so that a NUL in them cannot cut
  // the message short.
  auto named = [&](char const* prefix) {
    return String8(prefix) + typeName.view() + " named '" + fullName.view() + "'";
  };
  if (ambiguous) throwRangeException(named("ambiguous entity reference: more than one "));
  if (!result) throwRangeException(named("no entity "));
  return result;
}

}  // namespace Kiv
