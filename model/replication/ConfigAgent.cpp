#include "model/replication/ConfigAgent.h"

#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogFlow.h"
#include "model/replication/AgentAttach.h"
#include "model/replication/ValueWire.h"

namespace Ntp {

using Kiv::AttributeId;
using Agent = Config::KivNboAttrLogSa;
using Adapter = Config::KivNboAttrLogSa::KivNboAttrLogSaAdapter_;
using InPtr = Kiv::Ptr<Kiv::NboAttrLog::In>;

namespace {

constexpr Kiv::StreamBogon kTag{};

// The replicated attributes in pass order, with their dirty bits.
struct AttrRow {
  AttributeId id;
  enum Kind : std::uint8_t { scalar, collection, pieces } kind;
};
constexpr AttrRow kAttrs[] = {
    {Kiv::Entity::kIsNondestructingId, AttrRow::scalar}, {Config::kServer, AttrRow::collection},
    {Config::kSymmetricKey, AttrRow::collection},        {Config::kTrustedKeys, AttrRow::pieces},
    {Config::kDoAuthentication, AttrRow::scalar},        {Config::kDefaultSourceIntf, AttrRow::scalar},
    {Config::kServerModeEnabledDefault, AttrRow::scalar}, {Config::kServerModeDisabledIntf, AttrRow::collection},
    {Config::kServerModeEnabledIntf, AttrRow::collection},
};
constexpr int kAttrCount = sizeof kAttrs / sizeof kAttrs[0];

int rowOf(AttributeId aid) noexcept {
  for (int i = 0; i < kAttrCount; ++i)
    if (kAttrs[i].id == aid) return i;
  return -1;
}

// Sets bit 4 (is-active) and the attribute being applied for the lifetime of
// one applied change; clears both however it ends.
class Applying {
 public:
  Applying(Kiv::StreamAdapter* sa, AttributeId aid) : sa_(sa) { sa->handlingFlowInForIs(aid); }
  Applying(Applying const&) = delete;
  Applying& operator=(Applying const&) = delete;
  ~Applying() { sa_->handlingFlowInForIs(0); }

