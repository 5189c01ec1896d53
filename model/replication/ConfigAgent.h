// Ntp::Config::KivNboAttrLogSa: the state agent that replicates one Config
// over one attribute-log connection, with its flow-out record and the
// adapter through which it observes the Config.
//
// Outbound. The adapter is registered on the Config like any observer (at
// the head of the list, Kiv/NboAttrLogSa.h) and forwards each change to the
// agent's handler of the same name. Each handler runs the single-change
// procedure (Kiv::StreamAdapter::kivSingleChange): the change is written at
// once as one message, or its attribute is marked dirty in the flow-out
// record and a scheduled pass (handleAttrFlowOut, run by the
// demultiplexer's runFlowOut) writes it later. Passes visit the attributes
// in the fixed order 6, 258 to 265 and resume where the last one stopped.
// A dirty collection goes out whole: a transaction marker 0, one add
// message per member (a walk that runs out of room keeps a bookmark, the key
// at which it resumes), a marker 2. trustedKeys goes out in pieces that
// fill what room there is; a transfer that must wait parks its position in
// the record. Values are read from the Config when they are written, so a
// deferred change carries the latest value, and a change that reaches the
// part of a transfer already sent marks the transfer to run again. A member
// whose message the format cannot carry is reported (kivValueUnsent) and
// sent as deleted, so that the peer holds no stale value of it; a pass step
// that fails is reported and its attribute left (kivPassStep), and the pass
// goes on.
//
// Inbound. The demultiplexer hands the peer's messages to
// handleAttrDeserialization, which applies them through the Config's own
// setters and mutators with flag bit 4 (is-active) set: the Config's
// observers are told as for a local change, and the agent's own handler,
// seeing bit 4, writes nothing back. A message is read whole and checked
// (its closing token, nothing after it) before anything is applied, so a bad
// message changes nothing. Transaction markers go to handleAttrTransaction:
// marker 0 marks every member of the collection for deletion, each member
// that arrives is unmarked, marker 2 removes (with notification) the members
// still marked; an abandoned transfer (marker 1), a cut connection and the
// agent's teardown clear the marks, so that they never remove live members
// later. trustedKeys in pieces changes once, when the last piece arrives.
//
// Message shapes and payloads are in docs/wire-format.md.
//
// Ownership: the agent is counted and held by its demultiplexer (and by
// whoever attached it); it holds its adapter and its record; the adapter
// points back to the agent uncounted and observes the Config as a weak
// reference. The agent holds the Config counted unless flag bit 6 made it a
// weak reference. All on the thread that drives the Config and the
// connection.
#pragma once

#include <cstdint>
#include <memory>

#include "Kiv/NboAttrLogFlowOut.h"
#include "Kiv/NboAttrLogSa.h"
#include "model/replication/AgentBase.h"
#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"

namespace Ntp {

class NTP_EXPORT Config::KivNboAttrLogSa : public replication::AgentBase<Config::KivNboAttrLogSa, Config> {
 public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  // KivNboAttrLogSaIs (AgentBase) makes one and switches its notifications
  // on.
  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Config> const& config, unsigned arg,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* owner);
  ~KivNboAttrLogSa() override;

  Kiv::Ptr<Config> notifier() const noexcept { return kivConfig(); }
  KivNboAttrLogSaAdapter_* adapter() const noexcept { return adapter_.get(); }
  // The record as this agent's kind, or null.
  FlowOut* flowOut() const noexcept;

