// Kiv::StreamAdapter: the framework side of an object that replicates one
// entity over one attribute-log connection (Kiv/NboAttrLog.h): it writes the
// entity's changes to the connection's output and applies what the peer
// sends for the entity. State agents derive from it through
// Kiv::Entity::KivNboAttrLogSa (Kiv/NboAttrLogSa.h).
//
// A stream adapter is a notifiee whose Kiv_BitSet is its flag word, with:
// the output it writes to; the demultiplexer of that output's paired input
// (Kiv/NboAttrLogDemuxer.h), which registers it under its entity id and
// hands it the peer's messages; the entity id that goes into every message
// header; a sync mode; and its current flow-out record
// (Kiv/NboAttrLogFlowOut.h), which holds what waits to be written.
//
// Flag word bits with a meaning here (the others are free): 2 outbound
// writes need convertedToWritable's consent; 3 inbound writes need consent
// (readOnlyRemoteOk or convertedToWritable); 4 is-active (the adapter is
// applying a change from the peer); 5 and 8 suppress outbound writes; 6 the
// agent is a weak reference; 13 outbound handlers return at once; 19
// registered notifiee; 20 write at once when the output has room; 22 a
// scheduled flow-out pass is running; 26 outbound writes are enabled.
//
// Scheduling policy (prepareImmediateTransmission, continueFlowOut and the
// demultiplexer's runFlowOut):
//   - A change is written at once when the output has room
//     (Out::hasSufficientBuffer) and the orphan announcement, which every
//     other message of the entity must follow, has gone out (announced()),
//     with or without a flow-out record: the
//     values written are always the entity's current ones, so a change that
//     overtakes what waits in the record leaves the peer equal to the source.
//   - Without room, prepareImmediateTransmission makes a record (nothing in
//     it dirty, cursor at the attribute) unless there is one, and answers
//     false: the caller marks the attribute dirty.
//   - While a scheduled pass runs (flag bit 22) it answers true: the pass
//     itself weighs the room through continueFlowOut, which is true while
//     the output has room.
//   - A message that the output drops (no room for it whole) sets the
//     record's stop bit and the attribute's dirty bit, making the record if
//     needed (writeCompleted): a change is never lost to a full output.
//   - Passes run when the consumer of the output has taken bytes and calls
//     the demultiplexer's runFlowOut(): the adapters with a record take
//     turns, one pass each, resuming at the attribute each pass returns,
//     until the output has no room, their passes make no progress, or
//     nothing is dirty any more, when the record is dropped.
//   - Nothing is lost without a word. A value whose message the format
//     cannot carry (over Limits::maxMessageBytes or a string limit), or that
//     this stream may not carry (bit 2 without consent, in a pass), is
//     reported (kivValueUnsent: the demultiplexer's hook and counters) and
//     left out, and everything else goes on; a change whose handler raised
//     during notification is left dirty for a later pass
//     (onNotificationException, Kiv/NboAttrLogSa.h); a change that the flags
//     suppress leaves no dirty bit behind.
//
// Lifetime: counted. The demultiplexer's table holds the adapter; the
// adapter holds its output and its flow-out record; the record and the
// demultiplexer are reached through plain pointers that their owners clear.
// Everything runs on the thread that drives the connection.
#pragma once

#include <cstdint>

#include "Kiv/BitSet.h"
#include "Kiv/KivAttr.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"

namespace Kiv {

// What the framework knows of a connection when it makes a flow-out record;
// nothing yet.
struct ConnectDesc {};

namespace NboAttrLog {
class FlowOut;
class Demuxer;
}  // namespace NboAttrLog

// A message channel: a group of adapters whose peer treats them as one
// stream. The adapters only set its mode.
class KIV_EXPORT MsgChannel : public VFPtrInterface {
 public:
  explicit MsgChannel(std::uint32_t id) noexcept : id_(id) {}
  ~MsgChannel() override;
  std::uint32_t id() const noexcept { return id_; }
  unsigned mode() const noexcept { return mode_; }
  void modeIs(unsigned m) noexcept { mode_ = m; }

