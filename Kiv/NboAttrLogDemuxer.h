// Kiv::NboAttrLog::Demuxer: the demultiplexer of one attribute-log
// connection. It belongs to the connection's input and keeps the stream
// adapters (Kiv/StreamAdapter.h) that replicate over the connection, by
// entity id: it makes their flow-out records and runs their scheduled
// flow-out passes for the output, and hands each message that arrives on the
// input to the adapter registered for the message's entity id.
//
// Entity ids. Attaching an adapter for an entity of this side (reactorIs)
// assigns it the next id of this side's id space: odd first words from 3
// on, the second word being the space given to DemuxerIs. The two ends of a
// connection must take different spaces (Kiv/AttrLogConnection.h gives the
// accepting end 0 and the connecting end 1): an id of this side's space
// always names one of this side's entities, so an orphan announcement of an
// id in this side's own space is refused (a bad message, counted), and an id
// that is taken is never given to a second adapter (Kiv::InternalException
// "entity id (3, 0) is in use"). (1, 0) names the peer's root, to which
// orphan announcements go. Attaching makes a record in which everything is
// dirty and the orphan announcement is pending, so the passes that follow
// send the whole entity.
//
// Input. processInput() reads every whole message that has arrived and
// dispatches it: an orphan announcement finds the entity it names in the
// demultiplexer's directory (Kiv/Dir.h), or makes it through the type
// registry and files it there, and attaches its agent under the announced
// id (with no initial transfer: the entity's state is the peer's); a transaction marker goes to
// the adapter's handleAttrTransaction, once it has passed the adapter's
// inbound-consent check (a marker changes the entity as a message does), an
// attribute message to its handleAttrDeserialization. A message whose
// header has a flag byte other than 0 or 1 is a bad message. Whatever one message contains or raises, the
// next one is read: a bad message (a framing fault, an unknown entity id or
// type, a bad value, an error of the entity) changes nothing, is counted
// (badMessages()) and is reported to the hook, if one is set; nothing is
// printed. A stream refused for its format stops processInput for good.
//
// What one peer can make this side hold is bounded (PeerLimits): the
// entities its orphan announcements attach on this connection, and the
// bytes of strings it holds here in pieces, summed over its entities (a
// string in pieces counts the total its first piece announces, before its
// block is allocated: pieceRoomIs); and
// over all the connections of the process, the same two sums
// (DemuxerManager::budgetIs); and a directory bounds the entities that
// announcements make in it (Kiv/Dir.h). A message that would go beyond one of them
// is refused with a Kiv::PeerLimitException whose text names the limit:
// nothing of it is kept (a string in pieces is dropped), it is counted and
// reported like any bad message, and the demultiplexer refuses its peer for
// good (refusal()): handleMessage raises it, so the connection that carries
// it closes with that text (Kiv/AttrLogConnection.h), and only that one.
//
// Inbound records (FlowIn): per entity id, what a transfer from the peer
// left unfinished: a string received in pieces so far, or the attribute of
// a collection transfer under way.
//
// Kiv::demuxFor(in) gives an input's demultiplexer, or null. While it lives
// a demultiplexer is entered in the process's demultiplexer manager
// (Kiv::globalNboAttrLogDemuxerManager()). Ownership: whoever drives the
// connection holds the demultiplexer; it holds the input and its adapters
// counted; the input points back uncounted. Destroying it disconnects its
// adapters: each drops its record and the marks its peer's unfinished
// transfers left, and leaves. Everything runs on the connection's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Kiv/Dir.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"

