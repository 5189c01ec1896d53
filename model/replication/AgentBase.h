// What the state agents of Config and Status share, written once: the
// agent's framework slots that do not depend on the entity's attributes,
// the dirty-bit word of its flow-out record, and the adapter's forwarding to
// its agent of everything but the entity's own change handlers.
//
// Internal to the library and not exported: the agents (which are) derive
// from these templates, whose members are all inline here, so nothing
// outside the library names them.
//
// Ownership as for the agents (model/replication/ConfigAgent.h): an adapter
// points to its agent uncounted; the agent forgets it (kivReactorAdapterIs
// with null) before it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/Export.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/Ptr.h"
#include "model/replication/AgentAttach.h"
#include "model/replication/ValueWire.h"

namespace Ntp::replication {

// The agent of entity class E, minus what depends on E's attributes:
// Derived is the agent class (KivNboAttrLogSa, with adapter(), a nested
// FlowOut with dirtyIs, and the constructor the factory calls). The slots
// here keep the adapter in step with the agent (notifications, notifier,
// zombie state, the entity's destruction) and make and mark its records.
template <class Derived, class E>
class AgentBase : public Kiv::Entity::KivNboAttrLogSa {
 public:
  // Makes an agent, switches its notifications on and returns it.
  static Kiv::Ptr<Derived> KivNboAttrLogSaIs(Kiv_BitSet bits, Kiv::Ptr<E> const& entity, unsigned arg,
                                             Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* owner) {
    auto sa = Kiv::validPtr(Kiv::makePtr<Derived>(bits, entity, arg, out, owner));
    sa->hasNotificationActiveIs(true);
    return sa;
  }

  void hasNotificationActiveIs(bool b) override { agentNotificationActiveIs(self(), b); }
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { agentNotifierIs(self(), n); }
  void kivInstantiateSerialize() override { Kiv::Entity::KivNboAttrLogSa::kivInstantiateSerialize(); }
  E const* kivNotifierEntity() const override { return kivEntity(); }
  E* kivNotifierEntity() override { return kivEntity(); }
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& desc, bool b, Kiv::AttributeId aid) override {
    return Kiv::makePtr<typename Derived::FlowOut>(out, &self(), desc, b, aid);
  }
  void kivDoZombieReactors(bool b) override { agentZombieIs(self(), b); }
  void doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override {
    Kiv::Entity::KivNboAttrLogSa::doRemountSelf(out);
  }
  void kivDirtyIs(Kiv::NboAttrLog::FlowOut& fo, Kiv::AttributeId aid, bool dirty) override {
    static_cast<typename Derived::FlowOut&>(fo).dirtyIs(aid, dirty);
  }
  // A scheduled pass: sends the pending abandonment markers and the
  // framework's attributes (ids up to 5), then the entity's from aid on
  // (Derived::kivAttributesFlowOut, which runs each attribute's step through
  // kivPassStep: a step that fails is reported and left, and the pass goes
  // on). Returns where the next pass resumes, 0 when nothing is left.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId aid) override {
    HandlingScheduledFlowOutAnchor anchor(this);
    Kiv::Ptr<typename Derived::FlowOut> fo(self().flowOut());
    if (!fo) return 0;
    fo->stoppedIs(false);
    if (!kivSendPendingAborts(*fo)) return aid;
    if (aid <= 5) {
      if (Kiv::AttributeId r = Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(aid)) return r;
      if (self().flowOut() != fo.get()) return 0;  // the announcement could not go: the agent stopped
      if (!this->continueFlowOut()) return Kiv::Entity::kIsNondestructingId;
      aid = Kiv::Entity::kIsNondestructingId;
    }
    return self().kivAttributesFlowOut(fo, aid);
  }
  void kivNotifierGone() override {
    agentEntityGone<E>(self());
    Kiv::Entity::KivNboAttrLogSa::kivNotifierGone();
  }

 protected:
  using Kiv::Entity::KivNboAttrLogSa::KivNboAttrLogSa;
  ~AgentBase() override = default;

  // The entity observed, or null once it is gone.
  E* kivEntity() const noexcept { return const_cast<E*>(static_cast<E const*>(this->notifierRaw())); }

  // Announces the entity to the peer as an orphan of type typeName (its
  // name and this agent's entity id), then instantiates it there; nothing
  // without an entity or an output.
  void kivSerializeOrphanAs(char const* typeName) {
    E const* e = kivEntity();
    WireOut const& out = this->nboAttrLogOut();
    if (!e || !out) return;
    Kiv::NboAttrLog::MsgHeader h;
    h.entityId = Kiv::EntityId{1, 0};
    h.attrId = kOrphanAttrId;
    out->nextHeaderIs(h);
    out << Kiv::Connection::Out::kivTransactBegin;
    out->currentPayloadSectionIs(1);
    out << Kiv::TypeId(typeName);
    out->currentPayloadSectionIs(3);
    out << e->name();
    out->currentPayloadSectionIs(4);
    out << this->entityId();
    out << Kiv::Connection::Out::kivTransactEnd;
    this->kivInstantiateSerialize();
  }

  // What a message for aid is read from and applied to. Applied (given is
  // null: the message is the peer's, read from the paired input) it holds
  // flag bit 4 (is-active) set until it goes, after the inbound-consent
  // check; reflected (given is the input to read), it sets nothing.
  // Clears is-active when it goes, once armed; moves with its Inbound, so
  // that an applied message costs no allocation for it.
  class ActiveGuard {
   public:
    ActiveGuard() = default;
    ActiveGuard(ActiveGuard&& o) noexcept : sa_(std::exchange(o.sa_, nullptr)) {}
    ActiveGuard& operator=(ActiveGuard&&) = delete;
    ~ActiveGuard() {
      if (sa_) sa_->flagIs(kIsActiveBit, false);
    }
    void arm(Kiv::StreamAdapter* sa) noexcept { sa_ = sa; }

   private:
    Kiv::StreamAdapter* sa_ = nullptr;
  };
  struct Inbound {
    bool apply;
    Kiv::Ptr<Kiv::NboAttrLog::In> in;
    Kiv::Ptr<E> entity;
    ActiveGuard clear;
  };
  // Empty when there is nothing to read or no entity to apply to; throws
  // (with nothing changed) when the agent is already active or the peer may
  // not write.
  std::optional<Inbound> kivInboundFor(Kiv::AttributeId aid, Kiv::Ptr<Kiv::NboAttrLog::In> const& given) {
    Inbound r{!given, given, nullptr, {}};
    if (r.apply) {
      if (this->nboAttrLogOut()) r.in = this->nboAttrLogOut()->pairedIn();
      if (!r.in) return std::nullopt;
    }
    E* e = kivEntity();
    if (!e) return std::nullopt;
    r.entity = Kiv::Ptr<E>(e);
    if (r.apply) {
      if (this->flag(kIsActiveBit)) Kiv::throwInternalException("entity reactor is already active");
      this->flagIs(kIsActiveBit, true);
      r.clear.arm(this);
      this->kivInboundConsentCheck(aid);
    }
    return r;
  }

  // Sends the abandonment markers that fo holds; false when the output ran
  // out of room (those not sent stay pending).
  bool kivSendPendingAborts(Kiv::NboAttrLog::FlowOut& fo) {
    std::vector<Kiv::AttributeId> aborts;
    for (auto it = fo.pendingAbortIterator(); !it.done(); it.advance()) aborts.push_back(it->fwkKey());
    for (Kiv::AttributeId a : aborts) {
      if (!this->sendTransactionMarker(a, kivTransactionAbort, 0)) return false;
      fo.pendingAbortDel(a);
    }
    return true;
  }

 private:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