 private:
  std::uint32_t id_;
  unsigned mode_ = 0;
};

class KIV_EXPORT StreamAdapter : public PtrInterface::NotifieeConst {
 public:
  enum SyncMode : std::uint32_t { kivSyncModeNone = 0, kivSyncModeFull = 1, kivSyncModeResync = 2 };
  // 0 starts a full transfer of a collection, 1 abandons it, 2 ends it.
  enum AttrTransactionType : std::uint8_t { kivTransactionStart = 0, kivTransactionAbort = 1, kivTransactionEnd = 2 };
  struct DeserializationOptions {};

  static constexpr unsigned kNeedsConsentBit = 2;
  static constexpr unsigned kInboundConsentBit = 3;
  static constexpr unsigned kIsActiveBit = 4;
  static constexpr unsigned kSuppressBit = 5;
  static constexpr unsigned kWeakBit = 6;
  static constexpr unsigned kSuppress2Bit = 8;
  static constexpr unsigned kHandlersOffBit = 13;
  static constexpr unsigned kRegisteredBit = 19;
  static constexpr unsigned kWriteNowBit = 20;
  static constexpr unsigned kScheduledPassBit = 22;
  static constexpr unsigned kOutboundBit = 26;
  // The record's data bit set when a write did not complete.
  static constexpr std::uint8_t kStopBit = 0x10;
  // The attribute id of the sync-mode message and of the orphan
  // announcement.
  static constexpr AttributeId kSyncModeAttrId = 135;
  static constexpr AttributeId kOrphanAttrId = 136;
  // The cursor that marks nothing dirty in a new record.
  static constexpr AttributeId kNothingDirty = 0x7FFFFFFF;

  // A sync mode from its number; another number raises Kiv::RangeException
  // "SyncMode N is not a sync mode (0 to 2)".
  static SyncMode SyncModeInstance(unsigned n);

  StreamAdapter(Kiv_BitSet const& bits, unsigned arg, Ptr<NboAttrLog::Out> const& out, PtrInterface* owner);
  ~StreamAdapter() override;

  bool flag(unsigned bit) const noexcept { return kiv_bitSet().bit(bit); }
  void flagIs(unsigned bit, bool on);

  // The output, or null.
  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return out_; }
  // The demultiplexer that registers this adapter, else that of the
  // output's paired input, or null.
  NboAttrLog::Demuxer* streamDemuxer() const noexcept;
  PtrInterface* owner() const noexcept { return owner_; }
  unsigned arg() const noexcept { return arg_; }