 private:
  Kiv::StreamAdapter* sa_;
};

}  // namespace

// What differs between the four collections, and everything written once
// over them: the single-member writer, the walk, the member handler and the
// inbound add and delete.
template <class Member>
struct AgentCollection;

template <>
struct AgentCollection<Config::KivServer> {
  static Kiv::Ptr<Kiv::KivAttr const> const& handle() { return Config::serverAttr_; }
  static void add(WireOut const& out, VrfAndHost const&, Server const& v) { out << v; }
  static void del(WireOut const& out, VrfAndHost const& k) { out << k; }
  static VrfAndHost readAdd(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    Server s(in, kTag);
    Agent::kivBodyEndIf(in, apply);
    VrfAndHost key = s.vrfAndHost();
    // The decoded strings go into the member as they are.
    if (apply) c.serverIs(std::move(s));
    return key;
  }
  static VrfAndHost readDel(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    VrfAndHost k(in, kTag);
    Agent::kivBodyEndIf(in, apply);
    if (apply) c.serverDel(k);
    return k;
  }
  static void changed(Agent& a, VrfAndHost const& k) { a.onServer(k); }
  static void prefetch(Config::KivServer const& m) noexcept {
    __builtin_prefetch(m.value().vrfAndHost().vrf().string().charPtr());
    __builtin_prefetch(m.value().vrfAndHost().ipOrHost().charPtr());
    __builtin_prefetch(m.value().sourceIntf().charPtr());
  }
};

template <>
struct AgentCollection<Config::KivSymmetricKey> {
  static Kiv::Ptr<Kiv::KivAttr const> const& handle() { return Config::symmetricKeyAttr_; }
  static void add(WireOut const& out, std::uint16_t, SymmetricKey const& v) { out << v; }
  static void del(WireOut const& out, std::uint16_t k) { out << static_cast<unsigned short>(k); }
  static std::uint16_t readAdd(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    SymmetricKey k(in, kTag);
    Agent::kivBodyEndIf(in, apply);
    if (apply) c.symmetricKeyIs(k);
    return k.keyId();
  }
  static std::uint16_t readDel(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    std::uint16_t k = in->nextU16();
    Agent::kivBodyEndIf(in, apply);
    if (apply) c.symmetricKeyDel(k);
    return k;
  }
  static void changed(Agent& a, std::uint16_t k) { a.onSymmetricKey(k); }
  static void prefetch(Config::KivSymmetricKey const& m) noexcept { __builtin_prefetch(m.value().secret().charPtr()); }
};

// The two interface sets: a name and a flag.
template <class Member, void (Config::*set)(Kiv::String8 const&, bool), bool (Config::*erase)(Kiv::String8 const&),
          void (Agent::*handler)(Kiv::String8), Kiv::Ptr<Kiv::KivAttr const> const* attr>
struct IntfCollection {
  static Kiv::Ptr<Kiv::KivAttr const> const& handle() { return *attr; }
  static void add(WireOut const& out, Kiv::String8 const& k, bool v) { out << k << v; }
  static void del(WireOut const& out, Kiv::String8 const& k) { out << k; }
  static Kiv::String8 readAdd(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    Kiv::String8 k = in->nextString();
    bool v = in->nextbool();
    Agent::kivBodyEndIf(in, apply);
    if (apply) (c.*set)(k, v);
    return k;
  }
  static Kiv::String8 readDel(Config& c, Kiv::NboAttrLog::In* in, bool apply) {
    Kiv::String8 k = in->nextString();
    Agent::kivBodyEndIf(in, apply);
    if (apply) (c.*erase)(k);
    return k;
  }
  static void changed(Agent& a, Kiv::String8 const& k) { (a.*handler)(k); }
  static void prefetch(Member const& m) noexcept { __builtin_prefetch(m.fwkKey().charPtr()); }
};

template <>
struct AgentCollection<Config::KivServerModeDisabledIntf>
    : IntfCollection<Config::KivServerModeDisabledIntf, &Config::serverModeDisabledIntfIs,
                     &Config::serverModeDisabledIntfDel, &Agent::onServerModeDisabledIntf,
                     &Config::serverModeDisabledIntfAttr_> {};
template <>
struct AgentCollection<Config::KivServerModeEnabledIntf>
    : IntfCollection<Config::KivServerModeEnabledIntf, &Config::serverModeEnabledIntfIs,
                     &Config::serverModeEnabledIntfDel, &Agent::onServerModeEnabledIntf,
                     &Config::serverModeEnabledIntfAttr_> {};

namespace {

template <class Member>
using Ops = AgentCollection<Member>;
template <class Member>
using KeyOf = typename Member::KeyType;
template <class Member>
using ValueOf = typename Member::ValueType;

// One member's message: its value under the collection's id, or its key
// alone under the negated id.
//
// A member whose add message the format cannot carry (over the message or
// string limit) is reported and sent as deleted instead, so that the peer
// holds no stale value of it: the peer then holds what a full transfer
// would leave it, the collection without that member. Its deletion raises
// only when its key alone is too long, and then the peer never received the
// member: nothing more is reported.
template <class Member>
void serializeSing(Agent& a, KeyOf<Member> const& key, ValueOf<Member> const& value, bool deleted) {
  constexpr AttributeId A = Member::kId;
  auto message = [&](bool del) {
    WireOut const& out = a.nboAttrLogOut();
    a.nextHeaderIs(del ? -A : A);
    out << Kiv::Connection::Out::kivTransactBegin;
    if (del)
      Ops<Member>::del(out, key);
    else
      Ops<Member>::add(out, key, value);
    out << Kiv::Connection::Out::kivTransactEnd;
  };
  a.kivSingleChange(A, Ops<Member>::handle(), false, [&] {
    if (deleted) return message(true);
    try {
      return message(false);
    } catch (Kiv::StreamException const& e) {
      a.kivValueUnsent(A, e.text());
    }
    try {
      message(true);
    } catch (Kiv::StreamException const&) {
    }
  });
}

// The change handler of a collection: the member's current value, or its
// deletion when the Config no longer holds it.
template <class Member>
void memberChanged(Agent& a, KeyOf<Member> const& key) {
  // With handlers off, and for the peer's own change (is-active, which it
  // clears), the single-change procedure writes nothing whatever the member
  // holds; it is told so here, before the look-up, which the echo of every
  // applied member then does not pay for.
  if (a.flag(Agent::kHandlersOffBit)) return;
  if (a.flag(Agent::kIsActiveBit)) return a.flagIs(Agent::kIsActiveBit, false);
  Config* c = a.kivNotifierEntity();
  if (!c) return;
  Member const* m = Member::kivMap(*c).member(key);
  if (m)
    serializeSing<Member>(a, key, m->value(), false);
  else
    serializeSing<Member>(a, key, ValueOf<Member>(), true);
}

// The whole collection between markers 0 and 2, resuming from the record's
// bookmark; see the header.
template <class Member>
bool serializeColl(Agent& a) {
  constexpr AttributeId A = Member::kId;
  int gate = a.kivWalkGate(A, Ops<Member>::handle());
  if (gate < 0) return false;
  if (gate > 0) return true;
  Config* c = a.kivNotifierEntity();
  if (!c) return true;
  Agent::FlowOut* fo = a.flowOut();
  if (fo && fo->endPending(A)) {
    // The walk has sent every member; its end marker did not fit.
    if (!a.sendTransactionMarker(A, Kiv::StreamAdapter::kivTransactionEnd, 0)) return false;
    fo->endPendingIs(A, false);
    return true;
  }
  Kiv::Ptr<Config> hold(c);
  // Writing a member's message changes no collection, so the walk visits
  // the members without counting them.
  auto const& map = Member::kivMap(*c);
  KeyOf<Member> key;
  bool resume = false;
  if (fo && Kiv::kivFlowOutHasBookmark(fo, A)) {
    key = Kiv::kivFlowOutBookmarkDeq<KeyOf<Member>>(fo, A);
    resume = true;
  } else if (fo && !a.sendTransactionMarker(A, Kiv::StreamAdapter::kivTransactionStart, 0)) {
    return false;
  }
  bool stopNext = false;
  Member* stopped = map.visitFrom(resume ? &key : nullptr, [&](Member* m) {
    if (stopNext) return false;
    serializeSing<Member>(a, m->fwkKey(), m->value(), false);
    fo = a.flowOut();
    if (!fo) return true;
    if (fo->stopped()) return false;  // this member again next time
    stopNext = !a.continueFlowOut();  // the next member next time
    return true;
  }, [](Member const& m) { Ops<Member>::prefetch(m); });
  if (stopped) {
    Kiv::kivFlowOutBookmarkEnq(fo, A, stopped->fwkKey());
    return false;
  }
  if (fo && fo->attrId() == A && !a.sendTransactionMarker(A, Kiv::StreamAdapter::kivTransactionEnd, 0)) {
    fo->endPendingIs(A, true);
    return false;
  }
  return true;
}

// An add (aid > 0) or deletion message of one member, applied or answered.
template <class Member>
void deserializeMember(Agent& a, Config& c, bool add, Kiv::NboAttrLog::In* in, bool apply) {
  constexpr AttributeId A = Member::kId;
  std::optional<Applying> applying;
  if (apply) applying.emplace(&a, A);
  if (!add) {
    KeyOf<Member> key = Ops<Member>::readDel(c, in, apply);
    if (!apply) Ops<Member>::changed(a, key);
    return;
  }
  KeyOf<Member> key = Ops<Member>::readAdd(c, in, apply);
  if (!apply) {
    Ops<Member>::changed(a, key);
    return;
  }
  // The member that arrived survives the transfer it belongs to. Looked up
  // by its exact key: an observer may have removed it meanwhile.
  if (Member const* m = Member::kivMap(c).member(key)) a.kivUnmark(m);
}

}  // namespace

// The marks of one collection: each member present at the transfer's start,
// held counted so that its address names no other member while it is here.
struct Agent::Marks {
  template <class Member>
  using Set = std::unordered_map<Member const*, Kiv::Ptr<Member const>>;
  std::tuple<Set<KivServer>, Set<KivSymmetricKey>, Set<KivServerModeDisabledIntf>, Set<KivServerModeEnabledIntf>> sets;