namespace Kiv {

// A peer went beyond what it may make this side hold (PeerLimits): its
// connection is refused.
class KIV_EXPORT PeerLimitException : public StreamException {
 public:
  using StreamException::StreamException;
  ~PeerLimitException() override;
};

namespace NboAttrLog {

// What the peers of one connection may make it hold; the process-wide
// budget over all connections is the same two sums, with the defaults of
// DemuxerManager.
struct PeerLimits {
  // Entities that orphan announcements attach (an announcement of an id
  // already attached counts once).
  std::size_t maxAnnouncedEntities = 256;
  // Bytes of strings received in pieces and not yet complete, summed over
  // the entities, each string counted at the total its first piece
  // announces (the room its block is allocated with).
  std::uint64_t maxHeldPieceBytes = 64u << 20;
};

// The inbound record of one entity id.
class KIV_EXPORT FlowIn {
 public:
  AttributeId aid() const noexcept { return aid_; }
  void aidIs(AttributeId aid) noexcept { aid_ = aid; }
  // The string received in pieces so far, or null.
  StringPieces* iter() const noexcept { return iter_.get(); }
  void iterIs(std::unique_ptr<StringPieces> it) noexcept { iter_ = std::move(it); }
  bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool b) noexcept { handlingTransaction_ = b; }

 private:
  friend class Demuxer;
  AttributeId aid_ = 0;
  std::unique_ptr<StringPieces> iter_;
  bool handlingTransaction_ = false;
  std::uint64_t heldBytes_ = 0;  // the pieces' room as last counted
};

class KIV_EXPORT Demuxer : public VFPtrInterface {
 public:
  // What the hook hears of a bad message: its header (entity id (0, 0) when
  // the header itself could not be read) and the error's text.
  using BadMessageHook = std::function<void(MsgHeader const&, String8 const&)>;

  // Makes the demultiplexer of in, assigning ids of idSpace (the other end
  // must use another); raises Kiv::RangeException "null ValidPtr" for a
  // null input and Kiv::InternalException when in has one.
  static Ptr<Demuxer> DemuxerIs(Ptr<In> const& in, std::uint32_t idSpace);
  ~Demuxer() override;

  In* in() const noexcept { return in_.get(); }
  // The output paired with the input, or null.
  Out* out() const noexcept { return in_->pairedOut(); }

  std::uint32_t idSpace() const noexcept { return idSpace_; }
  // What this connection's peer may make it hold; by default PeerLimits{}.
  PeerLimits const& peerLimits() const noexcept { return limits_; }
  void peerLimitsIs(PeerLimits const& l) noexcept { limits_ = l; }
  // Entities attached by the peer's announcements, and bytes it holds in
  // pieces, now: the room of the strings' blocks (for a string received in
  // pieces, the total its first piece announced), not only their lengths.
  std::size_t announcedEntities() const noexcept { return announced_.size(); }
  std::uint64_t heldPieceBytes() const noexcept { return heldPieceBytes_; }
  // Counts bytes, the room that a first piece of a string of id announces
  // (its total), as what id's record holds in pieces, here and in the
  // process, before the reader allocates it (StringPieces::addReserving):
  // the string received so far, which that piece replaces, no longer
  // counts. Raises Kiv::PeerLimitException, dropping id's pieces, when the
  // room goes beyond a limit, so that a short first piece that announces a
  // long string is refused before anything is allocated for it. Called by
  // an adapter within handleMessage, once the piece's message has proved
  // sound; after the message, what the record then holds is counted again.
  void pieceRoomIs(EntityId id, std::uint64_t bytes);
  // Why the peer was refused for going beyond a limit; empty while it was
  // not. A refused peer's messages are no longer read.
  String8 const& refusal() const noexcept { return refusal_; }

  // The framework's state value of the connection; 0 while it is set up.
  unsigned state() const noexcept { return state_; }
  void stateIs(unsigned s) noexcept { state_ = s; }

  // Registers sa (an adapter of this side's entity) with a new entity id
  // and a record for its initial transfer; while an orphan announcement
  // attaches its agent, under the announced id with no transfer. Nothing
  // when sa is registered here already.
  void reactorIs(Ptr<StreamAdapter> const& sa);
  // Registers sa under the id the peer gave its entity, with no transfer.
  // An id that another adapter holds raises Kiv::InternalException "entity
  // id (3, 1) is in use" and changes nothing.
  void reactorIs(Ptr<StreamAdapter> const& sa, EntityId id);
  StreamAdapter* reactor(EntityId id) const noexcept;
  // Unregisters the adapter of id (dropping its record and clearing the
  // marks of the peer's unfinished transfers) and returns it; null when
  // there is none.
  Ptr<StreamAdapter> reactorDel(EntityId id);
  std::size_t reactors() const noexcept { return reactors_.size(); }

