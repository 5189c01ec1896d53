// Kiv::AttrLogConnection: one attribute-log stream (Kiv/NboAttrLog.h) carried
// by one byte connection (Kiv/FdConnection.h) on the program's
// Kiv::EventLoop, with the demultiplexer (Kiv/NboAttrLogDemuxer.h) of its
// input.
//
// Each side of a replicated pair holds one of these per peer. The source
// attaches the agents of its entities to out() (entityIs); the mirror gives
// its connection a directory (Options::dir), in which the peer's orphan
// announcements find or make the entities that mirror the source's, by type
// and name. Both ends may do both over one connection: each replicates its
// own entities to the other.
//
// Entity ids. The two ends assign ids from different spaces (the second
// word of the id), so that an id names the entity of one side only. By
// default the space follows from the connection's side
// (Kiv::ConnectionSide): 0 for the accepting end, 1 for the connecting
// end; Options::idSpace sets it instead, and must then differ from the
// peer's. A connection of unknown side (a descriptor handed over as it is)
// needs one of the two: AttrLogConnectionIs refuses it otherwise.
//
// Peer limits. What the peer may make this side hold (entities that its
// announcements attach, bytes of strings in pieces) is bounded per
// connection by Options::peerLimits and over all connections of the process
// by the demultiplexer manager's budget (Kiv/NboAttrLogDemuxer.h,
// docs/wire-format.md), and the entities that announcements make in a
// directory by the directory's bound (Kiv/Dir.h); a peer that goes beyond
// any of them is closed with the text that names the limit, and only that
// peer.
//
// What the object does on the loop:
//   - Output. A preparer of the loop (run before every wait) and the
//     connection's drain handler move the bytes that the agents wrote into
//     out() to the connection, as much as the connection takes, and then,
//     while out() has room for the agents again, run the demultiplexer's
//     scheduled flow-out passes, which fill it once more. A change that a
//     setter writes at once from anywhere in the program goes out on the
//     next round; a change deferred for lack of room goes out when the
//     socket has drained. out() and the connection each hold at most
//     Options::outputLimit bytes, except that an empty out() takes one
//     message however large (up to Limits::maxMessageBytes): that is the
//     back-pressure, and it holds no value back for good. A value that the
//     format cannot carry is reported to the demultiplexer's hook
//     (Demuxer::unsentHookIs, unsentValues()) and left out, and everything
//     else goes on; nothing that a pass meets raises out of the loop.
//   - Input. Every byte that arrives goes to in(); each whole message is
//     dispatched by the demultiplexer as it is complete.
//   - Errors from the peer. A message that fails on its own (an unknown
//     entity id or attribute, a bad value, a change the entity refuses)
//     changes nothing, is counted by the demultiplexer and reported to its
//     hook, and the stream goes on: the framing is intact, so the next
//     message is read in step. A framing fault closes the connection with
//     the reader's text, because nothing after it can be trusted: bytes
//     that are not a stream of this format ("attribute-log stream does not
//     begin with a format message"), another format version
//     ("attribute-log format version 2 is not supported (this reader reads
//     version 1)"), a message over the size limit or shorter than its header.
//     Only this connection closes; every other connection of the loop goes
//     on.
//   - Closing. A peer that only shuts down its sending side (a mirror that
//     just listens) is not closed: its changes keep going out to it. When
//     the peer closes, the socket fails, a framing fault is
//     read or the program calls close(), the object stops using the loop,
//     and its demultiplexer is dropped: its agents leave it and drop what
//     waited to be written and the marks of the peer's unfinished transfer
//     (so a cut never removes a member). The entities stay as they are: a
//     mirror keeps its state, in its directory, for the next connection,
//     whose new agents and full transfer bring it up to date; the sweep at
//     the end of each collection's transfer removes what the source no
//     longer holds. The close handler is told why, once (not after the
//     program's own close()).
//
//   - In step. A publishing side writes the in-step message after its
//     transfer; the mirror's side reads it and is in step (inStep(),
//     Options::inStepHandler); see inStep() below.
//
// The loop. The object registers a preparer and the byte connection's
// watch in the loop it is given; the program runs that loop or drives it
// from a loop of its own through the loop's neutral face
// (Kiv/EventLoop.h), which changes nothing here. No thread is started;
// everything runs on the loop's thread.
//
// Ownership and lifetime: counted (Kiv::Ptr). It holds the byte connection,
// the stream's output and input and the demultiplexer; the loop's
// callbacks refer to it uncounted and are removed when it closes, which
// it does at the latest when it is destroyed. While one of its callbacks
// runs it keeps itself alive, so a handler may drop the last reference. The
// loop must outlive it while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Kiv/BitSet.h"
#include "Kiv/Dir.h"
#include "Kiv/Entity.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogSa.h"  // entityIs returns the agent, which a caller may hold and drop
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT AttrLogConnection : public VFPtrInterface {
 public:
  using CloseHandler = std::function<void(String8 const& reason)>;

  struct Options {
    // The second word of the entity ids this side assigns; unset, that of
    // the connection's side (idSpaceOf). The two ends of a connection must
    // differ.
    std::optional<std::uint32_t> idSpace;
    // The most bytes out() may hold, and the connection's output limit.
    std::size_t outputLimit = FdConnection::kDefaultOutputLimit;
    // What the input accepts from the peer, and what the output writes.
    NboAttrLog::Limits limits{};
    // Where the peer's announced entities are found or made; null for a new,
    // empty directory.
    Ptr<Dir> dir;
    // What the peer may make this connection hold.
    NboAttrLog::PeerLimits peerLimits{};
    // Called each time this side comes into step with its peer (inStep()),
    // from within the input's dispatch, after the message that completed
    // the transfer has been applied: the entities in the directory then
    // hold the whole of what the peer has sent. It may call anything on the
    // connection, the loop and the entities, close the connection and drop
    // its last reference included; an exception from it closes the
    // connection with its text.
    std::function<void(AttrLogConnection& connection)> inStepHandler{};
  };

  // What a connection has carried and met, for a program to read (the tool
  // prints them). A client's figures (Kiv/AttrLogClient.h) add up those of
  // all its connections and count its reconnects; a connection's own
  // reconnects are 0.
  struct Figures {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    // Messages written to the stream, and whole messages read from it.
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesReceived = 0;
    // Messages of the peer that failed on their own and changed nothing.
    std::uint64_t badMessages = 0;
    // Framing faults of the peer's stream; each closes its connection.
    std::uint64_t framingFaults = 0;
    // Values of this side's entities that the stream could not carry.
    std::uint64_t unsentValues = 0;
    std::uint64_t reconnects = 0;
    // The last error met: why the connection closed, else the last bad
    // message's text; empty when there was none.
    String8 lastError;

    // Adds other's counts to these; lastError stays.
    Figures& operator+=(Figures const& other) noexcept;
  };

  // The id space of a side: 0 accepting, 1 connecting. Raises
  // Kiv::RangeException "AttrLogConnection over a connection of unknown
  // side needs Options::idSpace" for an unknown one.
  static std::uint32_t idSpaceOf(ConnectionSide side);

  // Carries a stream over connection, which must be open and not yet carry
  // anything (its input, drain and close handlers are taken over). Raises
  // Kiv::RangeException "null ValidPtr" for a null connection,
  // "AttrLogConnection over a closed connection" for a closed one,
  // "AttrLogConnection::outputLimit < 64 not allowed", and the error of
  // idSpaceOf when no id space can be chosen.
  static Ptr<AttrLogConnection> AttrLogConnectionIs(EventLoop& loop, Ptr<FdConnection> const& connection,
                                                    Options const& options);
  // The factory under its ordinary name, with the default Options when
  // none are given. Over fd, a connected stream socket of the given side
  // (for one end of unixSocketPair(), whichever the program says), it makes
  // the byte connection first, which takes ownership of fd also when this
  // throws.
  static Ptr<AttrLogConnection> create(EventLoop& loop, Ptr<FdConnection> const& connection,
                                       Options const& options) {
    return AttrLogConnectionIs(loop, connection, options);
  }
  static Ptr<AttrLogConnection> create(EventLoop& loop, Ptr<FdConnection> const& connection) {
    return AttrLogConnectionIs(loop, connection, Options{});
  }
  static Ptr<AttrLogConnection> create(EventLoop& loop, int fd, ConnectionSide side, Options const& options) {
    return AttrLogConnectionIs(loop, makePtr<FdConnection>(loop, fd, side), options);
  }
  static Ptr<AttrLogConnection> create(EventLoop& loop, int fd, ConnectionSide side) {
    return create(loop, fd, side, Options{});
  }
  ~AttrLogConnection() override;

  bool isOpen() const noexcept { return open_; }
  // Why it closed; empty while open and after the program's own close().
  String8 const& closeReason() const noexcept { return closeReason_; }
  void closeHandlerIs(CloseHandler h) { closeHandler_ = std::move(h); }
  // Closes now; no handler is called. Closing twice does nothing.
  void close() noexcept;

  // Whether the peer may change the entities this side publishes.
  enum class PeerWrites : std::uint8_t { refused, accepted };

  // Attaches e's agent for out() (flag word bits: by default outbound writes
  // enabled, bit 26, a change written at once when there is room, bit 20,
  // and the peer's writes refused, bit 3), which sends the whole entity and
  // then its changes. Returns the agent; the demultiplexer holds it while
  // the connection is open. Raises Kiv::RangeException "AttrLogConnection
  // is closed" once closed.
  //
  // A publisher is read-only to its peers unless it asks otherwise
  // (defaultAgentBits(PeerWrites::accepted)): any process of the same user
  // may connect, and a change it made would reach every other mirror. A
  // refused message (an attribute message or a transaction marker) changes
  // nothing; it is counted and reported to the demultiplexer's hook as
  // "write-update from readonly proxy: <the entity's full name>". Nothing
  // goes back to the peer: its own copy keeps the change it made until this
  // side next sends that attribute.
  static Kiv_BitSet defaultAgentBits(PeerWrites peer = PeerWrites::refused) noexcept;
  Ptr<Entity::KivNboAttrLogSa> entityIs(Ptr<Entity> const& e, Kiv_BitSet bits = defaultAgentBits(PeerWrites::refused));
  // The same under the name of what it does: publishes e to the peer.
  Ptr<Entity::KivNboAttrLogSa> publish(Ptr<Entity> const& e,
                                       Kiv_BitSet bits = defaultAgentBits(PeerWrites::refused)) {
    return entityIs(e, bits);
  }

  // The parts; the demultiplexer is null once closed.
  Ptr<FdConnection> const& connection() const noexcept { return connection_; }
  Ptr<NboAttrLog::Out> const& out() const noexcept { return out_; }
  Ptr<NboAttrLog::In> const& in() const noexcept { return in_; }
  Ptr<NboAttrLog::Demuxer> const& demuxer() const noexcept { return demuxer_; }
  Ptr<Dir> const& dir() const noexcept { return dir_; }

  // Stream bytes received from the peer and handed to the connection.
  std::uint64_t bytesReceived() const noexcept { return bytesReceived_; }
  std::uint64_t bytesSent() const noexcept { return bytesSent_; }
  // The figures so far; they stay readable once closed.
  Figures figures() const;
  // Moves what it can as a round of the loop would, then answers whether
  // nothing waits to be sent: out() and the connection's output are empty,
  // no agent has a scheduled pass to run and the in-step message has gone
  // out (the bytes may still be in the socket). True once closed.
  bool idle();

  // In step. A side that publishes (entityIs) sends its peer the in-step
  // message (docs/wire-format.md) once the whole of every entity it has
  // attached, and every change made before, has been written to the
  // stream, and again after each later attach; a side that only mirrors
  // sends nothing. The mirror's side is in step from reading that message
  // until the peer announces another entity, while no string in pieces is
  // incomplete: then its directory holds the source's state as it was when
  // the source wrote the message, and the changes that follow arrive one
  // by one. False once closed; a new connection starts out of step. A peer
  // that publishes nothing never puts this side in step.
  bool inStep() const noexcept;

 private:
  AttrLogConnection(EventLoop& loop, Ptr<FdConnection> const& connection, Options const& options);
  // Moves out()'s bytes to the connection and runs passes while both have
  // room.
  void pump();
  void flush();
  void handleInput(std::string_view bytes);
  void handleClose(String8 const& reason);
  // Writes the in-step message when it is due and nothing waits before it.
  void sendInStep();
  // Stops using the loop and drops the demultiplexer.
  void shutdown() noexcept;

  EventLoop* loop_;
  Ptr<FdConnection> connection_;
  Ptr<NboAttrLog::Out> out_;
  Ptr<NboAttrLog::In> in_;
  Ptr<NboAttrLog::Demuxer> demuxer_;
  Ptr<Dir> dir_;
  EventLoop::PrepareId preparer_ = 0;
  bool open_ = true;
  bool waiting_ = false;  // the last passes left an agent with something waiting
  std::uint64_t bytesReceived_ = 0;
  std::uint64_t bytesSent_ = 0;
  String8 closeReason_;
  CloseHandler closeHandler_;
  bool stepDue_ = false;  // an entity was attached since the last in-step message
  std::uint64_t framingFaults_ = 0;
  // The demultiplexer's figures, kept when it is dropped at close.
  std::uint64_t badMessages_ = 0;
  std::uint64_t unsentValues_ = 0;
  String8 lastBad_;
  std::function<void(AttrLogConnection&)> inStepHandler_;
};

}  // namespace Kiv