  template <class Member>
  Set<Member>& of() noexcept {
    return std::get<Set<Member>>(sets);
  }
  std::size_t size() const noexcept {
    return std::apply([](auto const&... s) { return (s.size() + ...); }, sets);
  }
  void clear() noexcept {
    std::apply([](auto&... s) { (s.clear(), ...); }, sets);
  }
};

// Agent

Agent::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Config> const& config, unsigned arg,
                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* owner)
    : AgentBase(bits, arg, out, owner), marks_(std::make_unique<Marks>()) {
  Kiv::validPtr(config);
  adapter_ = Adapter::KivNboAttrLogSaAdapter_Is(config, this);
  if (flag(kWeakBit)) isWeakReferenceIs(true);
  kivSavedRegistrationIs(0);
  notifierIs(config);
  collectionReset();
}

// The marks of a transfer from the peer that this agent will never finish
// are cleared on the way.
Agent::~KivNboAttrLogSa() { replication::agentUnhook(*this, adapter_); }

Config* Agent::kivConfig() const noexcept { return kivEntity(); }

Agent::FlowOut* Agent::flowOut() const noexcept {
  return static_cast<FlowOut*>(Kiv::StreamAdapter::flowOut().get());
}

void Agent::kivClearTransferMarks() {
  if (marks_) marks_->clear();
}

