// Kiv::FdConnection: a non-blocking byte connection over a stream socket.
//
// A connection owns one connected stream socket (a Unix-domain socket from
// Kiv/UnixSocket.h, or one end of a socketpair) and carries bytes both ways
// through the program's Kiv::EventLoop:
//
// Output. write() and writeSome() copy bytes into the connection's output
// buffer; the loop hands them to the socket as it takes them. The buffer
// never holds more than outputLimit() bytes, and outputRoom() says how many
// more it takes now: this limit is the back-pressure. write() takes a block
// whole or not at all (a message is never cut); writeSome() takes as much of
// a block as fits. Neither makes a system call, so writing many small blocks
// costs no more than one larger one; the bytes go out on the next loop round.
// When the loop has handed the last buffered byte to the socket, the drain
// handler is called: the place to write what was held back for lack of room.
//
// Input. Whatever arrives is given to the input handler as it arrives, in
// pieces of at most readChunk() bytes, split wherever the socket split it:
// the consumer keeps what it cannot use yet (without an input handler, input
// is read and dropped). inputPausedIs(true) stops reading (the bytes wait in
// the socket) until it is cleared.
//
// End of input. A peer that shuts down its sending side (shutdown(2) with
// SHUT_WR: a client that only listens) has ended its input, not the
// connection: reading stops (inputEnded()), output goes on, and the
// connection closes when the peer closes its end too or a write fails.
//
// Closing. The connection closes when the peer closes, on a socket error,
// when a write to the socket fails (the peer is gone; SIGPIPE is never
// raised; what the peer sent before it went is delivered first unless input
// is paused), when a handler throws, or when the program calls close() or
// drops its last reference. Unsent output and unread input are then
// discarded and the descriptor is closed. Except for the program's own
// close() and destruction, the close handler is told why, once: "peer
// closed the connection", "read failed: ...", "write failed: ...", "socket
// error: ..." or the text of the exception a handler threw. A consumer that
// finds garbage in its input therefore just throws: its connection closes
// with that text and every other connection of the loop goes on.
//
// Handlers and what they may touch. The three handlers run only from the
// loop's dispatch, never from within a call the program makes on the
// connection, so none of them is re-entered. Each may call anything on this
// connection (write, close, pause, set handlers, change limits) and on any
// other connection or the loop. The bytes given to the input handler are
// valid only during the call. When the connection closes, it lets go of all
// three handlers (after calling the close handler), which breaks any cycle
// through a handler that holds a reference to its own connection.
//
// Ownership and lifetime. A connection is a counted object (Kiv::Ptr); the
// loop does not own it, and it lives while the program holds a reference.
// The loop keeps the connection alive while one of its handlers runs, so a
// handler may drop the last reference. The loop must outlive the connection
// while it is open; a closed connection no longer refers to its loop. A
// closed connection takes no output (outputRoom() 0, write() false). All of
// it is used from the loop's thread only.
//
// Carrying the attribute-log stream. The stream's output (a
// Kiv::NboAttrLog::Out) keeps whole messages in its own buffer, under its own
// limit, and answers the flow-out passes' room questions
// (hasSufficientBuffer) from it; the connection moves its bytes to the
// socket, and feeds the socket's bytes to the stream's input (a
// Kiv::NboAttrLog::In). The intended glue, in the one object that pairs a
// stream with a connection:
//   - flush, from a preparer of the loop (EventLoop::prepareIs), which runs
//     before every wait, so that a change written at once by a setter that
//     the program called from anywhere goes out too:
//         out->consumed(conn->writeSome(out->pending()));
//   - the drain handler flushes again and, when the output then has room for
//     the agents again, runs the scheduled flow-out passes, which may fill it
//     once more (and are flushed in turn);
//   - the input handler feeds the stream and handles every whole message now
//     buffered:
//         in->bytesIs(bytes); while (in->nextMessage()) { demultiplex }
//     a stream error (a message over the size limit, garbage, a stream of
//     another format version) propagates out of the handler and closes this
//     connection with its text, and only this one;
//   - the close handler tells the agents that their peer is gone.
// The output's limit and the connection's limit add up to what is in flight
// before the passes stop; each may be small (a few KiB) without harm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Kiv/EventLoop.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

// Which end of its connection a descriptor is, where that is known: the end
// that accepted it (a server's, Kiv/UnixSocket.h), the end that connected,
// or unknown (a descriptor handed over as it is; a socketpair end is
// whichever its program says). A replication stream over the connection
// takes its id space from it (Kiv/AttrLogConnection.h).
enum class ConnectionSide : std::uint8_t { unknown, accepting, connecting };

