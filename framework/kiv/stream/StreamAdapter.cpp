/*
 * Sends one entity's attribute changes over a stream and handles the transfers coming back. A
 * change passes kivWalkGate, gets a header from nextHeaderIs and ends in writeCompleted; when
 * there is no room or the message is dropped, flowOutFor makes a FlowOut record and kivDeferred
 * notes the attribute in it. That record is the state shared by the sending methods: it holds
 * stopped transfers, parked string positions, aborts still owed to the peer and an unsent
 * announcement. Where a demuxer is set it creates the record and finds adapters by entity id.
 * Failed steps and restarts turn half-sent transfers into pending aborts.
 */
#include "Kiv/StreamAdapter.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogFlow.h"
#include "Kiv/NboAttrLogFlowOut.h"
#include "Kiv/NboAttrLogSa.h"

namespace Kiv {

MsgChannel::~MsgChannel() = default;

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned n) {
  // The test has to come before the cast, because casting an unlisted number would give a SyncMode
  // that no case expects. So 2 passes and 3 throws.
  if (n > kivSyncModeResync) throwRangeException(format("SyncMode %u is not a sync mode (0 to 2)", n));
  return static_cast<SyncMode>(n);
}

StreamAdapter::StreamAdapter(Kiv_BitSet const& bits, unsigned arg, Ptr<NboAttrLog::Out> const& out,
                             PtrInterface* owner)
    : out_(out), owner_(owner), arg_(arg) {
  kiv_bitSetIs(bits);
}

StreamAdapter::~StreamAdapter() = default;

void StreamAdapter::flagIs(unsigned bit, bool on) {
  Kiv_BitSet b = kiv_bitSet();
  b.bitIs(bit, on);
  kiv_bitSetIs(b);
}

void StreamAdapter::kivFlowOutIs(Ptr<NboAttrLog::FlowOut> const& fo) {
  // Setting the same record again must do nothing, or the record still in use would be handed to
  // freeResyncState.
  if (fo == flowOut_) return;
  // The old record is moved aside and the new one installed before freeResyncState runs, so that
  // hook already finds the new state in flowOut_. The local reference keeps the old record alive
  // until the hook has returned.
  Ptr<NboAttrLog::FlowOut> old = std::move(flowOut_);
  flowOut_ = fo;
  if (old) freeResyncState(old);
}

NboAttrLog::FlowOut* StreamAdapter::flowOutFor(AttributeId aid) {
  // The record is made on first need. An existing one is returned as it is and keeps its own
  // attribute id; aid is stored just at creation. With a demuxer, createFlowOut must have
  // installed the record in flowOut_ by the time it returns, since the next step dereferences it.
  if (!flowOut_) {
    if (demuxer_)
      demuxer_->createFlowOut(this, ConnectDesc(), false, kNothingDirty);
    else
      kivFlowOutIs(flowOutIs(out_, ConnectDesc(), false, kNothingDirty));
    flowOut_->attrIdIs(aid);
  }
  return flowOut_.get();
}

NboAttrLog::Demuxer* StreamAdapter::streamDemuxer() const noexcept {
  if (demuxer_) return demuxer_;
  // Without a demuxer of its own the adapter looks for the one belonging to the input paired with
  // its output. The result is null when there is no output, so callers test it.
  return out_ ? demuxFor(out_->pairedIn().get()) : nullptr;
}

void StreamAdapter::syncModeIs(SyncMode m) { syncMode_ = m; }

int StreamAdapter::kivWalkGate(AttributeId a, Ptr<KivAttr const> const& handle) {
  // The answer is -1 when handlers are off or the attribute is just being received on this stream,
  // 1 when the stream may not write now, and 0 when the write may go ahead. The order counts: the
  // read-only test comes last, so a suppressed or inactive stream answers 1 instead of throwing.
  if (flag(kHandlersOffBit)) return -1;
  if (!flag(kIsActiveBit) && handlingFlowInFor(a)) return -1;
  if (flag(kSuppressBit) || flag(kSuppress2Bit) || !flag(kOutboundBit) || flag(kIsActiveBit) || !out_) return 1;
  if (flag(kNeedsConsentBit) && !convertedToWritable(false)) doThrowReadOnly(handle, a);
  return 0;
}

