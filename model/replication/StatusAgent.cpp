/*
 * Replicates two boolean attributes of a Status over one attribute-log connection, in both
 * directions. Outbound, the adapter hands an entity notification to the agent, whose handlers meet
 * in scalarChanged, which writes a header and the value. A scheduled pass reaches the same
 * handlers for attributes whose dirty bit is set in the FlowOut, and returns an id to resume from.
 * Inbound, a decoded value is either stored through the entity's setter or answered with the local
 * value. The Status operations at the end find, attach and detach agents.
 */
#include "model/replication/StatusAgent.h"

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "model/replication/AgentAttach.h"
#include "model/replication/ValueWire.h"

namespace Ntp {

using Kiv::AttributeId;
using Agent = Status::KivNboAttrLogSa;
using Adapter = Status::KivNboAttrLogSa::KivNboAttrLogSaAdapter_;

namespace {

constexpr AttributeId kNondestructing = Kiv::Entity::kIsNondestructingId;
constexpr AttributeId kRestarts = Status::kRestartsOnIntfChangesEnabled;

// Maps an attribute to its dirty bit; -1 means it has none, which the OrNone calls in FlowOut take
// as their no-bit case.
int bitOf(AttributeId aid) noexcept { return aid == kNondestructing ? 0 : aid == kRestarts ? 1 : -1; }

}  // namespace

Agent::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Status> const& status, unsigned arg,
                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* owner)
    : AgentBase(bits, arg, out, owner) {
  Kiv::validPtr(status);
  adapter_ = Adapter::KivNboAttrLogSaAdapter_Is(status, this);
  if (flag(kWeakBit)) isWeakReferenceIs(true);
  kivSavedRegistrationIs(0);
  // Comes last, so anything it triggers finds adapter_ and the reference mode already set.
  notifierIs(status);
}

// Runs in the destructor body because adapter_ is still alive there; members are released only
// afterwards.
Agent::~KivNboAttrLogSa() { replication::agentUnhook(*this, adapter_); }

Status* Agent::kivStatus() const noexcept { return kivEntity(); }
// The downcast holds only while the stream adapter's flow-out was made as this class's FlowOut; a
// null pointer stays null.
Agent::FlowOut* Agent::flowOut() const noexcept {
  return static_cast<FlowOut*>(Kiv::StreamAdapter::flowOut().get());
}

void Agent::syncModeIs(SyncMode m) { Kiv::Entity::KivNboAttrLogSa::syncModeIs(m); }
void Agent::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const&) {}
void Agent::handleAttrTransaction(AttributeId aid, AttrTransactionType type, unsigned seq) {
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(aid, type, seq);
}

// Any id other than kRestarts is treated as isNondestructing, so callers must pass one of these
// two. The value is read inside the callback, so what goes out is the entity's state at writing
// time.
void Agent::scalarChanged(AttributeId a) {
  auto const& handle = a == kRestarts ? Status::restartsOnIntfChangesEnabledAttr_ : Status::isNondestructingAttr_;
  kivSingleChange(a, handle, true, [&] {
    Status const* s = kivStatus();
    WireOut const& out = nboAttrLogOut();
    nextHeaderIs(a);
    out << Kiv::Connection::Out::kivTransactBegin
        << (a == kRestarts ? s->restartsOnIntfChangesEnabled() : s->isNondestructing())
        << Kiv::Connection::Out::kivTransactEnd;
  });
}

void Agent::onIsNondestructing() { scalarChanged(kNondestructing); }
void Agent::onRestartsOnIntfChangesEnabled() { scalarChanged(kRestarts); }

void Agent::doSerializeOrphan() { kivSerializeOrphanAs("Ntp::Status"); }

void Agent::doNotification(AttributeId aid, void*) {
  if (aid == kNondestructing) onIsNondestructing();
  if (aid == kRestarts) onRestartsOnIntfChangesEnabled();
}

// Attributes go in ascending id order. Starting at 6 with both dirty, a pass that must yield after
// the first returns 258, and the next call skips straight to the second block. Any other starting
// id returns 0 at once.
AttributeId Agent::kivAttributesFlowOut(Kiv::Ptr<FlowOut> const& fo, AttributeId aid) {
  // A step that fails leaves its attribute (reported) and the pass goes on.
  if (aid == kNondestructing) {
    fo->attrIdIs(kNondestructing);
    if (fo->dirty(kNondestructing)) kivPassStep(*fo, kNondestructing, [&] { onIsNondestructing(); });
    // A stopped flow resumes at this same attribute, whereas running out of turn below resumes at
    // the next one.
    if (fo->stopped()) return kNondestructing;
    if (!continueFlowOut()) return kRestarts;
    aid = kRestarts;
  }
  if (aid != kRestarts) return 0;
  fo->attrIdIs(kRestarts);
  if (fo->dirty(kRestarts)) kivPassStep(*fo, kRestarts, [&] { onRestartsOnIntfChangesEnabled(); });
  return fo->stopped() ? kRestarts : 0;
}