class KIV_EXPORT FdConnection : public VFPtrInterface {
 public:
  using InputHandler = std::function<void(std::string_view bytes)>;
  using DrainHandler = std::function<void()>;
  using CloseHandler = std::function<void(String8 const& reason)>;

  static constexpr std::size_t kDefaultOutputLimit = 64 * 1024;
  static constexpr std::size_t kDefaultReadChunk = 64 * 1024;
  static constexpr std::size_t kMaxReadChunk = 16 * 1024 * 1024;

  // Takes ownership of fd, a connected stream socket, and makes it
  // non-blocking and close-on-exec; the descriptor is closed with the
  // connection, and also when this constructor throws (Kiv::RangeException
  // "FdConnection descriptor 7 is not a stream socket", or
  // Kiv::SystemException). side says which end fd is.
  FdConnection(EventLoop& loop, int fd, ConnectionSide side = ConnectionSide::unknown);
  ~FdConnection() override;

  ConnectionSide side() const noexcept { return side_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  // True once the peer has shut down its sending side; nothing more is read.
  bool inputEnded() const noexcept { return inputEnded_; }
  // The descriptor, or -1 once closed. It stays owned by the connection.
  int fd() const noexcept { return fd_; }
  // Why the connection closed; empty while open and after the program's own
  // close().
  String8 const& closeReason() const noexcept { return closeReason_; }

  std::size_t outputLimit() const noexcept { return outputLimit_; }
  // Raises Kiv::RangeException "FdConnection::outputLimit < 1 not allowed".
  // A limit below what is buffered now just leaves no room until it drains.
  void outputLimitIs(std::size_t limit);
  // Bytes buffered and not yet handed to the socket.
  std::size_t outputSize() const noexcept { return output_.size() - outputHead_; }
  std::size_t outputRoom() const noexcept;
  // Buffers all of bytes and returns true, or nothing and returns false when
  // they do not fit in outputRoom() (a block longer than the limit never
  // fits) or the connection is closed. An empty block is always taken.
  bool write(std::string_view bytes);
  // Buffers the first min(size, outputRoom()) bytes; returns that count.
  std::size_t writeSome(std::string_view bytes);

  std::size_t readChunk() const noexcept { return readChunk_; }
  // 1 to kMaxReadChunk; takes effect at the next read. Raises
  // Kiv::RangeException "FdConnection::readChunk < 1 not allowed" or
  // "FdConnection::readChunk > 16777216 not allowed".
  void readChunkIs(std::size_t bytes);
  bool inputPaused() const noexcept { return inputPaused_; }
  void inputPausedIs(bool paused);

  void inputHandlerIs(InputHandler h) { inputHandler_ = std::move(h); }
  // The input handler now set (empty when none), so that a program may put
  // one of its own before it (a capture of the bytes) that hands every
  // block on.
  InputHandler const& inputHandler() const noexcept { return inputHandler_; }
  void drainHandlerIs(DrainHandler h) { drainHandler_ = std::move(h); }
  void closeHandlerIs(CloseHandler h) { closeHandler_ = std::move(h); }

  // Closes now: unsent output is discarded, no handler is called. Closing a
  // closed connection does nothing.
  void close() noexcept;

 protected:
  // Gives bytes that arrived to the consumer; the default calls the input
  // handler. A connection that reads a preamble of its own before the
  // stream (the connecting side of Kiv/UnixSocket.h) overrides it. An
  // exception thrown here closes the connection with its text.
  virtual void handleInput(std::string_view bytes);
  // Told once when the peer has ended its input; the default does nothing.
  // An exception thrown here closes the connection with its text.
  virtual void handleInputEnd();

 private:
  void handleEvents(unsigned events);
  // One read, delivered; false when nothing was read.
  bool readOnce();
  void flushOutput();
  void eventsUpdate();
  // Closes for reason and tells the close handler.
  void fail(String8 const& reason);
  void releaseResources() noexcept;

  EventLoop* loop_;
  int fd_;
  EventLoop::WatchId watch_ = 0;
  unsigned watchedEvents_ = 0;
  std::string output_;
  std::size_t outputHead_ = 0;  // bytes of output_ already handed to the socket
  std::size_t outputLimit_ = kDefaultOutputLimit;
  std::size_t readChunk_ = kDefaultReadChunk;
  std::unique_ptr<char[]> readBuffer_;
  std::size_t readBufferSize_ = 0;
  bool inputPaused_ = false;
  bool inputEnded_ = false;
  ConnectionSide side_;
  String8 closeReason_;
  InputHandler inputHandler_;
  DrainHandler drainHandler_;
  CloseHandler closeHandler_;
};

}  // namespace Kiv