std::size_t Agent::kivMarkedMembers() const noexcept { return marks_ ? marks_->size() : 0; }

template <class Member>
void Agent::kivUnmark(Member const* m) {
  marks_->of<Member>().erase(m);
}

void Agent::syncModeIs(SyncMode m) {
  Kiv::Entity::KivNboAttrLogSa::syncModeIs(m);
  collectionReset();
}

void Agent::collectionReset() {
  Kiv::NboAttrLog::Demuxer* d = streamDemuxer();
  if (!d || d->state() >= 2 || !flag(kIsActiveBit)) return;
  AttrTransactionType type = syncMode() == kivSyncModeResync ? kivTransactionStart : kivTransactionEnd;
  for (AttributeId a : {kServer, kSymmetricKey, kServerModeDisabledIntf, kServerModeEnabledIntf})
    handleAttrTransaction(a, type, 0);
}

// Outbound

void Agent::scalarChanged(AttributeId a) {
  Kiv::Ptr<Kiv::KivAttr const> const* handle = &Config::isNondestructingAttr_;
  switch (a) {
    case kDoAuthentication: handle = &Config::doAuthenticationAttr_; break;
    case kDefaultSourceIntf: handle = &Config::defaultSourceIntfAttr_; break;
    case kServerModeEnabledDefault: handle = &Config::serverModeEnabledDefaultAttr_; break;
    default: break;
  }
  kivSingleChange(a, *handle, true, [&] {
    Config const* c = kivConfig();
    WireOut const& out = nboAttrLogOut();
    nextHeaderIs(a);
    out << Kiv::Connection::Out::kivTransactBegin;
    switch (a) {
      case kDoAuthentication: out << c->doAuthentication(); break;
      case kDefaultSourceIntf: out << c->defaultSourceIntf(); break;
      case kServerModeEnabledDefault: out << c->serverModeEnabledDefault(); break;
      default: out << c->isNondestructing(); break;
    }
    out << Kiv::Connection::Out::kivTransactEnd;
  });
}

void Agent::onIsNondestructing() { scalarChanged(Kiv::Entity::kIsNondestructingId); }
void Agent::onServer(VrfAndHost const& key) { memberChanged<KivServer>(*this, key); }
void Agent::onSymmetricKey(unsigned short keyId) { memberChanged<KivSymmetricKey>(*this, keyId); }
void Agent::onTrustedKeys() { kivHandleTrustedKeysSerialize(); }
void Agent::onDoAuthentication() { scalarChanged(kDoAuthentication); }
void Agent::onDefaultSourceIntf() { scalarChanged(kDefaultSourceIntf); }
void Agent::onServerModeEnabledDefault() { scalarChanged(kServerModeEnabledDefault); }
void Agent::onServerModeDisabledIntf(Kiv::String8 name) { memberChanged<KivServerModeDisabledIntf>(*this, name); }
void Agent::onServerModeEnabledIntf(Kiv::String8 name) { memberChanged<KivServerModeEnabledIntf>(*this, name); }

void Agent::kivHandleServerSerializeSing(VrfAndHost const& key, Server const& value, bool deleted) {
  serializeSing<KivServer>(*this, key, value, deleted);
}
void Agent::kivHandleSymmetricKeySerializeSing(unsigned short keyId, SymmetricKey const& value, bool deleted) {
  serializeSing<KivSymmetricKey>(*this, keyId, value, deleted);
}
void Agent::kivHandleServerModeDisabledIntfSerializeSing(Kiv::String8 key, bool value, bool deleted) {
  serializeSing<KivServerModeDisabledIntf>(*this, key, value, deleted);
}
void Agent::kivHandleServerModeEnabledIntfSerializeSing(Kiv::String8 key, bool value, bool deleted) {
  serializeSing<KivServerModeEnabledIntf>(*this, key, value, deleted);
}
bool Agent::kivHandleServerSerializeColl() { return serializeColl<KivServer>(*this); }
bool Agent::kivHandleSymmetricKeySerializeColl() { return serializeColl<KivSymmetricKey>(*this); }
bool Agent::kivHandleServerModeDisabledIntfSerializeColl() { return serializeColl<KivServerModeDisabledIntf>(*this); }
bool Agent::kivHandleServerModeEnabledIntfSerializeColl() { return serializeColl<KivServerModeEnabledIntf>(*this); }

