/*
 * Connects an attribute-log input to the stream adapters of its entities, one per entity id, and
 * lets those adapters write their changes out. Incoming messages pass from processInput through
 * handleMessage, which sorts failures, to dispatch, which hands them to an adapter or to orphan.
 * An orphan announcement finds or makes an entity and registers its adapter under the peer's id.
 * In the other direction runFlowOut gives waiting adapters turns. Announced entities and held
 * string pieces are counted both per connection and in the global manager, and the two counts must
 * move together.
 */
#include "Kiv/NboAttrLogDemuxer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Kiv/Exception.h"
#include "Kiv/Format.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLogFlowOut.h"
#include "Kiv/NboAttrLogSa.h"

namespace Kiv {

PeerLimitException::~PeerLimitException() = default;

Dir::~Dir() = default;

Dir::Key Dir::keyOf(Entity const& e) {
  KivType const* t = e.fwkType();
  // An entity without a type is filed under an empty type name.
  return Key{t ? t->fullName() : String8(), e.name()};
}

Dir::Entry* Dir::entry(String8 const& type, Name const& name) noexcept {
  auto it = entries_.find(Key{type, name});
  return it == entries_.end() ? nullptr : &it->second;
}

// A key already held gets the new entity and its state back at 0. The directory's size limit is
// not tested here; orphan tests it before calling.
Dir::Entry& Dir::entryIs(Ptr<Entity> const& e) {
  Entry& entry = entries_[keyOf(*validPtr(e))];
  entry.entity = e;
  entry.state = 0;
  return entry;
}

void Dir::entryDel(String8 const& type, Name const& name) noexcept { entries_.erase(Key{type, name}); }

NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager() {
  // Never destroyed: demultiplexers with static storage may outlive any
  // ordering of static destructors.
  static auto* manager = new NboAttrLog::DemuxerManager;
  return *manager;
}

NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in) noexcept { return in ? in->demuxer() : nullptr; }