// Having no record means that no announcement is waiting, so the entity counts as announced.
bool StreamAdapter::announced() const noexcept { return !flowOut_ || !flowOut_->orphanPending(); }

void StreamAdapter::kivDeferred(AttributeId a) {
  // flowOut_ must exist here, so callers go through flowOutFor first. If a transfer of the
  // attribute is parked at a bookmark or still owes its end, the change is also noted as made
  // during the transfer, because the part already sent may be out of date.
  NboAttrLog::FlowOut* fo = flowOut_.get();
  kivDirtyIs(*fo, a, true);
  if (kivFlowOutHasBookmark(fo, a) || fo->endPending(a))
    fo->changedDuringTransferIs(a, true);
}

void StreamAdapter::kivSyncModeMsg(SyncMode mode) {
  Entity const* entity = kivNotifierEntity();
  if (hasUnifiedEntityId()) {
    // The matching adapters are gathered first and held by reference, so the mode changes below
    // neither run inside the demuxer iteration nor lose an adapter halfway.
    std::vector<Ptr<StreamAdapter>> same;
    for (NboAttrLog::Demuxer* d : globalNboAttrLogDemuxerManager().nboDemuxerIterator())
      if (StreamAdapter* r = d->reactor(entityId_); r && r->kivNotifierEntity() == entity) same.emplace_back(r);
    for (Ptr<StreamAdapter> const& r : same) {
      r->flagIs(kHandlersOffBit, true);
      // The destructor switches the handlers on again even if syncModeIs throws; otherwise
      // kivWalkGate would go on answering -1 for that adapter.
      struct Clear {
        StreamAdapter* sa;
        ~Clear() { sa->flagIs(kHandlersOffBit, false); }
      } clear{r.get()};
      r->syncModeIs(mode);
    }
  }
  if (msgChannel_) msgChannel_->modeIs(3);
  // A full sync of an entity filed in the connection's directory: its entry
  // is marked synchronised (state 3).
  NboAttrLog::Demuxer* d = streamDemuxer();
  if (mode == kivSyncModeFull && entity && d) {
    Dir::Key key = Dir::keyOf(*entity);
    // The entry is found by type and name, which another object could also carry. The pointer
    // comparison makes sure that the entry stands for this very entity before its state is
    // changed.
    if (Dir::Entry* entry = d->dir()->entry(key.type, key.name); entry && entry->entity.get() == entity) {
      flagIs(kIsActiveBit, false);
      entry->state = 3;
    }
  }
}

void StreamAdapter::kivBodyEnd(NboAttrLog::In& in) {
  // The end token must be the last thing in the body. Two bytes left after it raise the second
  // exception, so a message longer than its reader expects is not accepted silently.
  if (in.nextToken() != Connection::Out::kivTransactEnd)
    throwStreamException("attribute-log message body does not end with token 3");
  if (in.remaining()) throwStreamException(format("attribute-log message has %zu bytes after its body", in.remaining()));
}

void StreamAdapter::hasNotificationActiveIs(bool b) { kivNotificationActiveIs(b); }
bool StreamAdapter::isStreamAdapter() const { return true; }

bool StreamAdapter::continueFlowOut() const noexcept { return out_ && out_->hasSufficientBuffer(); }

bool StreamAdapter::prepareImmediateTransmission(AttributeId aid, bool noRoom) {
  // A scheduled pass goes ahead whatever the room. Otherwise a lack of room creates the record and
  // answers false, and marking the attribute is left to the caller.
  if (flag(kScheduledPassBit) || !noRoom) return true;
  flowOutFor(aid);
  return false;
}

void StreamAdapter::doThrowReadOnly(Ptr<KivAttr const> const& handle, AttributeId aid) const {
  String8 name;
  if (handle)
    name = handle->name();
  else if (Entity const* e = const_cast<StreamAdapter*>(this)->kivNotifierEntity())
    name = e->attributeString(aid);
  else
    name = format("attribute(%d)", static_cast<int>(aid));
  throwRangeException(String8("attribute ") + name.view() + " is read-only on this stream");
}

