/*
 * Turns generic operations on attribute ids into calls on a Config's typed getters, setters and
 * collections, and turns the Config's typed callbacks back into generic notifications. Going in,
 * an operation is matched against the scalar table, then against the collections, and otherwise
 * passed to the base class; withCollection picks the member class, so that one template body
 * serves the four collections. Attribute iterators carry a Cursor, which cursorOf checks before it
 * is used. Coming out, the adapter hands a callback to the interface, which notifies at once or
 * leaves a count and a last key in the adapter for replayCollection to send later.
 */
#include "model/registry/ConfigGenericIf.h"

#include <type_traits>

#include "model/registry/ConfigType.h"
#include "model/registry/MemberView.h"
#include "model/registry/ValueTypes.h"

namespace Ntp {

namespace {

using Kiv::AttributeId;
using Kiv::GenericIf;
using Kiv::Ptr;
using registry::readValue;
using U32 = std::uint32_t;

// The four collections, by member class: name, key name, and the Config's
// own mutators that the interface calls.
template <class Member>
struct Collection;

// The key of a new server comes out of the Server itself, so add takes no key and collectionOp
// refuses one.
template <>
struct Collection<Config::KivServer> {
  static constexpr char const* kName = "server";
  static constexpr char const* kKeyName = "vrfAndHost";
  static constexpr bool kKeyedAdd = false;
  static void add(Config& c, Server const& s) { c.serverIs(s); }
  static Server del(Config& c, VrfAndHost const& k) { return c.serverDel(k); }
};
template <>
struct Collection<Config::KivSymmetricKey> {
  static constexpr char const* kName = "symmetricKey";
  static constexpr char const* kKeyName = "keyId";
  static constexpr bool kKeyedAdd = false;
  static void add(Config& c, SymmetricKey const& k) { c.symmetricKeyIs(k); }
  static SymmetricKey del(Config& c, std::uint16_t k) { return c.symmetricKeyDel(k); }
};
// The stored value is a bare bool, which cannot say which interface it belongs to, so kKeyedAdd is
// true and add takes the key as well.
template <>
struct Collection<Config::KivServerModeDisabledIntf> {
  static constexpr char const* kName = "serverModeDisabledIntf";
  static constexpr char const* kKeyName = "kiv_index";
  static constexpr bool kKeyedAdd = true;
  static void add(Config& c, Kiv::String8 const& k, bool b) { c.serverModeDisabledIntfIs(k, b); }
  static bool del(Config& c, Kiv::String8 const& k) { return c.serverModeDisabledIntfDel(k); }
};
template <>
struct Collection<Config::KivServerModeEnabledIntf> {
  static constexpr char const* kName = "serverModeEnabledIntf";
  static constexpr char const* kKeyName = "kiv_index";
  static constexpr bool kKeyedAdd = true;
  static void add(Config& c, Kiv::String8 const& k, bool b) { c.serverModeEnabledIntfIs(k, b); }
  static bool del(Config& c, Kiv::String8 const& k) { return c.serverModeEnabledIntfDel(k); }
};

// Carries a member class as an empty value, so that a generic lambda can recover the type without
// constructing a Member.
template <class Member>
using Tag = std::type_identity<Member>;

// Calls fn(Tag<Member>{}) for the collection with the id; false for an id
// that is no collection.
template <class Fn>
bool withCollection(AttributeId id, Fn&& fn) {
  // Here a run-time id becomes a compile-time type. The body of fn is compiled for each of the
  // four classes, so it must be valid for all of them. A true result says only that fn ran; what
  // fn throws passes through.
  switch (id) {
    case Config::kServer: fn(Tag<Config::KivServer>{}); return true;
    case Config::kSymmetricKey: fn(Tag<Config::KivSymmetricKey>{}); return true;
    case Config::kServerModeDisabledIntf: fn(Tag<Config::KivServerModeDisabledIntf>{}); return true;
    case Config::kServerModeEnabledIntf: fn(Tag<Config::KivServerModeEnabledIntf>{}); return true;
    default: return false;
  }
}

template <class Member>
typename Member::Map& mapOf(Config const& c) noexcept {
  // kivMap wants a non-const Config. The map is only read through this reference: collectionOp
  // makes its changes with Collection's add and del, so that the Config's own mutators run.
  return Member::kivMap(const_cast<Config&>(c));
}

// The key of a collection operation, from arg.
template <class Member>
typename Member::KeyType keyFrom(Ptr<GenericIf const> const& arg) {
  if (!arg) GenericIf::throwTypeException(Collection<Member>::kKeyName);
  return arg->valueAs<typename Member::KeyType>();
}

}  // namespace

// The cursor of one collection: its read iterator, and the Config it walks,
// held so that the iterator outlives every other reference to it.
template <class Member>
class Config::GenericIf_::Cursor final : public AttributeIteratorConst::Cursor {
 public:
  using Iterator = Config::CollectionIteratorConst<Member>;
  // Only the address counts. Each instantiation of Cursor has its own kKind, so &kKind tells the
  // four cursor classes apart although the values are equal.
  static constexpr char kKind = 0;
  Cursor(Ptr<Config const> config, Iterator it)
      : AttributeIteratorConst::Cursor(&kKind), config_(std::move(config)), it_(std::move(it)) {}

