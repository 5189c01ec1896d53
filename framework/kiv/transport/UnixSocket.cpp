#include "Kiv/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Descriptor.h"
#include "Kiv/Format.h"
#include "Kiv/SystemException.h"

namespace Kiv {

namespace {

// The greeting (docs/unix-socket.md): magic, version, verdict, reason
// length (network byte order), reason.
constexpr std::string_view kMagic = "KIVS";
constexpr unsigned char kGreetingVersion = 1;
constexpr unsigned char kAccepted = 0;
constexpr unsigned char kRefused = 1;
constexpr std::size_t kGreetingHeader = 8;
constexpr std::size_t kMaxReason = 1024;

String8 greeting(unsigned char verdict, std::string_view reason) {
  reason = reason.substr(0, kMaxReason);
  std::string g(kMagic);
  g += static_cast<char>(kGreetingVersion);
  g += static_cast<char>(verdict);
  g += static_cast<char>((reason.size() >> 8) & 0xff);
  g += static_cast<char>(reason.size() & 0xff);
  g += reason;
  return String8(g);
}

// A peer's text, safe to print: bytes outside printable ASCII become '?'.
String8 printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return String8(out);
}

sockaddr_un socketAddress(String8 const& path) {
  sockaddr_un addr{};
  constexpr std::size_t kMaxPath = sizeof addr.sun_path - 1;
  if (path.empty()) throwRangeException("socket path is empty");
  if (path.view().find('\0') != std::string_view::npos) throwRangeException("socket path contains a NUL byte");
  if (path.length() > kMaxPath) {
    throwRangeException(format("socket path too long (%zu bytes, at most %zu): %s", path.length(), kMaxPath, path.charPtr()));
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.charPtr(), path.length());
  return addr;
}

int connectTo(int fd, sockaddr_un const& addr) {
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EISCONN) r = 0;  // an interrupted connect that completed meanwhile
  return r;
}

// bind(2) under umask 0177, so that the socket file is born 0600; the
// caller's umask is back before this returns.
int bindPrivately(int fd, sockaddr_un const& addr) {
  mode_t saved = ::umask(0177);
  int r = ::bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr);
  int error = errno;
  ::umask(saved);
  errno = error;
  return r;
}

// What holds a path that bind(2) found in use, for the error: empty for a
// socket file that no server listens on any more (connecting is refused),
// which the server may replace.
std::string occupant(sockaddr_un const& addr) {
  struct stat st;
  if (::lstat(addr.sun_path, &st) < 0) return "nothing is there any more";
  if (S_ISLNK(st.st_mode)) return "a symbolic link is there";
  if (S_ISDIR(st.st_mode)) return "a directory is there";
  if (S_ISREG(st.st_mode)) return "a regular file is there";
  if (S_ISFIFO(st.st_mode)) return "a FIFO is there";
  if (!S_ISSOCK(st.st_mode)) return "a device file is there";
  descriptor::Owned probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return "a socket is there";
  if (connectTo(probe.get(), addr) == 0) return "a server is listening there";
  return errno == ECONNREFUSED ? std::string() : "a socket is there";
}

class KernelCredentials final : public PeerCredentialSource {
 public:
  PeerCredentials peerCredentials(int fd) const override {
    ucred c{};
    socklen_t length = sizeof c;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &length) < 0) throwSystemException("getsockopt SO_PEERCRED", errno);
    return PeerCredentials{c.pid, c.uid, c.gid};
  }
};

// The connecting side: reads the server's greeting, then hands the rest of
// the input to the program. Holds at most a greeting's bytes before it is
// through, whatever the server sends.
class GreetedConnection final : public FdConnection {
 public:
  GreetedConnection(EventLoop& loop, int fd) : FdConnection(loop, fd, ConnectionSide::connecting) {}