void Agent::handleAttrDeserialization(AttributeId aid, DeserializationOptions options, unsigned length,
                                      Kiv::Ptr<Kiv::NboAttrLog::In> const& given) {
  std::optional<Inbound> inbound = kivInboundFor(aid, given);
  if (!inbound) return;
  bool const apply = inbound->apply;
  // Both in and s borrow from inbound, which must therefore live until the function returns.
  Kiv::Ptr<Kiv::NboAttrLog::In> const& in = inbound->in;
  Status* s = inbound->entity.get();
  switch (aid) {
    case kNondestructing:
    case kRestarts: {
      // Read before apply is tested, so the value is consumed from the stream in either mode.
      bool v = in->nextbool();
      if (!apply) return aid == kRestarts ? onRestartsOnIntfChangesEnabled() : onIsNondestructing();
      // Precedes the setter, so if it raises, the entity is still unchanged.
      kivBodyEnd(*in);
      handlingFlowInForIs(aid);
      struct Done {
        Kiv::StreamAdapter* sa;
        // Clears the inbound mark on every exit, including a setter that throws; otherwise the
        // agent would go on reporting that it is handling this attribute.
        ~Done() { sa->handlingFlowInForIs(0); }
      } done{this};
      if (aid == kRestarts)
        s->restartsOnIntfChangesEnabledIs(v);
      else
        s->isNondestructingIs(v);
      return;
    }
    case kSyncModeAttrId: {
      SyncMode mode = SyncModeInstance(in->nextU32());
      if (apply) kivBodyEnd(*in);
      kivSyncModeMsg(mode);
      return;
    }
    default:
      // Passes on the stream selected in inbound, not the caller's original argument.
      return doBaseKivNboAttrLogSaMsg(aid, options, length, in);
  }
}

// FlowOut

Agent::FlowOut::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Agent* sa, Kiv::ConnectDesc const& desc, bool b,
                        AttributeId aid)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, aid) {
  // Starting at 6 marks both attributes, 100 marks only restartsOnIntfChangesEnabled, and 259
  // marks neither. The unsigned cast makes a negative id very large, so it marks neither too.
  std::uint32_t from = static_cast<std::uint32_t>(aid);
  if (from < 7) dirty_.kivIsIsNondestructingDirtyIs(true);
  if (from < 259) dirty_.kivIsRestartsOnIntfChangesEnabledDirtyIs(true);
}

Agent::FlowOut::~FlowOut() = default;

bool Agent::FlowOut::hasDirtyAttributes() const {
  return Kiv::NboAttrLog::FlowOut::hasDirtyAttributes() || dirty_.value() != 0;
}
bool Agent::FlowOut::dirty(AttributeId aid) const noexcept { return dirty_.bitOrNone(bitOf(aid)); }
void Agent::FlowOut::dirtyIs(AttributeId aid, bool b) noexcept { dirty_.bitOrNoneIs(bitOf(aid), b); }

// Adapter

Adapter::KivNboAttrLogSaAdapter_(Kiv::Ptr<Status> const& status, Agent* agent) : AdapterBase(agent) {
  replication::adapterJoin(*this, status);
}

Adapter::~KivNboAttrLogSaAdapter_() = default;

void Adapter::onIsNondestructing() {
  // Without a reactor the notification is dropped.
  if (kivReactorAdapter_) kivReactorAdapter_->onIsNondestructing();
}
void Adapter::onRestartsOnIntfChangesEnabled() {
  if (kivReactorAdapter_) kivReactorAdapter_->onRestartsOnIntfChangesEnabled();
}

// The entity's operations

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Status::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  // The cast selects the non-const overload; without it this function would call itself forever.
  return const_cast<Status*>(this)->kivNboAttrLogSa(out);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Status::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return replication::findAgent(*this, out.get());
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Status::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const {
  return replication::findForMsgChannel(*this, other);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Status::kivNboAttrLogSaIs(Kiv_BitSet bits, unsigned arg,
                                                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                                 Kiv::PtrInterface* owner) {
  // The concrete agent type is named here because attaching may have to construct one; finding and
  // detaching work without it.
  return replication::attachAgent<Agent>(*this, bits, arg, out, owner);
}
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Status::kivNboAttrLogSaDel(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return replication::detachAgent(*this, out);
}

}  // namespace Ntp