  // Copies the iterator's position, so the clone and the original advance independently, and each
  // holds the Config.
  std::unique_ptr<AttributeIteratorConst::Cursor> clone() const override {
    return std::make_unique<Cursor>(config_, it_);
  }
  Config const* config() const noexcept { return config_.get(); }
  Iterator& iterator() noexcept { return it_; }

 private:
  // Declared before it_, hence destroyed after it: the iterator is gone before the hold on its
  // Config is released.
  Ptr<Config const> config_;
  Iterator it_;
};

// The adapter's deferred-notification members, by collection.
namespace registry {
// The four specializations stand ahead of onMemberChanged and replayCollection, because an
// explicit specialization must be declared before a use that would instantiate it. They return
// references, so writing to the result changes the adapter's own fields.
template <>
ConfigAdapter::Deferred<Config::KivServer> ConfigAdapter::deferred<Config::KivServer>() noexcept {
  return {kivLastServer_, kivServerChanges_};
}
template <>
ConfigAdapter::Deferred<Config::KivSymmetricKey> ConfigAdapter::deferred<Config::KivSymmetricKey>() noexcept {
  return {kivLastSymmetricKey_, kivSymmetricKeyChanges_};
}
template <>
ConfigAdapter::Deferred<Config::KivServerModeDisabledIntf>
ConfigAdapter::deferred<Config::KivServerModeDisabledIntf>() noexcept {
  return {kivLastServerModeDisabledIntf_, kivServerModeDisabledIntfChanges_};
}
template <>
ConfigAdapter::Deferred<Config::KivServerModeEnabledIntf>
ConfigAdapter::deferred<Config::KivServerModeEnabledIntf>() noexcept {
  return {kivLastServerModeEnabledIntf_, kivServerModeEnabledIntfChanges_};
}

}  // namespace registry

std::span<registry::EntityScalar<Config> const> Config::GenericIf_::scalars() noexcept {
  // Static storage keeps the returned span valid after the call. A row ties an id to its getter
  // and setter at compile time, so a new scalar needs a row here and a place in kReplayOrder.
  static constexpr registry::EntityScalar<Config> kScalars[] = {
      registry::scalar<Config, Kiv::String8, &Config::trustedKeys, &Config::trustedKeysIs>(kTrustedKeys,
                                                                                         "trustedKeys"),
      registry::scalar<Config, bool, &Config::doAuthentication, &Config::doAuthenticationIs>(kDoAuthentication,
                                                                                           "doAuthentication"),
      registry::scalar<Config, VrfAndIntf, &Config::defaultSourceIntf, &Config::defaultSourceIntfIs>(
          kDefaultSourceIntf, "defaultSourceIntf"),
      registry::scalar<Config, bool, &Config::serverModeEnabledDefault, &Config::serverModeEnabledDefaultIs>(
          kServerModeEnabledDefault, "serverModeEnabledDefault"),
  };
  return kScalars;
}

Config::GenericIf_::GenericIf_(Ptr<Config> const& config, bool readOnly, bool holds) : EntityGenericIf(readOnly) {
  attach(config, holds);
}

Config::GenericIf_::~GenericIf_() = default;

Ptr<GenericIf> Config::GenericIf_::attributeOp(AttributeOp op, Ptr<GenericIf const> const& arg,
                                               Ptr<GenericIf> const& value) {
  // Tested before the id is looked at, so a write to an unknown id on a read-only interface also
  // reports the const error.
  if (op.isModifying() && readOnly()) throwConstException(kConstText);
  if (registry::EntityScalar<Config> const* s = scalarOf(op.attrId)) return scalarOp(*s, op, arg, value);
  Ptr<GenericIf> result;
  // The bool decides whether to fall back to the base, not the result: a successful write leaves
  // result null.
  if (withCollection(op.attrId, [&](auto tag) { result = collectionOp<typename decltype(tag)::type>(op, arg, value); }))
    return result;
  return GenericIfEntity::attributeOp(op, arg, value);
}

template <class Member>
Ptr<GenericIf> Config::GenericIf_::collectionOp(AttributeOp op, Ptr<GenericIf const> const& arg,
                                                Ptr<GenericIf> const& value) {
  using C = Collection<Member>;
  using Key = typename Member::KeyType;
  using Value = typename Member::ValueType;
  // Fetched before the key or value is examined, so a Config that is gone is reported ahead of a
  // missing operand.
  Config& c = live();
  auto& map = mapOf<Member>(c);
  switch (op.opId) {
    case AttributeOp::kRead: {
      Key key = keyFrom<Member>(arg);
      Member const* m = map.member(key);
      // A read cannot tell an absent member from one holding the default: an interface stored with
      // false and one not stored both read false. kContains tells them apart.
      return readValue<Value>(m ? m->value() : Value(), readOnly());
    }
    case AttributeOp::kMembers:
      return readValue<U32>(static_cast<U32>(map.members()), readOnly());
    case AttributeOp::kChangeCounter:
      return readValue<U32>(map.changeCount(), readOnly());
    case AttributeOp::kContains: {
      Key key = keyFrom<Member>(arg);
      return readValue<bool>(map.member(key) != nullptr, readOnly());
    }
    case AttributeOp::kWrite:
      // Must be if constexpr: add takes three arguments in one kind of collection and two in the
      // other, so neither branch would compile for both.
      if constexpr (C::kKeyedAdd) {
        Key key = keyFrom<Member>(arg);
        if (!value) throwTypeException(C::kName);
        C::add(c, key, value->valueAs<Value>());
      } else {
        // A key is refused, not ignored, as it could disagree with the one inside the value.
        if (arg) throwBadIndexAttrException(C::kName);
        if (!value) throwTypeException(C::kName);
        C::add(c, value->valueAs<Value>());
      }
      return nullptr;
    case AttributeOp::kDelete: {
      Key key = keyFrom<Member>(arg);
      // del returns by value, so the result outlives the removed member. A read-only interface was
      // turned away in attributeOp, so the flag passed here is false.
      return readValue<Value>(C::del(c, key), readOnly());
    }
    default:
      throwOpNotSupportedException(C::kName, op.opId, false);
  }
}

// Iterators.

GenericIf::AttributeIteratorConst Config::GenericIf_::attributeIteratorConst(AttributeId id) const {
  AttributeIteratorConst result;
  if (!withCollection(id, [&](auto tag) {
        using Member = typename decltype(tag)::type;
        // The one counted pointer serves both the iterator and the cursor. A scalar id does not
        // get here; it goes to the base class like an unknown one.
        Ptr<Config const> c(&live());
        typename Cursor<Member>::Iterator it(c);
        result = AttributeIteratorConst(Ptr<GenericIf const>(this), id, std::make_unique<Cursor<Member>>(c, it));
      }))
    return GenericIf::attributeIteratorConst(id);
  return result;
}

GenericIf::AttributeIteratorConst Config::GenericIf_::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const& key) const {
  AttributeIteratorConst result;
  if (!withCollection(id, [&](auto tag) {
        using Member = typename decltype(tag)::type;
        using Iterator = typename Cursor<Member>::Iterator;
        Ptr<Config const> c(&live());
        typename Member::KeyType k = keyFrom<Member>(key);
        // This constructor may stand on some other member when k is absent, hence the comparison
        // below. With symmetric keys 1 and 5, asking for 3 gives an exhausted cursor.
        Iterator it(c, k);
        // Only the member with exactly that key; otherwise exhausted.
        if (!it.done() && !(it.key() == k)) it = Iterator();
        result = AttributeIteratorConst(Ptr<GenericIf const>(this), id, std::make_unique<Cursor<Member>>(c, it));
      }))
    return GenericIf::attributeIteratorKeyConst(id, key);
  return result;
}