bool Agent::kivHandleTrustedKeysSerialize() {
  constexpr AttributeId A = kTrustedKeys;
  if (flag(kHandlersOffBit) || (!flag(kIsActiveBit) && handlingFlowInFor(A))) return false;
  Kiv::ClearIsActiveAnchor clear(this);
  int gate = kivWalkGate(A, Config::trustedKeysAttr_);
  if (gate != 0) return gate > 0;
  Config const* c = kivConfig();
  if (!c) return true;
  WireOut const& out = nboAttrLogOut();
  FlowOut* fo = flowOut();
  // Outside a pass, with a record and without bit 20 (or before the orphan
  // announcement), the text waits for the next pass.
  if (fo && !flag(kScheduledPassBit) && (!flag(kWriteNowBit) || !announced())) {
    prepareImmediateTransmission(A, true);
    kivDeferred(A);
    return false;
  }
  // A parked position resumes the text it belongs to; when the text has
  // changed since, the new one starts over (a piece at position 0 makes the
  // peer drop what it received of the old one).
  Kiv::String8::IteratorConst position = c->trustedKeys().begin();
  if (fo && fo->valueIter()) {
    Kiv::String8::IteratorConst parked = Kiv::kivFlowOutValueDeq(fo);
    if (parked.string() == c->trustedKeys()) position = parked;
  }
  bool started = position.position() != 0;
  bool wrote = false;
  auto park = [&] {
    fo = flowOut();
    Kiv::kivFlowOutValueEnq(fo, position);
    return false;
  };
  for (;;) {
    if (position.atEnd() && started) return true;
    if (fo) {
      if (flag(kScheduledPassBit) && !continueFlowOut()) return park();
      if (out->size() > out->limit()) return park();
    } else if (wrote || out->limit() <= 0xBFFF || !announced()) {
      fo = static_cast<FlowOut*>(flowOutFor(A));
      kivDirtyIs(*fo, A, true);
      fo->outstandingKeysIs(1);
      return park();
    }
    try {
      nextHeaderIs(A);
      out << Kiv::Connection::Out::kivTransactBegin;
      Kiv::Ptr<Kiv::Connection::Out> raw(out);
      raw << position;
      out << Kiv::Connection::Out::kivTransactEnd;
    } catch (Kiv::StreamException const& e) {
      // A text over the piecewise limit: it cannot travel at all, and the
      // peer keeps its last one (a started text is dropped there by the
      // next piece at offset 0).
      kivValueUnsent(A, e.text());
      return true;
    }
    // A dropped piece (not one byte fitted) leaves the position where it
    // was and sets the stop bit: the next pass retries it.
    if (!writeCompleted(A)) return park();
    started = wrote = true;
  }
}

void Agent::doSerializeOrphan() { kivSerializeOrphanAs("Ntp::Config"); }

void Agent::doNotification(AttributeId aid, void* data) {
  switch (aid) {
    case Kiv::Entity::kIsNondestructingId: onIsNondestructing(); break;
    case kServer: case -kServer: onServer(*static_cast<VrfAndHost const*>(data)); break;
    case kSymmetricKey: case -kSymmetricKey: onSymmetricKey(*static_cast<unsigned short const*>(data)); break;
    case kTrustedKeys: onTrustedKeys(); break;
    case kDoAuthentication: onDoAuthentication(); break;
    case kDefaultSourceIntf: onDefaultSourceIntf(); break;
    case kServerModeEnabledDefault: onServerModeEnabledDefault(); break;
    case kServerModeDisabledIntf: case -kServerModeDisabledIntf:
      onServerModeDisabledIntf(*static_cast<Kiv::String8 const*>(data));
      break;
    case kServerModeEnabledIntf: case -kServerModeEnabledIntf:
      onServerModeEnabledIntf(*static_cast<Kiv::String8 const*>(data));
      break;
    default: break;
  }
}