namespace NboAttrLog {

Demuxer::Demuxer(Ptr<In> const& in, std::uint32_t idSpace) noexcept
    : in_(in), idSpace_(idSpace), dir_(makePtr<Dir>()) {}

Ptr<Demuxer> Demuxer::DemuxerIs(Ptr<In> const& in, std::uint32_t idSpace) {
  validPtr(in);
  if (in->demuxer_) throwInternalException("attribute-log input already has a demultiplexer");
  // The caller gets the owning reference. The input and the manager receive plain pointers, which
  // the destructor must take back.
  Ptr<Demuxer> d(new Demuxer(in, idSpace), adoptRef);
  in->demuxer_ = d.get();
  globalNboAttrLogDemuxerManager().demuxers_.push_back(d.get());
  return d;
}

Demuxer::~Demuxer() {
  // Disconnect: every adapter drops what waits to be written and the marks
  // of the peer's unfinished transfers, and leaves before it is released.
  auto table = std::move(reactors_);
  // A moved-from map has no guaranteed content, so it is cleared: calls made while the adapters
  // are being detached must find none registered.
  reactors_.clear();
  for (auto& [key, sa] : table) {
    sa->kivFlowOutIs(nullptr);
    sa->kivClearTransferMarks();
    sa->demuxer_ = nullptr;
  }
  table.clear();
  // The manager outlives this object, so this connection's share of the process-wide totals has to
  // be taken off here.
  for (auto& [key, fi] : flowIns_) uncountPieces(fi);
  globalNboAttrLogDemuxerManager().announced_ -= announced_.size();
  in_->demuxer_ = nullptr;
  auto& list = globalNboAttrLogDemuxerManager().demuxers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Demuxer::reactorIs(Ptr<StreamAdapter> const& sa) {
  validPtr(sa);
  if (sa->demuxer_ == this) return;
  if (sa->demuxer_) throwInternalException("stream adapter is registered with another demultiplexer");
  // Set while orphan is making an agent. An adapter that registers itself in that time must get
  // the peer's id, not a fresh one of this side.
  if (adopting_.isAssigned()) {
    reactorIs(sa, adopting_);
    return;
  }
  // Ids of this side are odd: nextId_ at 2 or 3 gives 3, and after the step of 2 the next is 5.
  // The counter moves only once the slot has proved free.
  EntityId id{nextId_ | 1u, idSpace_};
  auto& slot = reactors_[keyOf(id)];
  if (slot) throwInternalException(format("entity id (%u, %u) is in use", id.first, id.second));
  nextId_ += 2;
  slot = sa;
  sa->entityIdIs(id);
  sa->demuxer_ = this;
  createFlowOut(sa.get(), ConnectDesc(), false, 0)->orphanPendingIs(true);
}

void Demuxer::reactorIs(Ptr<StreamAdapter> const& sa, EntityId id) {
  validPtr(sa);
  if (!id.isAssigned()) throwInternalException("stream adapter registered under an unassigned entity id");
  auto found = reactors_.find(keyOf(id));
  // The same adapter may be registered again under its id. orphan relies on this, because the
  // adapter may already have registered itself through adopting_.
  if (found != reactors_.end() && found->second != sa)
    throwInternalException(format("entity id (%u, %u) is in use", id.first, id.second));
  reactors_[keyOf(id)] = sa;
  sa->entityIdIs(id);
  sa->demuxer_ = this;
}

StreamAdapter* Demuxer::reactor(EntityId id) const noexcept {
  auto it = reactors_.find(keyOf(id));
  return it == reactors_.end() ? nullptr : it->second.get();
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId id) {
  auto it = reactors_.find(keyOf(id));
  if (it == reactors_.end()) return nullptr;
  // Moved out before the erase so that the adapter survives it and can be handed to the caller
  // after its ties are cut.
  Ptr<StreamAdapter> sa = std::move(it->second);
  reactors_.erase(it);
  // Only ids announced by the peer are in this set, so removing an adapter with an id of this side
  // leaves the process-wide count alone.
  if (announced_.erase(keyOf(id))) --globalNboAttrLogDemuxerManager().announced_;
  flowInDel(id);
  sa->kivFlowOutIs(nullptr);
  sa->kivClearTransferMarks();
  sa->demuxer_ = nullptr;
  return sa;
}

Ptr<FlowOut> const& Demuxer::createFlowOut(StreamAdapter* sa, ConnectDesc const& desc, bool b, AttributeId aid) {
  sa->kivFlowOutIs(sa->flowOutIs(sa->nboAttrLogOut(), desc, b, aid));
  return sa->flowOut();
}

std::size_t Demuxer::runFlowOut() {
  // Adapters and hooks called from here might release the last outside reference; this one keeps
  // the object alive until the return.
  Ptr<Demuxer> hold(this);
  struct Turn {
    std::uint64_t key;
    Ptr<StreamAdapter> sa;
    bool active;
  };
  // A snapshot, because a pass may add or remove adapters and so change the map. Adapters that
  // join during the call wait for the next one.
  std::vector<Turn> turns;
  // Starts at the saved turn and wraps round: with keys 3, 5 and 9 and turn_ at 6, the order is 9,
  // 3, 5. Low keys therefore cannot starve the others when room is short.
  auto first = reactors_.lower_bound(turn_);
  for (auto it = first; it != reactors_.end(); ++it)
    if (it->second->flowOut()) turns.push_back({it->first, it->second, true});
  for (auto it = reactors_.begin(); it != first; ++it)
    if (it->second->flowOut()) turns.push_back({it->first, it->second, true});
  // One pass of the adapter; false when it has nothing more to do in this
  // call: its record is done, its pass made no progress, or it failed.
  auto pass = [this](Turn& t) {
    StreamAdapter& sa = *t.sa;
    // Holding the old record keeps its address from being reused, so the comparison after the pass
    // reliably shows whether it was replaced.
    Ptr<FlowOut> fo = sa.flowOut();
    Out* out = sa.nboAttrLogOut().get();
    if (!fo || !out) return false;
    // Closes a message left open earlier, which raises the written count, before that count is
    // taken as the mark for progress.
    out->messageEnd();
    std::uint64_t before = out->messagesWritten();
    AttributeId from = fo->resumeAttr();
    AttributeId next = 0;
    try {
      next = sa.handleAttrFlowOut(from);
      out->messageEnd();
    } catch (std::exception const& e) {
      // The unfinished message has to go before the failure is reported, or its partial bytes
      // would stay in the output. The record is kept; returning false only ends this adapter's
      // turns in the current call.
      out->messageTakeBack();
      valueUnsentIs(sa, fo->attrId(), String8(e.what()));
      return false;
    }
    if (sa.flowOut() != fo) return true;  // the pass replaced the record
    fo->resumeAttrIs(next);
    // A resume point of 0 alone does not finish the record: attributes still dirty keep it for
    // another pass from the start.
    if (next == 0 && !fo->hasDirtyAttributes()) {
      sa.kivFlowOutIs(nullptr);
      return false;
    }
    // A pass that wrote nothing and resumes where it started would do the
    // same again: it waits for the next call.
    return !(out->messagesWritten() == before && next == from);
  };
  for (bool more = true; more;) {
    more = false;
    for (Turn& t : turns) {
      if (!t.active) continue;
      Out* out = t.sa->nboAttrLogOut().get();
      if (!out || !out->hasSufficientBuffer()) {
        // No room: this adapter's turn comes first next time.
        if (out) {
          turn_ = t.key;
          // Stops the whole call, not just this round: the break leaves the inner loop, and false
          // ends the outer one even if earlier adapters made progress.
          more = false;
          break;
        }
        t.active = false;
        continue;
      }
      turn_ = t.key + 1;
      t.active = pass(t);
      more = more || t.active;
    }
  }
  std::size_t waiting = 0;
  for (Turn const& t : turns)
    if (t.sa->flowOut()) ++waiting;
  // Counts the snapshot's adapters that still have a record, including those that failed or made
  // no progress.
  return waiting;
}

void Demuxer::valueUnsentIs(StreamAdapter const& sa, AttributeId aid, String8 const& text) noexcept {
  // Counted even when no hook is set or the hook throws.
  ++unsentValues_;
  if (!unsentHook_) return;
  try {
    unsentHook_(Unsent{sa.entityId(), sa.kivNotifierEntity(), aid, text});
  } catch (...) {
    // Dropped: see the header.
  }
}

FlowIn* Demuxer::flowIn(EntityId id) noexcept {
  auto it = flowIns_.find(keyOf(id));
  return it == flowIns_.end() ? nullptr : &it->second;
}

FlowIn* Demuxer::flowInIs(EntityId id) { return &flowIns_[keyOf(id)]; }

void Demuxer::flowInDel(EntityId id) noexcept {
  auto it = flowIns_.find(keyOf(id));
  if (it == flowIns_.end()) return;
  uncountPieces(it->second);
  flowIns_.erase(it);
}

// Lowers both totals by the same amount and zeroes the record's share, so a second call takes
// nothing off twice.
void Demuxer::uncountPieces(FlowIn& fi) noexcept {
  heldPieceBytes_ -= fi.heldBytes_;
  globalNboAttrLogDemuxerManager().pieceBytes_ -= fi.heldBytes_;
  fi.heldBytes_ = 0;
}

void Demuxer::countPieces(EntityId id) {
  // Counts the capacity of the text rather than its length, since reserved memory is held too.
  if (FlowIn* fi = flowIn(id)) countPieces(id, *fi, fi->iter() ? fi->iter()->text.capacity() : 0);
}

// Unlike countPieces by id, this creates the record if there is none, so room can be counted
// before any piece is stored.
void Demuxer::pieceRoomIs(EntityId id, std::uint64_t bytes) { countPieces(id, *flowInIs(id), bytes); }

void Demuxer::countPieces(EntityId id, FlowIn& fi, std::uint64_t now) {
  std::uint64_t was = fi.heldBytes_;
  if (now == was) return;
  DemuxerManager& manager = globalNboAttrLogDemuxerManager();
  // The old share goes off before the new one is added: growing from 100 to 300 bytes raises each
  // total by 200.
  uncountPieces(fi);
  fi.heldBytes_ = now;
  heldPieceBytes_ += now;
  std::uint64_t total = manager.pieceBytes_ += now;
  // Giving memory back never refuses the peer, even if a total is still above its limit.
  if (now < was) return;
  String8 refusal;
  if (heldPieceBytes_ > limits_.maxHeldPieceBytes)
    refusal = format("peer holds %llu bytes of strings in pieces, beyond this connection's limit of %llu bytes",
                     static_cast<unsigned long long>(heldPieceBytes_),
                     static_cast<unsigned long long>(limits_.maxHeldPieceBytes));
  else if (std::uint64_t budget = manager.budget().maxHeldPieceBytes; total > budget)
    refusal = format("peers hold %llu bytes of strings in pieces, beyond the process's budget of %llu bytes",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(budget));
  if (refusal.empty()) return;
  // Nothing of the string is kept.
  uncountPieces(fi);
  fi.iterIs(nullptr);
  // flowInDel destroys the record that fi refers to, so fi must not be touched afterwards.
  if (fi.aid() == 0) flowInDel(id);
  throw PeerLimitException(refusal);
}

void Demuxer::bad(MsgHeader const& h, String8 const& text) {
  ++badMessages_;
  lastBad_ = text;
  if (hook_) hook_(h, text);
}

// Returns the number of messages taken, bad ones included, and stops at most so that a busy peer
// cannot hold the caller for ever.
std::size_t Demuxer::processInput(std::size_t most) {
  Ptr<Demuxer> hold(this);
  std::size_t n = 0;
  // A refused stream was reported when it was refused; nothing more comes.
  if (in_->refused() || !refusal_.empty()) return 0;
  while (n < most) {
    try {
      if (!in_->nextMessage()) break;
    } catch (Exception const& e) {
      ++n;
      // No header was accepted for this message, so an empty one is reported. Unless the input
      // refused the stream, it has already arranged to skip the message, and reading can go on.
      bad(MsgHeader(), e.text());
      if (in_->refused()) break;
      continue;
    }
    ++n;
    try {
      handleMessage();
    } catch (PeerLimitException const&) {
      break;  // counted and reported; the peer is refused
    }
  }
  return n;
}

void Demuxer::handleMessage() {
  Ptr<Demuxer> hold(this);
  // Copied up front because the error reports and the piece count need it after dispatch has run.
  MsgHeader const h = in_->header();
  try {
    // A refusal is permanent: once set, each further message handed in is reported as bad and the
    // limit exception is thrown again.
    if (!refusal_.empty()) throw PeerLimitException(refusal_);
    try {
      dispatch();
    } catch (...) {
      // A message that failed may still have dropped pieces.
      countPieces(h.entityId);
      // If countPieces itself finds a limit passed, its exception leaves instead of this one and
      // the peer is refused.
      throw;
    }
    countPieces(h.entityId);
  } catch (PeerLimitException const& e) {
    bad(h, e.text());
    refusal_ = e.text();
    // Only limit failures leave this method from here, which makes processInput stop. The two
    // handlers below report the message and let the stream continue.
    throw;
  } catch (Exception const& e) {
    bad(h, e.text());
  } catch (std::exception const& e) {
    bad(h, e.what());
  }
  if (stepTold_ || !inStep()) return;
  // Set before the hook runs, so a nested call cannot tell the same step twice.
  stepTold_ = true;
  // Calls a copy, so that the hook may replace or clear stepHook_ while it runs.
  if (std::function<void()> hook = stepHook_) hook();
}

bool Demuxer::inStep() const noexcept {
  if (!peerInStep_) return false;
  for (auto const& [key, fi] : flowIns_)
    if (fi.iter()) return false;  // a string in pieces is incomplete
  return true;
}

bool Demuxer::inStepMessageIs() {
  // Without a paired output nothing can be sent, and the answer is false, as it is when the output
  // drops the message.
  Out* out = in_->pairedOut();
  if (!out) return false;
  MsgHeader h;
  h.entityId = EntityId{1, 0};
  h.attrId = kInStepAttrId;
  h.update = true;
  out->nextHeaderIs(h);
  out->appendU8(Connection::Out::kivTransactBegin);
  out->appendU8(Connection::Out::kivTransactEnd);
  out->messageEnd();
  return !out->lastMessageDropped();
}

void Demuxer::dispatch() {
  MsgHeader const h = in_->header();
  // The input has already moved past this message, so throwing here loses this message only and
  // later ones still line up.
  if (!in_->headerFault().empty()) throwStreamException(in_->headerFault());
  // Entity id (1, 0) with either of two special attributes addresses the demultiplexer itself, so
  // both are tested before the adapter look-up.
  if (h.entityId == EntityId{1, 0} && h.attrId == StreamAdapter::kOrphanAttrId) {
    orphan();
    return;
  }
  if (h.entityId == EntityId{1, 0} && h.attrId == kInStepAttrId) {
    if (in_->nextToken() != Connection::Out::kivTransactBegin)
      throwStreamException("attribute-log in-step message does not begin with token 1");
    StreamAdapter::kivBodyEnd(*in_);
    // Reached only after the body has been read without a throw; a malformed message leaves the
    // flag as it was.
    peerInStep_ = true;
    return;
  }
  // Holds the adapter through its handler, which might otherwise be destroyed by a removal during
  // the call.
  Ptr<StreamAdapter> sa(reactor(h.entityId));
  if (!sa)
    throwStreamException(
        format("attribute-log message for entity id (%u, %u), which is not known", h.entityId.first, h.entityId.second));
  Connection::Out::TransactToken token = in_->nextToken();
  if (token == Connection::Out::kivTransactMarker) {
    std::uint8_t type = in_->nextU8();
    if (type > StreamAdapter::kivTransactionEnd)
      throwStreamException(format("attribute-log transaction type %u is not 0, 1 or 2", type));
    std::uint32_t seq = in_->nextU32();
    if (in_->remaining())
      throwStreamException(format("attribute-log message has %zu bytes after its body", in_->remaining()));
    // A marker changes the entity (marker 2 removes the members the
    // transfer did not bring): it needs the same consent as any change.
    sa->kivInboundConsentCheck(h.attrId);
    sa->handleAttrTransaction(h.attrId, static_cast<StreamAdapter::AttrTransactionType>(type), seq);
    return;
  }
  if (token != Connection::Out::kivTransactBegin)
    throwStreamException("attribute-log message body does not begin with token 1 or 2");
  sa->handleAttrDeserialization(h.attrId, StreamAdapter::DeserializationOptions(),
                                static_cast<unsigned>(in_->remaining()), nullptr);
}

// Reads the complete announcement and makes its checks before changing anything. Range and stream
// errors cost just this message, while exceeded limits throw PeerLimitException and refuse the
// peer.
void Demuxer::orphan() {
  if (in_->nextToken() != Connection::Out::kivTransactBegin)
    throwStreamException("attribute-log orphan announcement does not begin with token 1");
  auto section = [this](std::uint8_t want) {
    std::uint8_t s = in_->nextSection();
    if (s != want)
      throwStreamException(format("attribute-log orphan announcement has section %u where %u belongs", s, want));
  };
  section(1);
  TypeId type = in_->nextTypeId();
  section(3);
  char const* const named = in_->pos_;  // where the type reads the name again
  Name name = in_->nextString();
  section(4);
  EntityId id = in_->nextEntityId();
  StreamAdapter::kivBodyEnd(*in_);
  if (!id.isAssigned()) throwStreamException("attribute-log orphan announcement of an unassigned entity id");
  // Ids of this side's space name this side's own entities: a peer that
  // announces one (both ends on one space) would have its changes applied
  // to them.
  if (id.second == idSpace_)
    throwRangeException(format("orphan announcement of entity id (%u, %u), which lies in this side's own id space %u",
                               id.first, id.second, idSpace_));

  KivType const* t = KivType::typeNode(type.name());
  if (!t) throwRangeException(String8("orphan announcement names the unknown type '") + type.name().view() + "'");
  if (!t->isEntity())
    throwRangeException(String8("orphan announcement names the type '") + type.name().view() +
                        "', which is not an entity type");
  if (StreamAdapter* known = reactor(id)) {
    Entity const* e = known->kivNotifierEntity();
    // A repeated announcement that agrees with what is registered is accepted without effect; it
    // does not put this side out of step again.
    if (e && e->fwkType() == t && e->name() == name) return;  // announced again
    throwRangeException(format("orphan announcement of entity id (%u, %u), which is in use", id.first, id.second));
  }
  Out* out = in_->pairedOut();
  if (!out) throwInternalException("attribute-log input without an output for the agents it makes");
  DemuxerManager& manager = globalNboAttrLogDemuxerManager();
  // Tested before the insertion: with a limit of 2, the third entity finds 2 >= 2 and is refused.
  if (announced_.size() >= limits_.maxAnnouncedEntities)
    throw PeerLimitException(format("orphan announcement beyond this connection's limit of %zu announced entities",
                                    limits_.maxAnnouncedEntities));
  if (std::size_t budget = manager.budget().maxAnnouncedEntities; manager.announcedEntities() >= budget)
    throw PeerLimitException(
        format("orphan announcement beyond the process's budget of %zu entities announced by peers", budget));

  Ptr<Entity> e;
  // An entity may outlast its adapter in the directory, as reactorDel does not remove it there. It
  // is then used again, without a call to made_.
  if (Dir::Entry* entry = dir_->entry(type.name(), name)) {
    if (!entry->entity || entry->entity->fwkType() != t)
      throwRangeException(String8("orphan announcement of '") + name.view() + "' as a " + type.name().view() +
                          ", which this side holds as another type");
    e = entry->entity;
  } else {
    if (dir_->entries() >= dir_->maxEntries())
      throw PeerLimitException(
          format("orphan announcement beyond its directory's limit of %zu entities", dir_->maxEntries()));
    // The type makes the entity from the announcement itself, as it makes
    // any entity from a stream: the input goes back to the name for it, and
    // then to where it stood.
    struct Rewound {
      In& in;
      char const* resume;
      // Done in a destructor so that the read position is restored even when newEntity throws.
      ~Rewound() { in.pos_ = resume; }
    } rewound{*in_, std::exchange(in_->pos_, named)};
    e = t->newEntity(in_, orphanBits_, 0, dir_.get());
    if (!e) throwRangeException(String8("type '") + type.name().view() + "' made no entity");
    // Filed before made_ is called, so the hook can already find the entity in the directory.
    dir_->entryIs(e);
    if (made_) made_(e);
  }
  struct Adopting {
    EntityId& slot;
    // Must also happen on a throw: a leftover id would be given to the next adapter that registers
    // itself.
    ~Adopting() { slot = EntityId(); }
  } adopting{adopting_};
  adopting_ = id;
  Ptr<Entity::KivNboAttrLogSa> sa = e->kivNboAttrLogSaIs(orphanBits_, 0, Ptr<Out>(out), nullptr);
  if (!sa) throwRangeException(String8("type '") + type.name().view() + "' has no state agent");
  reactorIs(sa, id);
  // Counts an id once, even if it is inserted again, to match the single decrement in reactorDel.
  if (announced_.insert(keyOf(id)).second) ++manager.announced_;
  // The new entity's transfer follows: this side is out of step until the
  // peer says it has sent it.
  peerInStep_ = false;
  // Lets the step hook fire again when the peer's next in-step message arrives and no string is
  // left in pieces.
  stepTold_ = false;
}

}  // namespace NboAttrLog
}  // namespace Kiv