// The gate before a cursor is used. The order matters: a null cursor has no kind to ask for, and
// the static_cast is valid only once the kind matches.
template <class Member>
Config::GenericIf_::Cursor<Member>& Config::GenericIf_::cursorOf(AttributeIteratorConst const& it) const {
  char const* name = Collection<Member>::kName;
  if (!it.cursor()) throwBadIteratorException(Kiv::String8("attribute iterator used after iterDel: ") + name);
  if (it.cursor()->kind() != &Cursor<Member>::kKind)
    throwBadIteratorException(Kiv::String8("attribute iterator does not walk ") + name);
  auto* cursor = static_cast<Cursor<Member>*>(it.cursor());
  // Compares the Configs, not the interfaces, so an iterator made by one interface also works with
  // another over the same Config.
  if (cursor->config() != entityOf())
    throwBadIteratorException(Kiv::String8("attribute iterator of ") + name + " used with another object");
  return *cursor;
}

Ptr<GenericIf> Config::GenericIf_::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  Ptr<GenericIf> result;
  if (!withCollection(it.attrId(), [&](auto tag) {
        using Member = typename decltype(tag)::type;
        // Past the end ptr() is null and the result stays empty, which is not an error.
        Member const* m = cursorOf<Member>(it).iterator().ptr();
        if (m) result = readValue<typename Member::ValueType>(m->value(), readOnly());
      }))
    return GenericIf::attributeIterator_iterObj(it);
  return result;
}