void Agent::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
  if (!fo) return;
  switch (fo->attrId()) {
    case kServer:
    case kSymmetricKey:
    case kServerModeDisabledIntf:
    case kServerModeEnabledIntf:
      fo->bookmarkDel();
      break;
    case kTrustedKeys:
      delete fo->valueIter();
      fo->valueIterIs(nullptr);
      break;
    default:
      break;
  }
}

AttributeId Agent::kivAttributesFlowOut(Kiv::Ptr<FlowOut> const& fo, AttributeId aid) {
  int from = rowOf(aid);
  if (from < 0) return 0;
  bool done = true;
  for (int i = from; i < kAttrCount; ++i) {
    AttrRow const& row = kAttrs[i];
    AttributeId x = row.id;
    AttributeId next = i + 1 < kAttrCount ? kAttrs[i + 1].id : 0;
    fo->attrIdIs(x);
    bool dirty = fo->dirty(x);
    done = true;
    // A step that fails leaves its attribute (reported) and the pass goes
    // on with the next one.
    kivPassStep(*fo, x, [&] {
      switch (row.kind) {
        case AttrRow::scalar:
          if (dirty) {
            switch (x) {
              case kDoAuthentication: onDoAuthentication(); break;
              case kDefaultSourceIntf: onDefaultSourceIntf(); break;
              case kServerModeEnabledDefault: onServerModeEnabledDefault(); break;
              default: onIsNondestructing(); break;
            }
          }
          break;
        case AttrRow::collection:
        case AttrRow::pieces:
          if (row.kind == AttrRow::pieces ? (dirty || fo->valueIter()) : dirty) {
            switch (x) {
              case kServer: done = kivHandleServerSerializeColl(); break;
              case kSymmetricKey: done = kivHandleSymmetricKeySerializeColl(); break;
              case kTrustedKeys: done = kivHandleTrustedKeysSerialize(); break;
              case kServerModeDisabledIntf: done = kivHandleServerModeDisabledIntfSerializeColl(); break;
              default: done = kivHandleServerModeEnabledIntfSerializeColl(); break;
            }
            // A change that reached the part of the transfer already sent
            // makes it run again.
            bool again = done && fo->changedDuringTransfer(x);
            if (done) fo->changedDuringTransferIs(x, false);
            fo->dirtyIs(x, !done || again);
          }
          break;
      }
    });
    if (fo->stopped()) return x;
    if (!continueFlowOut()) {
      if (row.kind == AttrRow::scalar) return next;
      if (!done) return x;
      return fo->hasDirtyAttributes() ? next : 0;
    }
  }
  return (fo->stopped() || !done) ? kServerModeEnabledIntf : 0;
}

// Inbound

void Agent::kivBodyEndIf(Kiv::NboAttrLog::In* in, bool check) {
  if (check) kivBodyEnd(*in);
}

