// Finding, attaching and detaching the state agents of an entity, written
// once for Config and Status. Internal to the model.
//
// E is the entity class (with kivNotifieeList()), Agent its agent class
// (with the static factory KivNboAttrLogSaIs).
#pragma once

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/Ptr.h"

namespace Ntp::replication {

using AgentPtr = Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>;

// The observers whose reactor is a state agent, from the head of the list.
template <class E, class Fn>
AgentPtr findInList(E const& e, Fn&& match) {
  auto& list = e.kivNotifieeList();
  for (auto* n = list.head(); n; n = list.next(n)) {
    auto const* r = dynamic_cast<Kiv::PtrInterface::NotifieeConst const*>(n->kivRawReactor());
    if (!r || !r->isStreamAdapter()) continue;
    auto* sa = const_cast<Kiv::Entity::KivNboAttrLogSa*>(dynamic_cast<Kiv::Entity::KivNboAttrLogSa const*>(r));
    if (!sa) continue;
    if (AgentPtr found = match(sa)) return found;
  }
  return nullptr;
}

// The agent attached for out: the one that writes to it (for a null out,
// one with an entity id and an output, or one without output), or the
// agent that out's demultiplexer registers under the id of one of the
// entity's agents. An agent of another connection without demultiplexer
// does not end the walk: a later one may be attached for out.
template <class E>
AgentPtr findAgent(E const& e, Kiv::NboAttrLog::Out const* out) {
  return findInList(e, [&](Kiv::Entity::KivNboAttrLogSa* sa) -> AgentPtr {
    if (!out && sa->hasUnifiedEntityId() && sa->nboAttrLogOut()) return sa;
    if (sa->nboAttrLogOut().get() == out) return sa;
    if (!out || !sa->hasUnifiedEntityId()) return nullptr;
    Kiv::NboAttrLog::Demuxer* d = Kiv::demuxFor(out->pairedIn().get());
    if (!d) return nullptr;
    Kiv::StreamAdapter* r = d->reactor(sa->entityId());
    if (r && r->kivNotifierEntity() == &e) return dynamic_cast<Kiv::Entity::KivNboAttrLogSa*>(r);
    return nullptr;
  });
}

// Another agent of the entity that serves other's message channel.
template <class E>
AgentPtr findForMsgChannel(E const& e, AgentPtr const& other) {
  return findInList(e, [&](Kiv::Entity::KivNboAttrLogSa* sa) -> AgentPtr {
    if (sa == other.get() || !sa->hasUnifiedEntityId() || !sa->nboAttrLogOut()) return nullptr;
    if (!other || !other->msgChannel()) return sa;
    return sa->msgChannel() == other->msgChannel() ? AgentPtr(sa) : nullptr;
  });
}

// Detaches the agent for out from out's demultiplexer and returns it.
template <class E>
AgentPtr detachAgent(E& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Kiv::NboAttrLog::Demuxer* d = Kiv::demuxFor(out->pairedIn().get());
  if (!d) return nullptr;
  AgentPtr sa = e.kivNboAttrLogSa(out);
  if (sa) d->reactorDel(sa->entityId());
  return sa;
}

// Attaches an Agent for out, or re-flags the one attached: only the bits
// under the notification mask change. An agent of another kind is detached
// first. A new agent is registered with out's demultiplexer, if it has one.
template <class Agent, class E>
AgentPtr attachAgent(E& e, Kiv_BitSet bits, unsigned arg, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                     Kiv::PtrInterface* owner) {
  Kiv::validPtr(out);
  Kiv::Ptr<Kiv::NboAttrLog::Out const> key(out);
  AgentPtr found = e.kivNboAttrLogSa(key);
  if (auto* mine = dynamic_cast<Agent*>(found.get())) {
    Kiv_BitSet mask = Kiv_BitSet::notificationBitMask();
    if ((mine->kiv_bitSet() & mask) != (bits & mask)) mine->kiv_bitSetIs((bits & mask) | (mine->kiv_bitSet() & ~mask));
    return found;
  }
  if (found) e.kivNboAttrLogSaDel(key);
  Kiv::Ptr<Agent> sa = Agent::KivNboAttrLogSaIs(bits, Kiv::Ptr<E>(&e), arg, out, owner);
  if (Kiv::NboAttrLog::Demuxer* d = Kiv::demuxFor(out->pairedIn().get())) d->reactorIs(sa);
  return sa;
}

// The lifecycle steps that the agents of Config and Status share. A is the
// agent class, with adapter() and the counted adapter it owns.

// The adapter's switch of notifications: joins or leaves the entity's list
// (restoring flag bit 19 from the saved registration when switched off)
// and tells its agent, unless the adapter is a zombie.
template <class Adapter, class A>
void adapterNotificationActiveIs(Adapter& adapter, A* agent, bool b) {
  if (b == adapter.kivNotificationActive()) return;
  adapter.kivNotificationActiveIs(b);
  Kiv_BitSet bits = adapter.kiv_bitSet();
  if (b) {
    if (bits.bit(Kiv::StreamAdapter::kRegisteredBit)) adapter.isRegisteredNotifieeIs(true);
  } else {
    bits.bitIs(Kiv::StreamAdapter::kRegisteredBit, adapter.kivSavedRegistration() != 0);
    adapter.kiv_bitSetIs(bits);
    adapter.isRegisteredNotifieeIs(false);
  }
  if (agent && !adapter.kivMarkedForDeletion()) agent->hasNotificationActiveIs(b);
}

template <class Adapter>
void adapterZombieIs(Adapter& adapter, bool b) {
  if (b == adapter.kivMarkedForDeletion()) return;
  if (adapter.notifierRaw()) adapter.hasNotificationActiveIs(!b);
  adapter.kivMarkedForDeletionIs(b);
}

// The adapter's construction: registered on the entity, as a weak
// reference; switching notifications off and on again restores the
// registration.
template <class Adapter, class E>
void adapterJoin(Adapter& adapter, Kiv::Ptr<E> const& entity) {
  adapter.isRegisteredNotifieeIs(true);
  adapter.kivSavedRegistrationIs(1);
  adapter.notifierIs(entity);
  adapter.isWeakReferenceIs(true);
}

template <class A>
void agentNotificationActiveIs(A& agent, bool b) {
  if (b == agent.notificationActive()) return;
  agent.Kiv::StreamAdapter::hasNotificationActiveIs(b);
  if (agent.adapter()) agent.adapter()->hasNotificationActiveIs(b);
}

template <class A>
void agentNotifierIs(A& agent, Kiv::Ptr<Kiv::PtrInterface const> const& n) {
  if (agent.adapter()) agent.adapter()->notifierIs(n);
  agent.Kiv::PtrInterface::NotifieeConst::notifierIs(n);
  agent.isRegisteredNotifieeIs(false);
}

template <class A>
void agentZombieIs(A& agent, bool b) {
  if (b == agent.kivMarkedForDeletion()) return;
  if (agent.adapter()) agent.adapter()->kivDoZombieReactors(b);
  agent.kivMarkedForDeletionIs(b);
}

// The entity is being destroyed: the adapter leaves its list and forgets it
// without touching its count.
template <class E, class A>
void agentEntityGone(A& agent) {
  auto* adapter = agent.adapter();
  if (!adapter) return;
  if (auto const* e = static_cast<E const*>(agent.notifierRaw()); e && adapter->notifierRaw() == e)
    e->kivNotifieeList().remove(adapter);
  adapter->kivNotifierForget();
}

// The agent's destruction: the adapter leaves the entity and forgets the
// agent; the reference to it is dropped.
template <class A, class AdapterPtr>
void agentUnhook(A& agent, AdapterPtr& adapter) {
  agent.isWeakReferenceIs(false);
  agent.kivClearTransferMarks();
  if (!adapter) return;
  adapter->isRegisteredNotifieeIs(false);
  adapter->notifierIs(nullptr);
  adapter->kivReactorAdapterIs(nullptr);
  adapter = nullptr;
}

}  // namespace Ntp::replication