  // The current flow-out record, or null. createFlowOut (through the
  // demultiplexer, or directly without one) installs one, kivFlowOutIs
  // replaces or drops it.
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flowOut_; }
  void kivFlowOutIs(Ptr<NboAttrLog::FlowOut> const& fo);
  // The record; an existing one is returned as it is (with its dirty bits,
  // bookmark and parked string), otherwise one is made in which nothing is
  // dirty, with its cursor at aid.
  NboAttrLog::FlowOut* flowOutFor(AttributeId aid);

  EntityId entityId() const noexcept { return entityId_; }
  void entityIdIs(EntityId id) noexcept { entityId_ = id; }
  bool hasUnifiedEntityId() const noexcept { return entityId_.isAssigned(); }
  MsgChannel* msgChannel() const noexcept { return msgChannel_.get(); }
  void msgChannelIs(Ptr<MsgChannel> const& c) noexcept { msgChannel_ = c; }
  SyncMode syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(SyncMode m);

  bool notificationActive() const noexcept { return kivNotificationActive(); }
  void hasNotificationActiveIs(bool b) override;
  bool isStreamAdapter() const override;

  // The scheduling policy above.
  bool continueFlowOut() const noexcept;
  bool prepareImmediateTransmission(AttributeId aid, bool noRoom);
  // Consent to write when flag bit 2 (outbound) or 3 (inbound) is set;
  // given by writableIs.
  bool convertedToWritable(bool) const noexcept { return writable_; }
  void writableIs(bool b) noexcept { writable_ = b; }
  // Consent for one attribute to be written by the peer when flag bit 3 is
  // set; given by readOnlyRemoteOkIs.
  bool readOnlyRemoteOk(AttributeId aid) const noexcept { return remoteOk_ != 0 && remoteOk_ == aid; }
  void readOnlyRemoteOkIs(AttributeId aid) noexcept { remoteOk_ = aid; }
  // Raises Kiv::RangeException "attribute <name> is read-only on this
  // stream", with the handle's name, or the replicated entity's name for
  // aid when the handle is empty (the registry was not ready).
  [[noreturn]] void doThrowReadOnly(Ptr<KivAttr const> const& handle, AttributeId aid) const;
  // The inbound-consent check that every change from the peer passes,
  // attribute messages and transaction markers alike: with flag bit 3 set
  // and neither readOnlyRemoteOk(aid) nor convertedToWritable, raises
  // Kiv::InternalException "write-update from readonly proxy: " and the
  // replicated entity's full name, before anything is read or changed.
  void kivInboundConsentCheck(AttributeId aid) const;
  // True while a change of aid that came from the peer is being applied.
  bool handlingFlowInFor(AttributeId aid) const noexcept { return flowInAttr_ != 0 && flowInAttr_ == aid; }
  void handlingFlowInForIs(AttributeId aid) noexcept { flowInAttr_ = aid; }

  // Starts a message about aid with the adapter's entity id and the header
  // fields every message of the model carries.
  void nextHeaderIs(AttributeId aid);
  // After a message: a dropped one sets the stop bit and aid's dirty bit in
  // the record (made if needed). Returns whether the message was written.
  bool writeCompleted(AttributeId aid);
  // A transaction marker message (docs/wire-format.md). False when the
  // output dropped it; the stop bit is then set.
  bool sendTransactionMarker(AttributeId aid, AttrTransactionType type, unsigned seq);
  // Drops whatever the record holds and starts a full transfer of the
  // entity: every attribute dirty; a collection transfer that was under way
  // is told to the peer as abandoned (marker 1) by the next pass.
  void restartFlowOut();

  // Operations the replicating classes override, in slot order.
  // The base pass writes the framework's own pending item (the orphan
  // announcement, at id 1) and returns where it must resume, or 0.
  virtual AttributeId handleAttrFlowOut(AttributeId aid);
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& fo);
  virtual void kivInstantiateSerialize();
  virtual Entity const* kivNotifierEntity() const;
  virtual Entity* kivNotifierEntity();
  virtual void doSerializeOrphan();
  // Applies (in null) or answers (in given) one attribute message; the base
  // handles ids the entity does not define: doBaseKivNboAttrLogSaMsg.
  virtual void handleAttrDeserialization(AttributeId aid, DeserializationOptions options, unsigned length,
                                         Ptr<NboAttrLog::In> const& in);
  // The framework's handling of a transaction marker: the inbound record of
  // a finished or abandoned transfer is dropped.
  virtual void handleAttrTransaction(AttributeId aid, AttrTransactionType type, unsigned seq);
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& desc, bool b,
                                             AttributeId aid);
  virtual void doNotification(AttributeId aid, void* data);
  virtual void kivDoZombieReactors(bool b);
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);
  // Sets a dirty bit of the derived record; the base knows none.
  virtual void kivDirtyIs(NboAttrLog::FlowOut& fo, AttributeId aid, bool dirty);
  // The replicated entity is going away: the adapter (and its notifiee)
  // forget it without touching its count, drop the record and leave the
  // demultiplexer, so that nothing reaches the entity afterwards.
  virtual void kivNotifierGone();
  // Removes the deletion marks that an unfinished transfer from the peer
  // left on the entity's collection members; the base has no collections.
  virtual void kivClearTransferMarks();

  // A value of attribute aid (a collection's id for its members) that is not
  // sent, for the reason text: counted here (unsentValues()) and reported to
  // the demultiplexer (Demuxer::valueUnsentIs), if there is one.
  void kivValueUnsent(AttributeId aid, String8 const& text) noexcept;
  std::uint64_t unsentValues() const noexcept { return unsent_; }
  // The step of a scheduled pass for attribute a raised text: what it was
  // writing is taken back, the attribute is reported (kivValueUnsent) and
  // left (its dirty bit, bookmark and parked string dropped, and a
  // collection transfer that it had begun told to the peer as abandoned, by
  // marker 1 in the next pass), so that the pass goes on with the next
  // attribute and does not meet the failure again until the next change.
  // at: what the record and the output held when the step began (from
  // kivStepStart), which tells whether the step had begun or continued a
  // collection transfer.
  struct StepStart {
    std::uint64_t messages = 0;
    bool underWay = false;
  };
  StepStart kivStepStart(NboAttrLog::FlowOut const& fo, AttributeId a) const noexcept;
  void kivStepFailed(NboAttrLog::FlowOut& fo, AttributeId a, StepStart const& at, String8 const& text) noexcept;
  // Runs one step of a scheduled pass for attribute a (step writes it),
  // containing its failure as kivStepFailed says; false when it failed.
  template <class Step>
  bool kivPassStep(NboAttrLog::FlowOut& fo, AttributeId a, Step&& step);

  // The single-change procedure that every outbound writer of a state agent
  // starts with, for attribute a (handle: its registered attribute, may be
  // empty). It returns at once when handlers are off (bit 13) or when the
  // change is the adapter's own application of the peer's change of a
  // (no echo); otherwise it clears is-active on every exit, writes nothing
  // when writes are suppressed (bits 5, 8), not enabled (bit 26), the
  // adapter is applying a change (bit 4) or there is no output, raises
  // through doThrowReadOnly without consent (bit 2), and then either calls
  // write() (the whole message) or marks a dirty in the record for a later
  // pass: the policy at the top of this header, bit 20 choosing between
  // prepareImmediateTransmission and writing whenever there is room. A
  // scalar's dirty bit is cleared when its current value is written (set
  // again if the message was dropped) and when the flags suppress it (bits
  // 5, 8, 26), so that no pass keeps meeting a bit that it can never clear.
  // A message that the format cannot carry (write() raises
  // Kiv::StreamException, the output having taken it back) is reported
  // through kivValueUnsent and left out; any other exception from write()
  // takes back what it wrote and leaves.
  template <class Write>
  void kivSingleChange(AttributeId a, Ptr<KivAttr const> const& handle, bool scalar, Write&& write);
  // The gate of a collection walk or a string sent in pieces: -1 when
  // handlers are off or the change is the peer's own (steps 1 and 2), 1 when
  // nothing is to be written (steps 4 and 5), 0 to go on; raises as above
  // without consent. Leaves is-active alone.
  int kivWalkGate(AttributeId a, Ptr<KivAttr const> const& handle);
  // Whether the orphan announcement has gone out (nothing may precede it).
  bool announced() const noexcept;
  // A change of a that is left to a later pass: a's dirty bit, and when a
  // transfer of a is under way (a bookmark or an end marker still to come)
  // the note that the transfer must run again, since the part already sent
  // misses the change.
  void kivDeferred(AttributeId a);

  // The sync-mode message of the peer: every adapter that replicates the
  // same entity under this adapter's id, in every demultiplexer, switches to
  // mode (with handlers off, bit 13, while it does, cleared however the
  // switch ends); the message channel, if any, goes to mode 3; after a full
  // sync (mode 1), an entity filed in the demultiplexer's directory gets the
  // entry state 3 and is-active is cleared.
  void kivSyncModeMsg(SyncMode mode);

  // Ends an attribute message's body: token 3 and nothing after it, else
  // Kiv::StreamException.
  static void kivBodyEnd(NboAttrLog::In& in);

  // Raises Kiv::StreamException "attribute-log message for attribute N,
  // which the entity does not have": nothing is applied.
  void doBaseKivNboAttrLogSaMsg(AttributeId aid, DeserializationOptions options, unsigned length,
                                Ptr<NboAttrLog::In> const& in);

 private:
  friend class NboAttrLog::Demuxer;
  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::FlowOut> flowOut_;
  Ptr<MsgChannel> msgChannel_;
  PtrInterface* owner_;
  NboAttrLog::Demuxer* demuxer_ = nullptr;  // set by the demultiplexer
  unsigned arg_;
  EntityId entityId_;
  SyncMode syncMode_ = kivSyncModeNone;
  AttributeId flowInAttr_ = 0;
  AttributeId remoteOk_ = 0;
  bool writable_ = false;
  std::uint64_t unsent_ = 0;
};