void Agent::handleAttrDeserialization(AttributeId aid, DeserializationOptions options, unsigned length,
                                      InPtr const& given) {
  std::optional<Inbound> inbound = kivInboundFor(aid, given);
  if (!inbound) return;
  bool const apply = inbound->apply;
  InPtr const& in = inbound->in;
  Config* c = inbound->entity.get();
  Kiv::NboAttrLog::Demuxer* d = streamDemuxer();
  Kiv::NboAttrLog::In* i = in.get();
  switch (aid) {
    case Kiv::Entity::kIsNondestructingId: {
      bool v = i->nextbool();
      kivBodyEndIf(i, apply);
      if (!apply) return onIsNondestructing();
      Applying applying(this, aid);
      c->isNondestructingIs(v);
      return;
    }
    case kServer: case -kServer:
      return deserializeMember<KivServer>(*this, *c, aid > 0, i, apply);
    case kSymmetricKey: case -kSymmetricKey:
      return deserializeMember<KivSymmetricKey>(*this, *c, aid > 0, i, apply);
    case kServerModeDisabledIntf: case -kServerModeDisabledIntf:
      return deserializeMember<KivServerModeDisabledIntf>(*this, *c, aid > 0, i, apply);
    case kServerModeEnabledIntf: case -kServerModeEnabledIntf:
      return deserializeMember<KivServerModeEnabledIntf>(*this, *c, aid > 0, i, apply);
    case kTrustedKeys: {
      if (Kiv::MsgChannel* ch = msgChannel()) ch->modeIs(1);
      if (!apply) return adapter_ ? adapter_->onTrustedKeys() : void();
      // The piece is added to what was received so far only once the whole
      // message has proved sound: a faulty message (a piece that does not
      // continue the text, a total over the limit, bytes after the body)
      // leaves no trace, and the right piece can still continue the text.
      Kiv::NboAttrLog::FlowIn* fi = d ? d->flowIn(entityId()) : nullptr;
      Kiv::StringPieces* held = fi ? Kiv::kivFlowInIterator(fi, kTrustedKeys, true) : nullptr;
      Kiv::StringPieces scratch;
      Kiv::StringPieces& pieces = held ? *held : scratch;
      if (length != 0) {
        Kiv::ConnectionInSizeAnchor limit(*i, length);
        Kiv::StringPiece piece = Kiv::nextPiece(*i, pieces);
        kivBodyEnd(*i);
        // A first piece with more to come starts the text in one block of
        // its whole total, which the pieces that follow fill in place: the
        // text never moves, and receiving it is linear in its length. That
        // room is the peer's to ask for, so the demultiplexer counts it
        // against what the peer may make this side hold before it is
        // allocated, and refuses the peer beyond a limit. Without one, the
        // text would not outlive the message: it is kept as it came.
        if (d && piece.offset == 0 && piece.bytes.size() < piece.total) {
          d->pieceRoomIs(entityId(), piece.total);
          pieces.addReserving(piece);
        } else {
          pieces.add(piece);
        }
      } else {
        kivBodyEnd(*i);
      }
      if (!pieces.complete()) {
        if (!held && d) Kiv::kivFlowInIteratorIs(fi ? fi : d->flowInIs(entityId()), kTrustedKeys, scratch);
        return;
      }
      Kiv::String8 text = pieces.text;
      if (held) Kiv::kivFlowInIteratorDel(*d, entityId());
      Applying applying(this, aid);
      c->trustedKeysIs(text);
      return;
    }
    case kDoAuthentication: {
      bool v = i->nextbool();
      kivBodyEndIf(i, apply);
      if (!apply) return onDoAuthentication();
      Applying applying(this, aid);
      c->doAuthenticationIs(v);
      return;
    }
    case kDefaultSourceIntf: {
      // The interface name enters the process's table only when applied.
      VrfAndIntfRead v(i, kTag);
      kivBodyEndIf(i, apply);
      if (!apply) return onDefaultSourceIntf();
      VrfAndIntf value = v.value();
      Applying applying(this, aid);
      c->defaultSourceIntfIs(value);
      return;
    }
    case kServerModeEnabledDefault: {
      bool v = i->nextbool();
      kivBodyEndIf(i, apply);
      if (!apply) return onServerModeEnabledDefault();
      Applying applying(this, aid);
      c->serverModeEnabledDefaultIs(v);
      return;
    }
    case kSyncModeAttrId: {
      SyncMode mode = SyncModeInstance(i->nextU32());
      kivBodyEndIf(i, apply);
      kivSyncModeMsg(mode);
      return;
    }
    default:
      return doBaseKivNboAttrLogSaMsg(aid, options, length, in);
  }
}

template <class Member>
void Agent::collectionPass(AttrTransactionType type) {
  Config* c = kivConfig();
  if (!c) return;
  Kiv::Ptr<Config> hold(c);
  auto& map = Member::kivMap(*c);
  auto& marks = marks_->of<Member>();
  if (type == kivTransactionStart) {
    marks.clear();
    marks.reserve(map.members());
    for (typename Member::Map::IteratorConst it(&map); !it.done(); it.advance())
      marks.emplace(it.ptr(), Kiv::Ptr<Member const>(it.ptr()));
    return;
  }
  if (type != kivTransactionEnd) {
    marks.clear();
    return;
  }
  // The marks go however the sweep ends.
  struct Drop {
    Marks::Set<Member>& marks;
    ~Drop() { marks.clear(); }
  } drop{marks};
  for (;;) {
    std::size_t before = map.members();
    Config::KivCollectionIterator<Member> it(hold);
    while (!it.done() && !marks.empty()) {
      Kiv::Ptr<Member> m(it.ptr());
      if (!marks.erase(m.get())) {
        it.advance();
        continue;
      }
      flagIs(kIsActiveBit, true);
      Kiv::ClearIsActiveAnchor clear(this);
      it.advance();
      if (map.deleteMember(m.get())) it.deleteNotify(m.get());
    }
    if (map.members() == before || marks.empty()) return;
  }
}