Ptr<GenericIf> Config::GenericIf_::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  Ptr<GenericIf> result;
  if (!withCollection(it.attrId(), [&](auto tag) {
        using Member = typename decltype(tag)::type;
        Member const* m = cursorOf<Member>(it).iterator().ptr();
        if (m) result = readValue<typename Member::KeyType>(m->fwkKey(), true);
      }))
    return GenericIf::attributeIterator_iterKey(it);
  return result;
}

Ptr<GenericIf> Config::GenericIf_::attributeIterator_iterInc(AttributeIteratorConst& it) const {
  if (!withCollection(it.attrId(), [&](auto tag) {
        auto& iterator = cursorOf<typename decltype(tag)::type>(it).iterator();
        ++iterator;
        // A walk through the generic interface does enough work per member
        // to hide the fetch of the next member's chain successor, which is
        // usually the member that follows.
        if (auto const* m = iterator.ptr())
          if (auto const* next = m->fwkHmNext()) {
            // Prefetches are hints: they change no result and do not fault on a bad address. The
            // cast to char makes the 64 below count bytes, not members.
            __builtin_prefetch(next);
            __builtin_prefetch(reinterpret_cast<char const*>(next) + 64);
          }
      }))
    return GenericIf::attributeIterator_iterInc(it);
  return nullptr;
}

bool Config::GenericIf_::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  bool result = false;
  if (!withCollection(it.attrId(),
                      [&](auto tag) { result = !cursorOf<typename decltype(tag)::type>(it).iterator().done(); }))
    return GenericIf::attributeIterator_nonNull(it);
  return result;
}

GenericIf::AttributeIteratorConst Config::GenericIf_::attributeIterator_iterClone(
    AttributeIteratorConst const& it) const {
  AttributeIteratorConst result;
  if (!withCollection(it.attrId(), [&](auto tag) {
        // Going through cursorOf means that an iterator already ended by iterDel cannot be cloned.
        auto& cursor = cursorOf<typename decltype(tag)::type>(it);
        result = AttributeIteratorConst(it.genericIf(), it.attrId(), cursor.clone());
      }))
    return GenericIf::attributeIterator_iterClone(it);
  return result;
}

Ptr<GenericIf> Config::GenericIf_::attributeIterator_iterDel(AttributeIteratorConst& it) const {
  // Called for its checks alone, so a second iterDel on the same iterator throws instead of
  // passing silently.
  if (!withCollection(it.attrId(), [&](auto tag) { cursorOf<typename decltype(tag)::type>(it); }))
    return GenericIf::attributeIterator_iterDel(it);
  it.cursorDel();
  return nullptr;
}

std::size_t Config::GenericIf_::attributeMembersVisit(AttributeId id, MemberVisitor visit) const {
  std::size_t visited = 0;
  if (!withCollection(id, [&](auto tag) {
        using Member = typename decltype(tag)::type;
        // The iterator holds the Config and the member it stands on, so the
        // views stay over live values whatever visit changes.
        typename Cursor<Member>::Iterator it{Ptr<Config const>(&live())};
        // The two views are aimed at one member after another, so visit must not keep what it is
        // shown beyond its call.
        registry::MemberView<typename Member::KeyType> key;
        registry::MemberView<typename Member::ValueType> value;
        for (; !it.done(); ++it) {
          Member const* m = it.ptr();
          // Counted before the call, so the member at which visit stops is included: a false on
          // the third of five members returns 3.
          ++visited;
          if (!visit(key.at(m->fwkKey()), value.at(m->value()))) break;
        }
      }))
    return GenericIf::attributeMembersVisit(id, visit);
  return visited;
}

// Notifications.

