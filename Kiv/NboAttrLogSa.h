// Kiv::Entity::KivNboAttrLogSa: the base of an entity's attribute-log state
// agent, the stream adapter (Kiv/StreamAdapter.h) that replicates one entity
// over one connection.
//
// An agent observes its entity through an adapter notifiee whose
// kivReactor() is the agent; entities put such adapters at the head of their
// observer list, so that replication sees a change before any other
// observer does. The agent itself never sits in the list.
//
// Lifetime: counted, held by its demultiplexer's table and by whoever
// attached it; it holds its adapter, which points back to it uncounted.
#pragma once

#include "Kiv/BitSet.h"
#include "Kiv/Entity.h"
#include "Kiv/StreamAdapter.h"

namespace Kiv {

class KIV_EXPORT Entity::KivNboAttrLogSa : public StreamAdapter {
 public:
  class HandlingScheduledFlowOutAnchor;

  KivNboAttrLogSa(Kiv_BitSet const& bits, unsigned arg, Ptr<NboAttrLog::Out> const& out, PtrInterface* owner);
  ~KivNboAttrLogSa() override;

  // An exception from one of the agent's handlers, raised while its entity
  // told it of a change (aid; a member's negated id names its collection):
  // the change was not sent, so whatever the handler had written of its
  // message is taken back and the attribute is left dirty in the record
  // (made if needed) for a later pass, which sends its current value (a
  // collection whole) or, should it fail again, reports it and leaves it
  // (Kiv::StreamAdapter::kivStepFailed). The exception is counted
  // (notificationExceptions()). Never raises, so that the entity's other
  // observers are still told.
  void onNotificationException(AttributeId aid) override;
  // The entity's zero-references event: the agent leaves its
  // demultiplexer, so that the connection no longer keeps it.
  void onZeroReferences() override;
  std::uint64_t notificationExceptions() const noexcept { return notificationExceptions_; }

 private:
  std::uint64_t notificationExceptions_ = 0;
};

// Sets flag bit 22 (a scheduled pass is running) when the agent has a
// flow-out record, clears it otherwise, and restores it on leaving.
class Entity::KivNboAttrLogSa::HandlingScheduledFlowOutAnchor {
 public:
  explicit HandlingScheduledFlowOutAnchor(StreamAdapter* sa)
      : anchor_(sa, StreamAdapter::kScheduledPassBit, static_cast<bool>(sa->flowOut())) {}

 private:
  FlagAnchor anchor_;
};

}  // namespace Kiv