 protected:
  void handleInput(std::string_view bytes) override {
    if (!greeted_) {
      bytes = readGreeting(bytes);
      if (!greeted_ || bytes.empty()) return;
    }
    FdConnection::handleInput(bytes);
  }
  // A greeting cut short can never be completed.
  void handleInputEnd() override {
    if (!greeted_) throw Exception("peer closed the connection");
  }

 private:
  // Takes greeting bytes from the front of bytes; returns what follows.
  std::string_view readGreeting(std::string_view bytes) {
    while (!greeted_) {
      std::size_t need = headerRead_ ? kGreetingHeader + reasonLength() : kGreetingHeader;
      std::size_t take = std::min(bytes.size(), need - pending_.size());
      pending_.append(bytes.data(), take);
      bytes.remove_prefix(take);
      if (pending_.size() < need) break;  // the rest comes later
      if (!headerRead_) {
        checkHeader();
        headerRead_ = true;
        continue;
      }
      finish();
    }
    return bytes;
  }

  std::size_t reasonLength() const {
    return (std::size_t{static_cast<unsigned char>(pending_[6])} << 8) | static_cast<unsigned char>(pending_[7]);
  }

  void checkHeader() const {
    if (std::string_view(pending_).substr(0, 4) != kMagic) throw Exception("the server did not send a greeting");
    auto version = static_cast<unsigned char>(pending_[4]);
    if (version != kGreetingVersion) {
      throw Exception(format("the server's greeting has version %u, this side reads version %u", version, kGreetingVersion));
    }
    auto verdict = static_cast<unsigned char>(pending_[5]);
    if (verdict != kAccepted && verdict != kRefused) {
      throw Exception(format("the server's greeting has an unknown verdict %u", verdict));
    }
    if (reasonLength() > kMaxReason) {
      throw Exception(format("the server's greeting has a reason of %zu bytes (at most %zu)", reasonLength(), kMaxReason));
    }
  }

  void finish() {
    if (static_cast<unsigned char>(pending_[5]) == kRefused) {
      throw Exception(String8("refused by the server: ") + printable(std::string_view(pending_).substr(kGreetingHeader)).view());
    }
    greeted_ = true;
    std::string().swap(pending_);
  }

  std::string pending_;
  bool headerRead_ = false;
  bool greeted_ = false;
};

}  // namespace

PeerCredentialSource::~PeerCredentialSource() = default;

PeerCredentialSource const& PeerCredentialSource::kernel() noexcept {
  static KernelCredentials const source;
  return source;
}