  // Makes a record by sa's flowOutIs and installs it as sa's record.
  Ptr<FlowOut> const& createFlowOut(StreamAdapter* sa, ConnectDesc const& desc, bool b, AttributeId aid);

  // Runs scheduled passes while the output has room; returns the number of
  // adapters that still have something waiting. The adapters take turns:
  // one pass each, in id order from the one after the adapter that had the
  // last pass of the previous call, so that one entity's long transfer does
  // not hold back another's change for longer than a pass. Never raises: a
  // pass that fails is contained by the adapter's pass (the attribute left,
  // kivStepFailed); whatever escapes it takes back what it wrote, is
  // reported as a value not sent of the record's current attribute, and
  // ends that adapter's turns in this call, while the others go on.
  std::size_t runFlowOut();

  // A value that an adapter of this connection did not send: its entity id
  // and entity (null when it is gone), the attribute (a collection's id for
  // a member), and why. Programs print or log these: the peer's state then
  // differs from this side's in that value.
  struct Unsent {
    EntityId entityId;
    Entity const* entity = nullptr;
    AttributeId attrId = 0;
    String8 text;
  };
  using UnsentHook = std::function<void(Unsent const&)>;
  // Counts the value and hands it to the hook, if one is set. Called by the
  // adapters (StreamAdapter::kivValueUnsent), inside a pass or a setter: the
  // hook may read the entity but not change it, nor this connection; an
  // exception from it is dropped, as it must not stop the pass.
  void valueUnsentIs(StreamAdapter const& sa, AttributeId aid, String8 const& text) noexcept;
  std::uint64_t unsentValues() const noexcept { return unsentValues_; }
  void unsentHookIs(UnsentHook hook) { unsentHook_ = std::move(hook); }

  FlowIn* flowIn(EntityId id) noexcept;
  // The record of id, made when there is none.
  FlowIn* flowInIs(EntityId id);
  void flowInDel(EntityId id) noexcept;

  // Dispatches the whole messages that have arrived, at most `most` of
  // them; returns how many were read.
  std::size_t processInput(std::size_t most = SIZE_MAX);
  // Dispatches the message that in()->nextMessage() has just made current,
  // as processInput() dispatches each one, for a caller that reads the
  // input itself (and so decides what a framing fault means for its
  // connection): a bad message changes nothing, is counted and reported.
  // A message beyond a peer limit is counted and reported too, and then
  // raised (Kiv::PeerLimitException): the caller closes the connection.
  void handleMessage();
  std::uint64_t badMessages() const noexcept { return badMessages_; }
  // The text of the last bad message, empty before the first.
  String8 const& lastBadMessage() const noexcept { return lastBad_; }

  // In step. A side that publishes tells its peer, by the in-step message
  // (entity id (1, 0), attribute kInStepAttrId, docs/wire-format.md), that
  // the whole of every entity it has announced, and every change it made
  // before, has been sent. This side is then in step with its peer until
  // the peer announces another entity, while no string it sends in pieces
  // is incomplete here: inStep(). The hook is called once each time this
  // side comes into step after an in-step message (once per transfer: a
  // string in pieces that completes later does not call it again), from
  // within handleMessage, after the message has been applied. It may call
  // anything on this connection, close it included; an exception from it
  // leaves handleMessage (unlike a bad message, it is not counted).
  static constexpr AttributeId kInStepAttrId = 137;
  bool inStep() const noexcept;
  void inStepHookIs(std::function<void()> hook) { stepHook_ = std::move(hook); }
  // Writes the in-step message to out(); false when out() dropped it (no
  // room): the caller tries again later.
  bool inStepMessageIs();
  void badMessageHookIs(BadMessageHook hook) { hook_ = std::move(hook); }
  // The directory in which orphan announcements find or make their
  // entities; each demultiplexer starts with a new, empty one.
  Dir* dir() const noexcept { return dir_.get(); }
  void dirIs(Ptr<Dir> const& d) { dir_ = validPtr(d); }
  // Called with each entity an orphan announcement made, before the agent
  // for it is attached (so that observers registered here see every change).
  void entityMadeHookIs(std::function<void(Ptr<Entity> const&)> hook) { made_ = std::move(hook); }
  // The flag word of the agents that orphan announcements make; by default
  // outbound writes enabled (bit 26).
  Kiv_BitSet orphanAgentBits() const noexcept { return orphanBits_; }
  void orphanAgentBitsIs(Kiv_BitSet bits) noexcept { orphanBits_ = bits; }