  // Framework slots, in slot order (the ones that do not depend on the
  // attributes are in replication::AgentBase).
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) override;
  void doSerializeOrphan() override;
  void handleAttrDeserialization(Kiv::AttributeId aid, DeserializationOptions options, unsigned length,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(Kiv::AttributeId aid, AttrTransactionType type, unsigned seq) override;
  void doNotification(Kiv::AttributeId aid, void* data) override;
  void syncModeIs(SyncMode m) override;
  void kivClearTransferMarks() override;
  // The members that the peer's unfinished transfers over this agent have
  // marked for removal, over the four collections.
  std::size_t kivMarkedMembers() const noexcept;
  // Takes member m's mark away: it arrived in the transfer that marked it.
  // Defined for the four member classes, inside the agent's own code.
  template <class Member>
  void kivUnmark(Member const* m);

  // The part of a scheduled pass (handleAttrFlowOut) over this entity's
  // attributes, from aid on; returns where the next pass resumes, 0 when
  // nothing is left.
  Kiv::AttributeId kivAttributesFlowOut(Kiv::Ptr<FlowOut> const& fo, Kiv::AttributeId aid);

  // The change handlers, called by the adapter.
  virtual void onIsNondestructing();
  virtual void onServer(VrfAndHost const& key);
  virtual void onSymmetricKey(unsigned short keyId);
  virtual void onTrustedKeys();
  virtual void onDoAuthentication();
  virtual void onDefaultSourceIntf();
  virtual void onServerModeEnabledDefault();
  virtual void onServerModeDisabledIntf(Kiv::String8 name);
  virtual void onServerModeEnabledIntf(Kiv::String8 name);

  // The writers. A ...SerializeSing writes one member's message (its key
  // alone, under the negated id, when deleted); a ...SerializeColl sends
  // the whole collection and returns true when it is done, false when it
  // stopped with a bookmark; kivHandleTrustedKeysSerialize returns true
  // once the whole string has gone out.
  void kivHandleServerSerializeSing(VrfAndHost const& key, Server const& value, bool deleted);
  void kivHandleSymmetricKeySerializeSing(unsigned short keyId, SymmetricKey const& value, bool deleted);
  void kivHandleServerModeDisabledIntfSerializeSing(Kiv::String8 key, bool value, bool deleted);
  void kivHandleServerModeEnabledIntfSerializeSing(Kiv::String8 key, bool value, bool deleted);
  bool kivHandleServerSerializeColl();
  bool kivHandleSymmetricKeySerializeColl();
  bool kivHandleServerModeDisabledIntfSerializeColl();
  bool kivHandleServerModeEnabledIntfSerializeColl();
  bool kivHandleTrustedKeysSerialize();

  // Ends the body of an applied message (kivBodyEnd) when check is true.
  static void kivBodyEndIf(Kiv::NboAttrLog::In* in, bool check);

 private:
  template <class Member>
  friend struct AgentCollection;

  Config* kivConfig() const noexcept;
  // Sends or defers the current value of scalar a.
  void scalarChanged(Kiv::AttributeId a);
  // Marks (type 0), sweeps (type 2) or clears (type 1) the deletion marks of
  // one collection, as its transaction markers ask.
  template <class Member>
  void collectionPass(AttrTransactionType type);
  void collectionReset();

  Kiv::Ptr<KivNboAttrLogSaAdapter_> adapter_;
  // The deletion marks of the peer's transfers over this agent, per
  // collection: the members present at a transfer's start that have not
  // arrived since. They belong to this agent alone, so that the end of one
  // connection's transfer sweeps only what that transfer marked, whatever
  // other agents of the entity (other sources mirrored into the same
  // directory) do meanwhile.
  struct Marks;
  std::unique_ptr<Marks> marks_;
};

