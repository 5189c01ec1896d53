// Ntp::Status::KivNboAttrLogSa: the state agent that replicates one Status
// over one attribute-log connection, with its flow-out record and its
// adapter. It works as the Config agent does (model/replication/
// ConfigAgent.h: the same flag bits, single-change procedure, message
// header and body, apply and reflect modes, checks and texts), over the two
// scalar attributes of a Status: isNondestructing (6, dirty bit 0) and
// restartsOnIntfChangesEnabled (258, dirty bit 1). It has no collections, so
// no bookmarks, pieces or transaction passes: markers go straight to the
// framework's handler.
//
// Ownership as for the Config agent.
#pragma once

#include <cstdint>

#include "Kiv/NboAttrLogFlowOut.h"
#include "Kiv/NboAttrLogSa.h"
#include "model/replication/AgentBase.h"
#include "model/entities/Status.h"
#include "model/entities/StatusNotifiee.h"

namespace Ntp {

class NTP_EXPORT Status::KivNboAttrLogSa : public replication::AgentBase<Status::KivNboAttrLogSa, Status> {
 public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  // KivNboAttrLogSaIs (AgentBase) makes one and switches its notifications
  // on.
  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Status> const& status, unsigned arg,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* owner);
  ~KivNboAttrLogSa() override;

  Kiv::Ptr<Status> notifier() const noexcept { return kivStatus(); }
  KivNboAttrLogSaAdapter_* adapter() const noexcept { return adapter_.get(); }
  FlowOut* flowOut() const noexcept;

  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) override;
  void doSerializeOrphan() override;
  void handleAttrDeserialization(Kiv::AttributeId aid, DeserializationOptions options, unsigned length,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(Kiv::AttributeId aid, AttrTransactionType type, unsigned seq) override;
  void doNotification(Kiv::AttributeId aid, void* data) override;
  void syncModeIs(SyncMode m) override;

  // The part of a scheduled pass (handleAttrFlowOut) over this entity's
  // attributes, from aid on; returns where the next pass resumes, 0 when
  // nothing is left.
  Kiv::AttributeId kivAttributesFlowOut(Kiv::Ptr<FlowOut> const& fo, Kiv::AttributeId aid);

  virtual void onIsNondestructing();
  virtual void onRestartsOnIntfChangesEnabled();

 private:
  Status* kivStatus() const noexcept;
  void scalarChanged(Kiv::AttributeId a);

  Kiv::Ptr<KivNboAttrLogSaAdapter_> adapter_;
};

class NTP_EXPORT Status::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  class KivDirtyBitSet0 : public replication::DirtyBits {
   public:
    void kivIsIsNondestructingDirtyIs(bool b) noexcept { bitIs(0, b); }
    void kivIsRestartsOnIntfChangesEnabledDirtyIs(bool b) noexcept { bitIs(1, b); }
  };

  // Marks isNondestructing dirty when aid is below 7 and
  // restartsOnIntfChangesEnabled when it is below 259 (as unsigned numbers).
  FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, KivNboAttrLogSa* sa, Kiv::ConnectDesc const& desc, bool b,
          Kiv::AttributeId aid);
  ~FlowOut() override;

  bool hasDirtyAttributes() const override;
  KivDirtyBitSet0 const& kivDirtyBitSet0() const noexcept { return dirty_; }
  bool dirty(Kiv::AttributeId aid) const noexcept;
  void dirtyIs(Kiv::AttributeId aid, bool b) noexcept;
  void kivIsIsNondestructingDirtyIs(bool b) noexcept { dirty_.kivIsIsNondestructingDirtyIs(b); }
  void kivIsRestartsOnIntfChangesEnabledDirtyIs(bool b) noexcept {
    dirty_.kivIsRestartsOnIntfChangesEnabledDirtyIs(b);
  }

 private:
  KivDirtyBitSet0 dirty_;
};

class NTP_EXPORT Status::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ final
    : public replication::AdapterBase<Status::KivNboAttrLogSa::KivNboAttrLogSaAdapter_, Status::KivNboAttrLogSa, Status> {
 public:
  // Registered on status for agent (KivNboAttrLogSaAdapter_Is also switches
  // its notifications on).
  KivNboAttrLogSaAdapter_(Kiv::Ptr<Status> const& status, KivNboAttrLogSa* agent);
  ~KivNboAttrLogSaAdapter_() override;

  // Each forwards to the agent's handler of the same name.
  void onIsNondestructing() override;
  void onRestartsOnIntfChangesEnabled() override;
};

}  // namespace Ntp