 private:
  Demuxer(Ptr<In> const& in, std::uint32_t idSpace) noexcept;
  static std::uint64_t keyOf(EntityId id) noexcept { return (std::uint64_t{id.second} << 32) | id.first; }
  void dispatch();
  void orphan();
  void bad(MsgHeader const& h, String8 const& text);
  // Counts again the bytes that id's record holds in pieces (the room of
  // the string's block), here and in the process; raises
  // Kiv::PeerLimitException (dropping the pieces) when they grew beyond a
  // limit.
  void countPieces(EntityId id);
  // Counts the record fi of id as holding now bytes, and refuses as
  // countPieces does.
  void countPieces(EntityId id, FlowIn& fi, std::uint64_t now);
  // Takes a record's counted bytes off the sums.
  void uncountPieces(FlowIn& fi) noexcept;

  Ptr<In> in_;
  unsigned state_ = 0;
  std::uint32_t idSpace_;
  std::uint32_t nextId_ = 3;
  std::uint64_t badMessages_ = 0;
  std::uint64_t unsentValues_ = 0;
  UnsentHook unsentHook_;
  // The key of the adapter whose turn comes first in the next runFlowOut.
  std::uint64_t turn_ = 0;
  Kiv_BitSet orphanBits_{1u << StreamAdapter::kOutboundBit};
  PeerLimits limits_;
  std::set<std::uint64_t> announced_;  // the ids attached by announcements
  std::uint64_t heldPieceBytes_ = 0;
  String8 refusal_;
  BadMessageHook hook_;
  std::function<void(Ptr<Entity> const&)> made_;
  Ptr<Dir> dir_;
  // The announced id under which the agent being attached for an orphan
  // announcement registers.
  EntityId adopting_;
  std::map<std::uint64_t, Ptr<StreamAdapter>> reactors_;
  std::map<std::uint64_t, FlowIn> flowIns_;
  String8 lastBad_;
  bool peerInStep_ = false;  // the peer's in-step message came after its last announcement
  bool stepTold_ = false;    // the hook has been called for it
  std::function<void()> stepHook_;
};

// The process's demultiplexers, in the order they were made, and the
// budget of what the peers of all of them together may make the process
// hold: by default 4096 announced entities and 128 MiB of strings in
// pieces. A program sets it with budgetIs, best before its first
// connection; lowering it refuses only what comes later. The sums are
// atomic: demultiplexers of other threads count into them too.
class KIV_EXPORT DemuxerManager {
 public:
  std::vector<Demuxer*> const& nboDemuxerIterator() const noexcept { return demuxers_; }

  PeerLimits budget() const noexcept {
    return PeerLimits{maxAnnounced_.load(std::memory_order_relaxed), maxPieceBytes_.load(std::memory_order_relaxed)};
  }
  void budgetIs(PeerLimits const& b) noexcept {
    maxAnnounced_.store(b.maxAnnouncedEntities, std::memory_order_relaxed);
    maxPieceBytes_.store(b.maxHeldPieceBytes, std::memory_order_relaxed);
  }
  std::size_t announcedEntities() const noexcept { return announced_.load(std::memory_order_relaxed); }
  std::uint64_t heldPieceBytes() const noexcept { return pieceBytes_.load(std::memory_order_relaxed); }

 private:
  friend class Demuxer;
  std::vector<Demuxer*> demuxers_;
  std::atomic<std::size_t> maxAnnounced_{4096};
  std::atomic<std::uint64_t> maxPieceBytes_{std::uint64_t{128} << 20};
  std::atomic<std::size_t> announced_{0};
  std::atomic<std::uint64_t> pieceBytes_{0};
};

}  // namespace NboAttrLog

KIV_EXPORT NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in) noexcept;
KIV_EXPORT NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager();

}  // namespace Kiv