UnixSocketServer::UnixSocketServer(EventLoop& loop, String8 const& path, AcceptHandler onAccept)
    : loop_(&loop), path_(path), accept_(std::move(onAccept)), credentials_(&PeerCredentialSource::kernel()),
      allowedUid_(::geteuid()) {
  if (!accept_) throwRangeException("UnixSocketServer without an accept handler not allowed");
  sockaddr_un addr = socketAddress(path);
  descriptor::Owned fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throwSystemException("socket", errno);
  if (bindPrivately(fd.get(), addr) < 0) {
    int error = errno;
    if (error != EADDRINUSE) throwSystemException("bind " + path.str(), error);
    std::string holder = occupant(addr);
    if (!holder.empty()) {
      String8 text = systemErrorText("bind " + path.str(), error);
      text += std::string_view(" (" + holder + ")");
      throw SystemException(text, error);
    }
    ::unlink(addr.sun_path);
    if (bindPrivately(fd.get(), addr) < 0) throwSystemException("bind " + path.str(), errno);
  }
  struct stat st;
  if (::lstat(addr.sun_path, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  if (::listen(fd.get(), SOMAXCONN) < 0) {
    int error = errno;
    ::unlink(addr.sun_path);
    throwSystemException("listen " + path.str(), error);
  }
  watch_ = loop.watchIs(fd.get(), EventLoop::kReadable, [this](unsigned) { acceptPending(); });
  fd_ = fd.release();
}

UnixSocketServer::~UnixSocketServer() {
  loop_->timerDel(retry_);
  loop_->watchDel(watch_);
  descriptor::closeQuietly(fd_);
  struct stat st;
  if (::lstat(path_.charPtr(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.charPtr());
}

void UnixSocketServer::acceptPending() {
  // A bounded batch per round, so that a flood of peers does not starve the
  // other descriptors of the loop.
  for (int i = 0; i < 64; ++i) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      acceptOne(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors or memory: the pending peer would wake the loop at
    // once again, so listening pauses for a moment.
    int error = errno;
    loop_->watchEventsIs(watch_, 0);
    retry_ = loop_->timerIs(std::chrono::milliseconds(100), [this] {
      retry_ = 0;
      loop_->watchEventsIs(watch_, EventLoop::kReadable);
    });
    reportIs(systemErrorText("accept failed", error));
    return;
  }
}

void UnixSocketServer::acceptOne(int fd) {
  descriptor::Owned owned(fd);
  String8 refusal;
  String8 who = "refused a peer: ";
  try {
    PeerCredentials peer = credentials_->peerCredentials(fd);
    who = format("refused a peer (pid %ld): ", static_cast<long>(peer.pid));
    if (peer.uid != allowedUid_) {
      refusal = format("uid %lu is not the server's user (uid %lu)", static_cast<unsigned long>(peer.uid),
                       static_cast<unsigned long>(allowedUid_));
    }
  } catch (std::exception const& e) {
    refusal = String8("cannot read the peer's credentials: ") + e.what();
  }
  // The greeting goes straight to the new socket, whose empty buffer always
  // has room for it: it precedes whatever the program writes, and it does not
  // take the program's output room.
  String8 g = greeting(refusal.empty() ? kAccepted : kRefused, refusal);
  ssize_t sent = ::send(fd, g.charPtr(), g.length(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (!refusal.empty()) {
    reportIs(who + refusal.view());  // a refused peer that went already needs no message
    return;
  }
  if (sent != static_cast<ssize_t>(g.length())) {
    reportIs(systemErrorText("greeting a peer failed", sent < 0 ? errno : EAGAIN));
    return;
  }
  accept_(makePtr<FdConnection>(*loop_, owned.release(), ConnectionSide::accepting));
}

void UnixSocketServer::reportIs(String8 const& text) {
  if (report_) report_(text);
}

namespace {

// The connecting side's connection over fd, once the server's uid is known
// to be ours; server names the server in the error.
Ptr<FdConnection> greetedConnection(EventLoop& loop, descriptor::Owned fd, PeerCredentialSource const& credentials,
                                    String8 const& server) {
  uid_t theirs = credentials.peerCredentials(fd.get()).uid;
  uid_t self = ::geteuid();
  if (theirs != self) {
    throw Exception(format("%s runs as uid %lu, not as this user (uid %lu)", server.charPtr(),
                           static_cast<unsigned long>(theirs), static_cast<unsigned long>(self)));
  }
  return makePtr<GreetedConnection>(loop, fd.release());
}

}  // namespace

Ptr<FdConnection> unixSocketConnect(EventLoop& loop, String8 const& path, PeerCredentialSource const& credentials) {
  sockaddr_un addr = socketAddress(path);
  descriptor::Owned fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throwSystemException("socket", errno);
  if (connectTo(fd.get(), addr) < 0) throwSystemException("connect " + path.str(), errno);
  return greetedConnection(loop, std::move(fd), credentials, String8("the server at ") + path.view());
}

Ptr<FdConnection> unixSocketClientConnection(EventLoop& loop, int fd, PeerCredentialSource const& credentials) {
  descriptor::Owned owned(fd);
  if (fd < 0) throwRangeException(format("FdConnection descriptor %d not allowed", fd));
  return greetedConnection(loop, std::move(owned), credentials, "the server");
}

std::array<int, 2> unixSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) throwSystemException("socketpair", errno);
  return {fds[0], fds[1]};
}

}  // namespace Kiv