// Clears flag bit 4 (is-active) when it goes out of scope.
class ClearIsActiveAnchor {
 public:
  explicit ClearIsActiveAnchor(StreamAdapter* sa) noexcept : sa_(sa) {}
  ClearIsActiveAnchor(ClearIsActiveAnchor const&) = delete;
  ClearIsActiveAnchor& operator=(ClearIsActiveAnchor const&) = delete;
  ~ClearIsActiveAnchor() {
    if (sa_) sa_->flagIs(StreamAdapter::kIsActiveBit, false);
  }

 private:
  StreamAdapter* sa_;
};

// Sets or clears a flag bit for its lifetime and restores the old value.
class FlagAnchor {
 public:
  FlagAnchor(StreamAdapter* sa, unsigned bit, bool on) : sa_(sa), bit_(bit), old_(sa->flag(bit)) { sa->flagIs(bit, on); }
  FlagAnchor(FlagAnchor const&) = delete;
  FlagAnchor& operator=(FlagAnchor const&) = delete;
  ~FlagAnchor() { sa_->flagIs(bit_, old_); }

 private:
  StreamAdapter* sa_;
  unsigned bit_;
  bool old_;
};

template <class Write>
void StreamAdapter::kivSingleChange(AttributeId a, Ptr<KivAttr const> const& handle, bool scalar, Write&& write) {
  if (flag(kHandlersOffBit)) return;
  if (!flag(kIsActiveBit) && handlingFlowInFor(a)) return;
  ClearIsActiveAnchor clear(this);
  if (flag(kSuppressBit) || flag(kSuppress2Bit) || !flag(kOutboundBit)) {
    if (scalar && flowOut_) kivDirtyIs(*flowOut_, a, false);
    return;
  }
  if (flag(kIsActiveBit) || !out_) return;
  if (flag(kNeedsConsentBit) && !convertedToWritable(false)) doThrowReadOnly(handle, a);
  bool room = out_->hasSufficientBuffer() && announced();
  if (!flag(kWriteNowBit)) {
    if (!prepareImmediateTransmission(a, !room)) {
      kivDeferred(a);
      return;
    }
  } else if (!flag(kScheduledPassBit) && !room) {
    flowOutFor(a);
    kivDeferred(a);
    return;
  }
  if (scalar && flowOut_) kivDirtyIs(*flowOut_, a, false);
  try {
    write();
  } catch (StreamException const& e) {
    kivValueUnsent(a, e.text());
    return;
  } catch (...) {
    out_->messageTakeBack();
    throw;
  }
  writeCompleted(a);
}

template <class Step>
bool StreamAdapter::kivPassStep(NboAttrLog::FlowOut& fo, AttributeId a, Step&& step) {
  StepStart at = kivStepStart(fo, a);
  try {
    step();
    return true;
  } catch (Exception const& e) {
    kivStepFailed(fo, a, at, e.text());
  } catch (std::exception const& e) {
    kivStepFailed(fo, a, at, String8(e.what()));
  }
  return false;
}

}  // namespace Kiv