class NTP_EXPORT Config::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  // The nine dirty bits, in the order of the attributes: isNondestructing
  // (bit 0), server, symmetricKey, trustedKeys, doAuthentication,
  // defaultSourceIntf, serverModeEnabledDefault, serverModeDisabledIntf,
  // serverModeEnabledIntf (bit 8).
  class KivDirtyBitSet0 : public replication::DirtyBits {
   public:
    void kivIsIsNondestructingDirtyIs(bool b) noexcept { bitIs(0, b); }
    void kivIsServerDirtyIs(bool b) noexcept { bitIs(1, b); }
    void kivIsSymmetricKeyDirtyIs(bool b) noexcept { bitIs(2, b); }
    void kivIsTrustedKeysDirtyIs(bool b) noexcept { bitIs(3, b); }
    void kivIsDoAuthenticationDirtyIs(bool b) noexcept { bitIs(4, b); }
    void kivIsDefaultSourceIntfDirtyIs(bool b) noexcept { bitIs(5, b); }
    void kivIsServerModeEnabledDefaultDirtyIs(bool b) noexcept { bitIs(6, b); }
    void kivIsServerModeDisabledIntfDirtyIs(bool b) noexcept { bitIs(7, b); }
    void kivIsServerModeEnabledIntfDirtyIs(bool b) noexcept { bitIs(8, b); }
  };

  // The dirty bit of an attribute id (6, 258 to 265), or -1.
  static int dirtyBitOf(Kiv::AttributeId aid) noexcept;

  // Marks dirty every attribute whose id is at least aid (as unsigned
  // numbers): 0 marks all nine, 0x7FFFFFFF none.
  FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, KivNboAttrLogSa* sa, Kiv::ConnectDesc const& desc, bool b,
          Kiv::AttributeId aid);
  ~FlowOut() override;

  bool hasDirtyAttributes() const override;

  KivDirtyBitSet0 const& kivDirtyBitSet0() const noexcept { return dirty_; }
  bool dirty(Kiv::AttributeId aid) const noexcept;
  void dirtyIs(Kiv::AttributeId aid, bool b) noexcept;
  void kivIsIsNondestructingDirtyIs(bool b) noexcept { dirty_.kivIsIsNondestructingDirtyIs(b); }
  void kivIsServerDirtyIs(bool b) noexcept { dirty_.kivIsServerDirtyIs(b); }
  void kivIsSymmetricKeyDirtyIs(bool b) noexcept { dirty_.kivIsSymmetricKeyDirtyIs(b); }
  void kivIsTrustedKeysDirtyIs(bool b) noexcept { dirty_.kivIsTrustedKeysDirtyIs(b); }
  void kivIsDoAuthenticationDirtyIs(bool b) noexcept { dirty_.kivIsDoAuthenticationDirtyIs(b); }
  void kivIsDefaultSourceIntfDirtyIs(bool b) noexcept { dirty_.kivIsDefaultSourceIntfDirtyIs(b); }
  void kivIsServerModeEnabledDefaultDirtyIs(bool b) noexcept { dirty_.kivIsServerModeEnabledDefaultDirtyIs(b); }
  void kivIsServerModeDisabledIntfDirtyIs(bool b) noexcept { dirty_.kivIsServerModeDisabledIntfDirtyIs(b); }
  void kivIsServerModeEnabledIntfDirtyIs(bool b) noexcept { dirty_.kivIsServerModeEnabledIntfDirtyIs(b); }

 private:
  KivDirtyBitSet0 dirty_;
};

class NTP_EXPORT Config::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ final
    : public replication::AdapterBase<Config::KivNboAttrLogSa::KivNboAttrLogSaAdapter_, Config::KivNboAttrLogSa, Config> {
 public:
  // Registered on config for agent (KivNboAttrLogSaAdapter_Is also switches
  // its notifications on).
  KivNboAttrLogSaAdapter_(Kiv::Ptr<Config> const& config, KivNboAttrLogSa* agent);
  ~KivNboAttrLogSaAdapter_() override;

  // Each forwards to the agent's handler of the same name.
  void onIsNondestructing() override;
  void onServer(VrfAndHost const& key) override;
  void onSymmetricKey(unsigned short keyId) override;
  void onTrustedKeys() override;
  void onDoAuthentication() override;
  void onDefaultSourceIntf() override;
  void onServerModeEnabledDefault() override;
  void onServerModeDisabledIntf(Kiv::String8 name) override;
  void onServerModeEnabledIntf(Kiv::String8 name) override;
};

}  // namespace Ntp