// The dirty bits of a flow-out record, bit i for the i-th replicated
// attribute in pass order. Each record's KivDirtyBitSet0 adds a named setter
// per attribute.
class DirtyBits {
 public:
  std::uint32_t value() const noexcept { return bits_; }
  bool bit(unsigned i) const noexcept { return (bits_ >> i) & 1u; }
  void bitIs(unsigned i, bool b) noexcept { bits_ = b ? bits_ | (1u << i) : bits_ & ~(1u << i); }
  // As bit and bitIs for the dirty bit of an attribute, -1 for an attribute
  // the record does not keep: never dirty, and marking it does nothing.
  bool bitOrNone(int i) const noexcept { return i >= 0 && bit(static_cast<unsigned>(i)); }
  void bitOrNoneIs(int i, bool b) noexcept {
    if (i >= 0) bitIs(static_cast<unsigned>(i), b);
  }

 private:
  std::uint32_t bits_ = 0;
};

// The adapter of an agent of entity class E, minus its change handlers:
// Derived is the adapter class (KivNboAttrLogSaAdapter_), Agent the agent
// class. The adapter forwards the framework's reactor slots to the agent's
// stream-adapter versions and each change handler (in Derived) to the
// agent's handler of the same name, and does nothing once the agent has
// forgotten it.
template <class Derived, class Agent, class E>
class AdapterBase : public E::NotifieeConst {
 public:
  // Makes an adapter registered on entity for agent, switches its
  // notifications on and returns it.
  static Kiv::Ptr<Derived> KivNboAttrLogSaAdapter_Is(Kiv::Ptr<E> const& entity, Kiv::Ptr<Agent> const& agent) {
    auto a = Kiv::validPtr(Kiv::makePtr<Derived>(entity, agent.get()));
    a->hasNotificationActiveIs(true);
    return a;
  }

  Kiv::Ptr<Agent> kivReactorAdapter() const noexcept { return kivReactorAdapter_; }
  void kivReactorAdapterIs(Kiv::Ptr<Agent> const& agent) noexcept {
    if (agent.get() != kivReactorAdapter_) kivReactorAdapter_ = agent.get();
  }

  void hasNotificationActiveIs(bool b) override { adapterNotificationActiveIs(*this, kivReactorAdapter_, b); }
  Kiv::PtrInterface const* kivReactor() const override { return kivReactorAdapter_; }
  Kiv::PtrInterface const* kivRawReactor() const override { return kivReactorAdapter_; }
  void onNotificationException(Kiv::AttributeId aid) override {
    if (kivReactorAdapter_) kivReactorAdapter_->Kiv::Entity::KivNboAttrLogSa::onNotificationException(aid);
  }
  void onZeroReferences() override {
    if (kivReactorAdapter_) kivReactorAdapter_->Kiv::Entity::KivNboAttrLogSa::onZeroReferences();
    hasNotificationActiveIs(false);
  }
  virtual void kivDoZombieReactors(bool b) { adapterZombieIs(*this, b); }

 protected:
  explicit AdapterBase(Agent* agent) noexcept : kivReactorAdapter_(agent) {}
  ~AdapterBase() override = default;

  Agent* kivReactorAdapter_;
};

}  // namespace Ntp::replication