void Agent::handleAttrTransaction(AttributeId aid, AttrTransactionType type, unsigned seq) {
  Kiv::NboAttrLog::Demuxer* d = streamDemuxer();
  Kiv::NboAttrLog::FlowIn* fi = d ? d->flowIn(entityId()) : nullptr;
  if (!flag(kHandlersOffBit) && (!fi || fi->aid() == 0) && type == kivTransactionStart && d) {
    fi = d->flowInIs(entityId());
    fi->aidIs(aid);
  } else if (fi && type == kivTransactionEnd && fi->aid() == aid) {
    fi->handlingTransactionIs(true);
  }
  switch (aid) {
    case kServer: collectionPass<KivServer>(type); break;
    case kSymmetricKey: collectionPass<KivSymmetricKey>(type); break;
    case kServerModeDisabledIntf: collectionPass<KivServerModeDisabledIntf>(type); break;
    case kServerModeEnabledIntf: collectionPass<KivServerModeEnabledIntf>(type); break;
    case kTrustedKeys:
      if (!fi || !fi->iter()) return;
      if (type != kivTransactionStart) Kiv::kivFlowInIteratorDel(*d, entityId());
      break;
    default: break;
  }
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(aid, type, seq);
}

// FlowOut

int Agent::FlowOut::dirtyBitOf(AttributeId aid) noexcept { return rowOf(aid); }

Agent::FlowOut::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Agent* sa, Kiv::ConnectDesc const& desc, bool b,
                        AttributeId aid)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, aid) {
  for (int i = 0; i < kAttrCount; ++i)
    if (static_cast<std::uint32_t>(kAttrs[i].id) >= static_cast<std::uint32_t>(aid)) dirty_.bitIs(i, true);
}

Agent::FlowOut::~FlowOut() = default;

bool Agent::FlowOut::hasDirtyAttributes() const {
  return Kiv::NboAttrLog::FlowOut::hasDirtyAttributes() || dirty_.value() != 0;
}

bool Agent::FlowOut::dirty(AttributeId aid) const noexcept { return dirty_.bitOrNone(rowOf(aid)); }
void Agent::FlowOut::dirtyIs(AttributeId aid, bool b) noexcept { dirty_.bitOrNoneIs(rowOf(aid), b); }

// Adapter

Adapter::KivNboAttrLogSaAdapter_(Kiv::Ptr<Config> const& config, Agent* agent) : AdapterBase(agent) {
  replication::adapterJoin(*this, config);
}

Adapter::~KivNboAttrLogSaAdapter_() = default;

void Adapter::onIsNondestructing() {
  if (kivReactorAdapter_) kivReactorAdapter_->onIsNondestructing();
}
void Adapter::onServer(VrfAndHost const& key) {
  if (kivReactorAdapter_) kivReactorAdapter_->onServer(key);
}
void Adapter::onSymmetricKey(unsigned short keyId) {
  if (kivReactorAdapter_) kivReactorAdapter_->onSymmetricKey(keyId);
}
void Adapter::onTrustedKeys() {
  if (kivReactorAdapter_) kivReactorAdapter_->onTrustedKeys();
}
void Adapter::onDoAuthentication() {
  if (kivReactorAdapter_) kivReactorAdapter_->onDoAuthentication();
}
void Adapter::onDefaultSourceIntf() {
  if (kivReactorAdapter_) kivReactorAdapter_->onDefaultSourceIntf();
}
void Adapter::onServerModeEnabledDefault() {
  if (kivReactorAdapter_) kivReactorAdapter_->onServerModeEnabledDefault();
}
void Adapter::onServerModeDisabledIntf(Kiv::String8 name) {
  if (kivReactorAdapter_) kivReactorAdapter_->onServerModeDisabledIntf(std::move(name));
}
void Adapter::onServerModeEnabledIntf(Kiv::String8 name) {
  if (kivReactorAdapter_) kivReactorAdapter_->onServerModeEnabledIntf(std::move(name));
}

// The entity's operations

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Config::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return const_cast<Config*>(this)->kivNboAttrLogSa(out);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Config::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return replication::findAgent(*this, out.get());
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Config::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const {
  return replication::findForMsgChannel(*this, other);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Config::kivNboAttrLogSaIs(Kiv_BitSet bits, unsigned arg,
                                                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                                 Kiv::PtrInterface* owner) {
  return replication::attachAgent<Agent>(*this, bits, arg, out, owner);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Config::kivNboAttrLogSaDel(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return replication::detachAgent(*this, out);
}

}  // namespace Ntp