template <class Member>
void Config::GenericIf_::onMemberChanged(typename Member::KeyType const& key) {
  auto deferred = adapter()->deferred<Member>();
  // Offered before the key is stored: the offer may first replay an older
  // change of this collection, with the key remembered for it.
  bool const taken = kivOnAttribute(Member::kId, &deferred.changes);
  // Stored whether or not the change was taken. If changes to "a" and then "b" are deferred, the
  // count is 2 and the key is "b".
  deferred.lastKey = key;
  if (taken) return;
  // Stands before the test for observers, so it runs even when nobody is listening.
  actsm();
  // The interface is final and onAttribute(id, key) only tells the generic
  // observers, so without any the key's interface is not made.
  if (kivGenericNotifieeList().empty() || !hasNotificationActive()) return;
  onAttribute(Member::kId, readValue<typename Member::KeyType>(key, true));
}

// Has no key to remember, so it leaves the collection's lastKey and count alone.
void Config::GenericIf_::onCollectionChanged(AttributeId id) { onAttribute(id); }

bool Config::GenericIf_::replayCollection(AttributeId id, bool collectionWide) {
  return withCollection(id, [&](auto tag) {
    using Member = typename decltype(tag)::type;
    auto deferred = adapter()->deferred<Member>();
    std::uint8_t changes = deferred.changes;
    // Cleared before anyone is notified, so that changes made by an observer during the replay are
    // counted afresh and not wiped afterwards.
    deferred.changes = 0;
    // Only the last key is known, so a count of 3 must be told as a change of the whole
    // collection. A count of 0 sends nothing unless collectionWide is set, yet the function still
    // returns true.
    if (changes > 1 || collectionWide) {
      onAttribute(id);
    } else if (changes == 1) {
      // Copied because onMemberChanged takes its key by reference and itself assigns lastKey.
      typename Member::KeyType key = deferred.lastKey;
      onMemberChanged<Member>(key);
    }
  });
}

void Config::GenericIf_::deferredChangesDelAll() noexcept {
  if (!adapter()) return;
  // kReplayOrder also lists ids that are no collection; withCollection skips them and its result
  // is ignored. The last keys may stay, since replayCollection reads one only when the count is 1.
  for (AttributeId id : kReplayOrder)
    withCollection(id, [this](auto tag) { adapter()->deferred<typename decltype(tag)::type>().changes = 0; });
}

// The adapter.

namespace registry {

ConfigAdapter::~ConfigAdapter() = default;

// The callbacks below share one pattern: genericIf() is used only after forwards() has agreed. A
// callback with a key goes to onMemberChanged, which can count it for a replay.
void ConfigAdapter::onServer(VrfAndHost const& key) {
  if (forwards()) genericIf()->onMemberChanged<Config::KivServer>(key);
}
void ConfigAdapter::onServer() {
  if (forwards()) genericIf()->onCollectionChanged(Config::kServer);
}
void ConfigAdapter::onSymmetricKey(unsigned short keyId) {
  if (forwards()) genericIf()->onMemberChanged<Config::KivSymmetricKey>(keyId);
}
void ConfigAdapter::onSymmetricKey() {
  if (forwards()) genericIf()->onCollectionChanged(Config::kSymmetricKey);
}
// Scalar callbacks pass on the id alone, so an observer has to read the new value itself.
void ConfigAdapter::onTrustedKeys() {
  if (forwards()) genericIf()->onScalarChanged(Config::kTrustedKeys);
}
void ConfigAdapter::onDoAuthentication() {
  if (forwards()) genericIf()->onScalarChanged(Config::kDoAuthentication);
}
void ConfigAdapter::onDefaultSourceIntf() {
  if (forwards()) genericIf()->onScalarChanged(Config::kDefaultSourceIntf);
}
void ConfigAdapter::onServerModeEnabledDefault() {
  if (forwards()) genericIf()->onScalarChanged(Config::kServerModeEnabledDefault);
}
// The by-value name lives until this call returns, long enough for onMemberChanged, which copies
// it into lastKey.
void ConfigAdapter::onServerModeDisabledIntf(Kiv::String8 name) {
  if (forwards()) genericIf()->onMemberChanged<Config::KivServerModeDisabledIntf>(name);
}
void ConfigAdapter::onServerModeDisabledIntf() {
  if (forwards()) genericIf()->onCollectionChanged(Config::kServerModeDisabledIntf);
}
void ConfigAdapter::onServerModeEnabledIntf(Kiv::String8 name) {
  if (forwards()) genericIf()->onMemberChanged<Config::KivServerModeEnabledIntf>(name);
}
void ConfigAdapter::onServerModeEnabledIntf() {
  if (forwards()) genericIf()->onCollectionChanged(Config::kServerModeEnabledIntf);
}

}  // namespace registry

}  // namespace Ntp