void StreamAdapter::kivInboundConsentCheck(AttributeId aid) const {
  // The conversion is tried last, after the cheaper reasons to accept the update have failed.
  if (!flag(kInboundConsentBit) || readOnlyRemoteOk(aid) || convertedToWritable(false)) return;
  Entity const* e = kivNotifierEntity();
  throwInternalException(String8("write-update from readonly proxy: ") + (e ? e->fullName().view() : "?"));
}

void StreamAdapter::nextHeaderIs(AttributeId aid) {
  // The header must be set before anything is streamed into out_, which may not be null here.
  NboAttrLog::MsgHeader h;
  h.entityId = entityId_;
  h.attrId = aid;
  out_->nextHeaderIs(h);
}

namespace {
// The attribute a message is about: a deletion's negated id names its
// collection. INT_MIN has no negation and names no attribute.
AttributeId collectionOf(AttributeId aid) noexcept {
  if (aid >= 0) return aid;
  // For example, -7 gives 7.
  return aid == std::numeric_limits<AttributeId>::min() ? 0 : -aid;
}
}  // namespace

bool StreamAdapter::writeCompleted(AttributeId aid) {
  // Closing the message is what shows whether it was dropped, so the test must follow messageEnd.
  // A dropped deletion with id -7 is recorded under its collection, attribute 7, and the
  // collection is then sent again as a deferred change.
  out_->messageEnd();
  if (!out_->lastMessageDropped()) return true;
  AttributeId a = collectionOf(aid);
  NboAttrLog::FlowOut* fo = flowOutFor(a);
  fo->stoppedIs(true);
  // As any deferred change: a change of a member dropped while a transfer of
  // its collection is under way makes the transfer run again.
  kivDeferred(a);
  return false;
}

bool StreamAdapter::sendTransactionMarker(AttributeId aid, AttrTransactionType type, unsigned seq) {
  nextHeaderIs(aid);
  out_ << Connection::Out::kivTransactMarker << static_cast<unsigned char>(type) << seq;
  out_->messageEnd();
  if (!out_->lastMessageDropped()) return true;
  // Unlike writeCompleted this marks no attribute as deferred; the false result tells the caller
  // that the marker did not go out.
  flowOutFor(aid)->stoppedIs(true);
  return false;
}

void StreamAdapter::restartFlowOut() {
  // Everything needed from the old record is copied before kivFlowOutIs(nullptr) can destroy it. A
  // transfer parked at a bookmark or waiting for its end cannot be continued by the new record, so
  // it becomes an abort. An attribute listed twice does no harm, as pendingAbortIs ignores
  // duplicates.
  std::vector<AttributeId> aborts;
  bool orphan = false;
  if (NboAttrLog::FlowOut* old = flowOut_.get()) {
    for (auto it = old->pendingAbortIterator(); !it.done(); it.advance()) aborts.push_back(it->fwkKey());
    if (old->bookmark()) aborts.push_back(old->bookmark()->aid);
    for (AttributeId a : old->endPendings()) aborts.push_back(a);
    orphan = old->orphanPending();
  }
  kivFlowOutIs(nullptr);
  if (demuxer_)
    demuxer_->createFlowOut(this, ConnectDesc(), false, 0);
  else
    kivFlowOutIs(flowOutIs(out_, ConnectDesc(), false, 0));
  for (AttributeId a : aborts) flowOut_->pendingAbortIs(a);
  flowOut_->orphanPendingIs(orphan);
}

AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) {
  NboAttrLog::FlowOut* fo = flowOut_.get();
  // Zero means that nothing is left to announce, 1 that the announcement was dropped. The orphan
  // mark is cleared after a message that got through, so a dropped one is tried again on the next
  // call.
  if (!fo || !fo->orphanPending()) return 0;
  try {
    doSerializeOrphan();
  } catch (StreamException const& e) {
    // An announcement that the format cannot carry (a name over the string
    // limit): the peer can never learn of the entity, so nothing of it may
    // go out on this stream. The adapter stops writing (bit 26) and drops
    // its record.
    kivValueUnsent(kOrphanAttrId, e.text());
    flagIs(kOutboundBit, false);
    kivFlowOutIs(nullptr);
    return 0;
  }
  out_->messageEnd();
  if (out_->lastMessageDropped()) {
    fo->stoppedIs(true);
    return 1;
  }
  fo->orphanPendingIs(false);
  return 0;
}

void StreamAdapter::freeResyncState(Ptr<NboAttrLog::FlowOut> const&) {}
void StreamAdapter::kivInstantiateSerialize() {}
Entity const* StreamAdapter::kivNotifierEntity() const { return dynamic_cast<Entity const*>(notifierRaw()); }
Entity* StreamAdapter::kivNotifierEntity() { return const_cast<Entity*>(dynamic_cast<Entity const*>(notifierRaw())); }
void StreamAdapter::doSerializeOrphan() {}

void StreamAdapter::handleAttrDeserialization(AttributeId aid, DeserializationOptions options, unsigned length,
                                              Ptr<NboAttrLog::In> const& in) {
  doBaseKivNboAttrLogSaMsg(aid, options, length, in);
}

void StreamAdapter::handleAttrTransaction(AttributeId aid, AttrTransactionType type, unsigned) {
  if (!demuxer_ || type == kivTransactionStart) return;
  NboAttrLog::FlowIn* fi = demuxer_->flowIn(entityId_);
  // A marker for some other attribute must not end the transfer in progress.
  if (!fi || fi->aid() != aid) return;
  // The transfer is over; a string still arriving in pieces stays.
  fi->aidIs(0);
  fi->handlingTransactionIs(false);
  if (!fi->iter()) demuxer_->flowInDel(entityId_);
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& desc, bool b,
                                                  AttributeId aid) {
  return makePtr<NboAttrLog::FlowOut>(out, this, desc, b, aid);
}

void StreamAdapter::doNotification(AttributeId, void*) {}
void StreamAdapter::kivDoZombieReactors(bool b) { kivMarkedForDeletionIs(b); }
void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const&) {}
// Nothing is recorded here, so the dirty marks set by kivDeferred and cleared by kivStepFailed
// take effect just where this is overridden.
void StreamAdapter::kivDirtyIs(NboAttrLog::FlowOut&, AttributeId, bool) {}
void StreamAdapter::kivClearTransferMarks() {}

void StreamAdapter::kivValueUnsent(AttributeId aid, String8 const& text) noexcept {
  ++unsent_;
  if (NboAttrLog::Demuxer* d = streamDemuxer()) d->valueUnsentIs(*this, aid, text);
}

StreamAdapter::StepStart StreamAdapter::kivStepStart(NboAttrLog::FlowOut const& fo, AttributeId a) const noexcept {
  // Taken before a step so that kivStepFailed can tell whether the peer has seen any of the
  // transfer.
  return {out_ ? out_->messagesWritten() : 0, kivFlowOutHasBookmark(&fo, a) || fo.endPending(a)};
}

void StreamAdapter::kivStepFailed(NboAttrLog::FlowOut& fo, AttributeId a, StepStart const& at,
                                  String8 const& text) noexcept {
  if (out_) out_->messageTakeBack();
  // If the count was 5 at the start and is 6 now, the peer has received a part and must be sent an
  // abort. With 5 both times and no transfer under way there is nothing to abort.
  bool began = at.underWay || (out_ && out_->messagesWritten() != at.messages);
  try {
    if (kivFlowOutHasBookmark(&fo, a)) fo.bookmarkDel();
    if (fo.attrId() == a && fo.valueIter()) {
      delete fo.valueIter();
      // The record owns the iterator, so the pointer must be cleared or the FlowOut destructor
      // would delete it a second time.
      fo.valueIterIs(nullptr);
    }
    fo.endPendingIs(a, false);
    fo.changedDuringTransferIs(a, false);
    // The peer clears the marks of a transfer that will not end.
    if (began) fo.pendingAbortIs(a);
  } catch (...) {
    // Only the bookkeeping of the sets can fail (memory); the attribute is
    // left all the same.
  }
  kivDirtyIs(fo, a, false);
  kivValueUnsent(a, text);
}

