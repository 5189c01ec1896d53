// Serving and connecting by Unix-domain socket path, for processes of one
// user.
//
// Kiv::UnixSocketServer listens at a path and hands each accepted peer to
// the program as a Kiv::FdConnection; Kiv::unixSocketConnect connects to
// such a server. Both run in the program's Kiv::EventLoop.
//
// Access. The socket file is created with mode 0600: the process umask is
// set to 0177 around bind(2) and then restored to the caller's value, so the
// file never exists with wider permissions. The server accepts only peers
// whose effective uid, read from the connected socket through a
// Kiv::PeerCredentialSource (the kernel's SO_PEERCRED unless a test puts a
// fake in its place), is the server's own effective uid. The connecting
// side checks the server's uid in the same way. Changing the umask is
// process-wide: a program that creates files from other threads while a
// server is being made may see the restrictive umask for that instant.
//
// The greeting. Right after accepting, the server writes one greeting to the
// peer, before any byte of the program's stream: "accepted", or "refused"
// with the reason, after which it closes the socket; a refused peer thus
// learns why instead of seeing a bare close, and nothing it sent is read.
// The connecting side reads it before anything reaches the program's input
// handler, so the program sees only its own stream; a refusal closes the
// connection with "refused by the server: <reason>", and the server reports
// "refused a peer (pid <pid>): <reason>" to its report handler. The byte
// form is in docs/unix-socket.md.
//
// Paths. A socket path must be 1 to 107 bytes without a NUL byte (it must
// fit in sockaddr_un with its terminator); anything else raises
// Kiv::RangeException before any file is touched. A server that finds a
// socket file left at its path by a server that is gone (connecting to it is
// refused) replaces it; any other file at the path is left alone and the
// server fails with "bind <path>: Address already in use (<what is there>)",
// what is there being "a regular file is there", "a directory is there", "a
// symbolic link is there" (a link is never followed), "a FIFO is there", "a
// device file is there", "a server is listening there" or "a socket is
// there". A server removes
// its socket file when it is destroyed, if the file is still its own.
//
// Sides. The server's connections are of ConnectionSide::accepting, the
// connecting side's of ConnectionSide::connecting (Kiv/FdConnection.h).
//
// Ownership. A server is a plain object owned by the program; it must be
// destroyed before its loop, and not from within its own handlers. Accepted
// connections belong to the program from the accept handler on and may
// outlive the server.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>

#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"

namespace Kiv {

// Who is at the other end of a connected Unix-domain socket.
struct PeerCredentials {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

// Answers who is at the other end of a connected socket. The kernel's
// source reads SO_PEERCRED; a test gives the server a fake one to play a
// peer of another user.
class KIV_EXPORT PeerCredentialSource {
 public:
  virtual ~PeerCredentialSource();
  // Raises Kiv::SystemException when the credentials cannot be read.
  virtual PeerCredentials peerCredentials(int fd) const = 0;

  // SO_PEERCRED; a static object that lives as long as the program.
  static PeerCredentialSource const& kernel() noexcept;
};

class KIV_EXPORT UnixSocketServer {
 public:
  // Called with each accepted connection, already greeted; the handler
  // sets its handlers and keeps a reference, or the connection closes when
  // the handler's argument goes.
  using AcceptHandler = std::function<void(Ptr<FdConnection> const& connection)>;
  // Told of each refused peer and each failed accept(2), with a text.
  using ReportHandler = std::function<void(String8 const& text)>;

  // Listens at path; raises Kiv::RangeException for a path that cannot be
  // used and Kiv::SystemException when the socket cannot be made.
  UnixSocketServer(EventLoop& loop, String8 const& path, AcceptHandler onAccept);
  ~UnixSocketServer();
  UnixSocketServer(UnixSocketServer const&) = delete;
  UnixSocketServer& operator=(UnixSocketServer const&) = delete;

  String8 const& path() const noexcept { return path_; }
  // The only uid that the server accepts: its own effective uid.
  uid_t allowedUid() const noexcept { return allowedUid_; }
  // The source that peers are checked through; it must outlive the server.
  void credentialSourceIs(PeerCredentialSource const& source) noexcept { credentials_ = &source; }
  void reportHandlerIs(ReportHandler h) { report_ = std::move(h); }

 private:
  void acceptPending();
  void acceptOne(int fd);
  void reportIs(String8 const& text);

  EventLoop* loop_;
  String8 path_;
  AcceptHandler accept_;
  ReportHandler report_;
  PeerCredentialSource const* credentials_;
  uid_t allowedUid_;
  int fd_ = -1;
  dev_t device_ = 0;  // identity of the socket file made, to remove only our own
  ino_t inode_ = 0;
  EventLoop::WatchId watch_ = 0;
  EventLoop::TimerId retry_ = 0;
};

// Connects to the server at path. The connection is returned at once and
// may be written to; the server's greeting is read before the program's
// input. Raises Kiv::RangeException for a path that cannot be used,
// Kiv::SystemException when there is nothing to connect to
// ("connect <path>: No such file or directory", "... Connection refused"),
// and Kiv::Exception "the server at <path> runs as uid 1001, not as this
// user (uid 1000)" when the server belongs to another user (asked of
// credentials, the kernel unless a test fakes it). The connect itself
// blocks only while the server's queue of pending connections is full.
KIV_EXPORT Ptr<FdConnection> unixSocketConnect(EventLoop& loop, String8 const& path,
                                               PeerCredentialSource const& credentials = PeerCredentialSource::kernel());

// The connecting side's connection over fd, a stream socket that the
// program connected to a server itself (or was handed by its parent): reads
// the greeting as unixSocketConnect's does and checks the server's uid in
// the same way ("the server runs as uid 1001, not as this user (uid
// 1000)"). Takes ownership of fd, also when it throws.
KIV_EXPORT Ptr<FdConnection> unixSocketClientConnection(
    EventLoop& loop, int fd, PeerCredentialSource const& credentials = PeerCredentialSource::kernel());

// A connected pair of Unix-domain stream sockets, close-on-exec, for a
// program that forks or talks to itself; each end goes to an FdConnection,
// which takes ownership, and which is told the end's side: one end
// ConnectionSide::accepting, the other ConnectionSide::connecting. Raises
// Kiv::SystemException.
KIV_EXPORT std::array<int, 2> unixSocketPair();

}  // namespace Kiv
