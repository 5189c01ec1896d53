#include "Kiv/AttrLogConnection.h"

#include <exception>

#include "Kiv/Exception.h"
#include "Kiv/NboAttrLogSa.h"

namespace Kiv {

Ptr<AttrLogConnection> AttrLogConnection::AttrLogConnectionIs(EventLoop& loop, Ptr<FdConnection> const& connection,
                                                              Options const& options) {
  validPtr(connection);
  if (!connection->isOpen()) throwRangeException("AttrLogConnection over a closed connection");
  if (options.outputLimit < 64) throwRangeException("AttrLogConnection::outputLimit < 64 not allowed");
  if (!options.idSpace) idSpaceOf(connection->side());
  return Ptr<AttrLogConnection>(new AttrLogConnection(loop, connection, options), adoptRef);
}

AttrLogConnection::AttrLogConnection(EventLoop& loop, Ptr<FdConnection> const& connection, Options const& options)
    : loop_(&loop),
      connection_(connection),
      out_(makePtr<NboAttrLog::Out>(options.outputLimit, options.limits)),
      in_(makePtr<NboAttrLog::In>(options.limits)),
      dir_(options.dir ? options.dir : makePtr<Dir>()),
      inStepHandler_(options.inStepHandler) {
  out_->pairedInIs(in_);
  demuxer_ = NboAttrLog::Demuxer::DemuxerIs(in_, options.idSpace ? *options.idSpace : idSpaceOf(connection->side()));
  demuxer_->dirIs(dir_);
  demuxer_->peerLimitsIs(options.peerLimits);
  if (inStepHandler_)
    demuxer_->inStepHookIs([this] {
      Ptr<AttrLogConnection> hold(this);
      if (std::function<void(AttrLogConnection&)> handler = inStepHandler_) handler(*this);
    });
  connection_->outputLimitIs(options.outputLimit);
  // The callbacks refer to this object uncounted: each is removed when it
  // closes, and each keeps it alive while it runs.
  connection_->inputHandlerIs([this](std::string_view bytes) {
    Ptr<AttrLogConnection> hold(this);
    handleInput(bytes);
  });
  connection_->drainHandlerIs([this] {
    Ptr<AttrLogConnection> hold(this);
    pump();
  });
  connection_->closeHandlerIs([this](String8 const& reason) {
    Ptr<AttrLogConnection> hold(this);
    handleClose(reason);
  });
  preparer_ = loop.prepareIs([this] {
    Ptr<AttrLogConnection> hold(this);
    pump();
  });
}

AttrLogConnection::~AttrLogConnection() { close(); }

std::uint32_t AttrLogConnection::idSpaceOf(ConnectionSide side) {
  switch (side) {
    case ConnectionSide::accepting: return 0;
    case ConnectionSide::connecting: return 1;
    case ConnectionSide::unknown: break;
  }
  throwRangeException("AttrLogConnection over a connection of unknown side needs Options::idSpace");
}

Kiv_BitSet AttrLogConnection::defaultAgentBits(PeerWrites peer) noexcept {
  Kiv_BitSet bits;
  bits.bitIs(StreamAdapter::kOutboundBit, true);
  bits.bitIs(StreamAdapter::kWriteNowBit, true);
  bits.bitIs(StreamAdapter::kInboundConsentBit, peer == PeerWrites::refused);
  return bits;
}

Ptr<Entity::KivNboAttrLogSa> AttrLogConnection::entityIs(Ptr<Entity> const& e, Kiv_BitSet bits) {
  validPtr(e);
  if (!open_) throwRangeException("AttrLogConnection is closed");
  Ptr<Entity::KivNboAttrLogSa> sa = e->kivNboAttrLogSaIs(bits, 0, out_, nullptr);
  stepDue_ = true;
  return sa;
}

bool AttrLogConnection::idle() {
  if (!open_) return true;
  pump();
  // With both outputs empty, pump() has just run the passes: waiting_ is
  // their answer.
  return !waiting_ && !stepDue_ && out_->size() == 0 && connection_->outputSize() == 0;
}

bool AttrLogConnection::inStep() const noexcept { return open_ && demuxer_->inStep(); }

AttrLogConnection::Figures AttrLogConnection::figures() const {
  Figures f;
  f.bytesSent = bytesSent_;
  f.bytesReceived = bytesReceived_;
  f.messagesSent = out_->messagesWritten();
  f.messagesReceived = in_->messagesRead();
  f.badMessages = demuxer_ ? demuxer_->badMessages() : badMessages_;
  f.unsentValues = demuxer_ ? demuxer_->unsentValues() : unsentValues_;
  f.framingFaults = framingFaults_;
  f.lastError = !closeReason_.empty() ? closeReason_ : demuxer_ ? demuxer_->lastBadMessage() : lastBad_;
  return f;
}

AttrLogConnection::Figures& AttrLogConnection::Figures::operator+=(Figures const& other) noexcept {
  bytesSent += other.bytesSent;
  bytesReceived += other.bytesReceived;
  messagesSent += other.messagesSent;
  messagesReceived += other.messagesReceived;
  badMessages += other.badMessages;
  framingFaults += other.framingFaults;
  unsentValues += other.unsentValues;
  reconnects += other.reconnects;
  return *this;
}

void AttrLogConnection::sendInStep() {
  // Only once everything before it is written: the message says that the
  // peer has all of it once it has read this far.
  if (!stepDue_ || waiting_ || !out_->hasSufficientBuffer()) return;
  if (demuxer_->inStepMessageIs()) stepDue_ = false;
}

void AttrLogConnection::flush() {
  std::string_view pending = out_->pending();
  if (pending.empty()) return;
  std::size_t n = connection_->writeSome(pending);
  out_->consumed(n);
  bytesSent_ += n;
}

void AttrLogConnection::pump() {
  if (!open_) return;
  flush();
  // Passes run only while out() has room and the connection takes what
  // they write: otherwise they would only fill out() for nothing, and the
  // drain handler comes back when the socket has taken the connection's
  // bytes. They run whether or not a pass was known to wait, since a setter
  // called from anywhere may have deferred a change (the demultiplexer
  // finds the agents with something waiting).
  while (open_ && out_->hasSufficientBuffer() && connection_->outputRoom() > 0) {
    std::uint64_t before = out_->messagesWritten();
    Ptr<NboAttrLog::Demuxer> demuxer = demuxer_;
    waiting_ = demuxer->runFlowOut() != 0;
    flush();
    if (!waiting_ || out_->messagesWritten() == before) break;
  }
  if (open_ && stepDue_ && connection_->outputRoom() > 0) {
    sendInStep();
    flush();
  }
}

void AttrLogConnection::handleInput(std::string_view bytes) {
  if (!open_) return;
  bytesReceived_ += bytes.size();
  Ptr<NboAttrLog::In> in = in_;
  Ptr<NboAttrLog::Demuxer> demuxer = demuxer_;
  in->bytesIs(bytes);
  // A framing fault raised by nextMessage leaves this handler and closes the
  // connection with its text; a message that fails on its own is the
  // demultiplexer's to count.
  for (;;) {
    try {
      if (!open_ || !in->nextMessage()) break;
    } catch (Exception const&) {
      ++framingFaults_;
      throw;
    }
    demuxer->handleMessage();
  }
}

void AttrLogConnection::handleClose(String8 const& reason) {
  if (!open_) return;
  closeReason_ = reason;
  shutdown();
  CloseHandler handler = std::move(closeHandler_);
  closeHandler_ = nullptr;
  if (handler) handler(reason);
}

void AttrLogConnection::close() noexcept {
  if (!open_) return;
  closeHandler_ = nullptr;
  shutdown();
}

void AttrLogConnection::shutdown() noexcept {
  open_ = false;
  waiting_ = false;
  loop_->prepareDel(preparer_);
  // Dropping the demultiplexer disconnects its agents: they drop what waits
  // for this peer and the marks of its unfinished transfers.
  Ptr<NboAttrLog::Demuxer> demuxer = std::move(demuxer_);
  demuxer_ = nullptr;
  badMessages_ = demuxer->badMessages();
  unsentValues_ = demuxer->unsentValues();
  lastBad_ = demuxer->lastBadMessage();
  demuxer = nullptr;
  Ptr<FdConnection> connection = connection_;
  connection->inputHandlerIs(nullptr);
  connection->drainHandlerIs(nullptr);
  connection->closeHandlerIs(nullptr);
  connection->close();
}

}  // namespace Kiv