void StreamAdapter::kivNotifierGone() {
  // Keeps the adapter alive to the end of the method, should reactorDel drop the last other
  // reference.
  Ptr<StreamAdapter> hold(this);
  kivNotifierForget();
  kivFlowOutIs(nullptr);
  if (demuxer_) demuxer_->reactorDel(entityId_);
}

void StreamAdapter::doBaseKivNboAttrLogSaMsg(AttributeId aid, DeserializationOptions, unsigned,
                                             Ptr<NboAttrLog::In> const&) {
  // Reached when no override has recognised the attribute id of an incoming message.
  throwStreamException(
      format("attribute-log message for attribute %d, which the entity does not have", static_cast<int>(aid)));
}

// Entity::KivNboAttrLogSa

Entity::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet const& bits, unsigned arg, Ptr<NboAttrLog::Out> const& out,
                                         PtrInterface* owner)
    : StreamAdapter(bits, arg, out, owner) {}

Entity::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

void Entity::KivNboAttrLogSa::onNotificationException(AttributeId aid) {
  ++notificationExceptions_;
  Ptr<NboAttrLog::Out> out = nboAttrLogOut();
  if (!out) return;
  // The half-written message is withdrawn first, then the change is kept as deferred. flowOutFor
  // must precede kivDeferred, which needs the record.
  out->messageTakeBack();
  AttributeId a = collectionOf(aid);
  try {
    flowOutFor(a);
    kivDeferred(a);
  } catch (...) {
    // Without memory for the record the change cannot be kept; raising here
    // would stop the entity's notification of its other observers.
  }
}
void Entity::KivNboAttrLogSa::onZeroReferences() {
  Ptr<StreamAdapter> hold(this);
  // The id may by now be registered to a different adapter, which must stay, so the entry is
  // removed just when it is this one.
  if (NboAttrLog::Demuxer* d = streamDemuxer(); d && d->reactor(entityId()) == this) d->reactorDel(entityId());
}

// FlowOut

namespace NboAttrLog {

PendingAbort::~PendingAbort() = default;

FlowOut::FlowOut(Ptr<Out> const& out, StreamAdapter* sa, ConnectDesc const&, bool, AttributeId)
    : out_(out), sa_(sa) {}

FlowOut::~FlowOut() {
  bookmarkDel();
  delete valueIter_;
}

bool FlowOut::hasDirtyAttributes() const {
  // A parked string position is a transfer that must go on.
  return orphanPending_ || pendingAborts_.members() != 0 || !endPending_.empty() || valueIter_;
}

void FlowOut::bookmarkDel() noexcept {
  // The key is released by the function stored beside it. Resetting the bookmark afterwards makes
  // a second call harmless, as when the destructor follows an explicit delete.
  if (bookmark_.key) bookmark_.free(bookmark_.key);
  bookmark_ = Bookmark{0, nullptr, nullptr};
}

void FlowOut::pendingAbortIs(AttributeId aid) {
  if (pendingAborts_.member(aid)) return;
  auto entry = makePtr<PendingAbort>(aid);
  pendingAborts_.newMember(entry.get(), PendingAbortMap::reversedHash(aid));
}

void FlowOut::pendingAbortDel(AttributeId aid) noexcept { pendingAborts_.memberDel(aid); }

void FlowOut::changedDuringTransferIs(AttributeId aid, bool b) {
  if (b)
    changed_.insert(aid);
  else
    changed_.erase(aid);
}

void FlowOut::endPendingIs(AttributeId aid, bool b) {
  if (b)
    endPending_.insert(aid);
  else
    endPending_.erase(aid);
}

}  // namespace NboAttrLog
}  // namespace Kiv
