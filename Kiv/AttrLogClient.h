// Kiv::AttrLogClient: the mirror's side of replication by socket path. It
// connects to the server at a path (Kiv/UnixSocket.h), carries the stream
// over a Kiv::AttrLogConnection, and connects again whenever the connection
// cannot be made or drops.
//
// Reconnect policy. An attempt that fails (nothing listens, the socket file
// is stale, the server refuses this user) and a connection that closes for
// any reason are reported, and the next attempt is made after the retry
// delay, which doubles after each failure up to the longest delay and goes
// back to the shortest once a connection has delivered bytes. Every
// connection uses the same directory (Options::connection.dir, made when
// null), so the entities mirrored so far stay, with their state, while no
// source is there; the source's new agents send their entities whole on the
// next connection, and the sweep at the end of each collection's transfer
// removes what the source no longer holds. Nothing is ever sent to the
// source but what the program's own changes of mirrored entities write.
//
// In step and figures. Each connection is in step once its source's
// transfer has arrived (AttrLogConnection::inStep): a handler set in
// Options::connection.inStepHandler hears of it after every connection's
// transfer, and inStep() says whether the open connection is. figures()
// adds up what all connections carried and counts the reconnects. The
// retry timer and the connections live in the loop, which the program runs
// or drives from its own loop (Kiv/EventLoop.h).
//
// Ownership: a plain object owned by the program, used from the loop's
// thread; its timer and its connection refer to it uncounted and are
// removed when it is destroyed, which must not happen from within its own
// handlers. The loop must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"
#include "Kiv/UnixSocket.h"

namespace Kiv {

class KIV_EXPORT AttrLogClient {
 public:
  // Called with each new connection before any of its bytes is read: the
  // place to set the demultiplexer's hooks.
  using ConnectHandler = std::function<void(Ptr<AttrLogConnection> const& connection)>;
  // Told of each failed attempt ("connect <path>: Connection refused") and
  // each closed connection ("connection to <path> closed: <reason>").
  using ReportHandler = std::function<void(String8 const& text)>;

  struct Options {
    // For every connection; its id space is by default the connecting
    // side's (1), the server's being 0.
    AttrLogConnection::Options connection{};
    std::chrono::milliseconds retryDelay{50};
    std::chrono::milliseconds longestRetryDelay{2000};
    // Whose credentials the server's are checked against; must outlive the
    // client.
    PeerCredentialSource const* credentials = &PeerCredentialSource::kernel();
  };

  // Makes the first attempt at once. Raises Kiv::RangeException for a path
  // that cannot be used, as unixSocketConnect does, and
  // "AttrLogClient::retryDelay < 1 ms not allowed"; any other failure is
  // reported and retried.
  AttrLogClient(EventLoop& loop, String8 const& path, Options const& options, ConnectHandler onConnect = {},
                ReportHandler report = {});
  ~AttrLogClient();
  AttrLogClient(AttrLogClient const&) = delete;
  AttrLogClient& operator=(AttrLogClient const&) = delete;

  // The open connection, or null between connections.
  Ptr<AttrLogConnection> const& connection() const noexcept { return connection_; }
  Ptr<Dir> const& dir() const noexcept { return dir_; }
  String8 const& path() const noexcept { return path_; }
  // Connections made so far.
  std::uint64_t connects() const noexcept { return connects_; }
  // Whether the open connection is in step with the source
  // (AttrLogConnection::inStep); false between connections. To hear of it,
  // set Options::connection.inStepHandler: it is called for every
  // connection, after its initial transfer, so after each reconnect's
  // transfer too.
  bool inStep() const noexcept { return connection_ && connection_->inStep(); }
  // The figures of all connections so far, the open one included, with
  // reconnects (connections after the first) and, as lastError, the latest
  // of the open connection's errors and the reports (a failed attempt, a
  // closed connection).
  AttrLogConnection::Figures figures() const;

 private:
  // One attempt; a Kiv::RangeException leaves it when first is true.
  void attempt(bool first);
  void retryLater();
  void reportIs(String8 const& text);

  EventLoop* loop_;
  String8 path_;
  Options options_;
  Ptr<Dir> dir_;
  Ptr<AttrLogConnection> connection_;
  EventLoop::TimerId timer_ = 0;
  std::chrono::milliseconds delay_;
  std::uint64_t connects_ = 0;
  ConnectHandler onConnect_;
  ReportHandler report_;
  AttrLogConnection::Figures closed_;  // the sums of the connections that closed
  String8 lastReport_;
};

}  // namespace Kiv
