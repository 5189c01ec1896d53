// ntpmodel serve: holds a Config and a Status, applies a script of edits to
// the Config, and publishes both on a Unix-domain socket to every peer that
// connects; edit lines arriving on standard input are applied as they come.
// What happens to the peers is logged on standard error (ServeLog.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "Command.h"
#include "EditScript.h"
#include "Input.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/UnixSocket.h"
#include "ServeLog.h"
#include "Options.h"
#include "Output.h"
#include "Pipe.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using namespace std::chrono_literals;

// How long serve, asked to stop, goes on sending what it owes its peers (a
// transfer under way, the last edits) before it closes them: long enough
// for a local peer that reads, short enough for a supervisor's stop.
constexpr std::chrono::milliseconds kDrainDeadline = 3s;

// What the connection says when the peer closes it.
constexpr std::string_view kPeerClosed = "peer closed the connection";

void report(Command const* command, std::vector<PlacedError> const& errors) {
  for (PlacedError const& e : errors) printPlacedError(command, e);
}

// Edit lines from standard input, applied one at a time as each is
// complete. Each line is parsed alone, so that it costs its own length
// however many came before it; its errors are numbered by where the line
// stands in standard input, as a script's would be.
class StdinEdits {
 public:
  StdinEdits(Command const* command, Kiv::GenericIf& config, bool showSecrets)
      : command_(command), config_(config), showSecrets_(showSecrets) {}

  // Reads what standard input has; false at its end (or on a read error).
  bool read() {
    char chunk[4096];
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      if (!pending_.empty()) line(pending_);
      pending_.clear();
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        line(pending_);
        pending_.clear();
      } else if (pending_.size() <= kMaxLineBytes) {
        // What lies beyond the limit is not kept: the line is refused as
        // too long all the same.
        pending_ += chunk[i];
      }
    }
    return true;
  }

 private:
  void line(std::string const& text) {
    ++lines_;
    std::vector<PlacedError> errors = applyScript(text, "<stdin>", config_, showSecrets_);
    for (PlacedError& e : errors)
      if (e.line) e.line += lines_ - 1;
    report(command_, errors);
  }

  Command const* command_;
  Kiv::GenericIf& config_;
  bool showSecrets_;
  std::string pending_;
  std::size_t lines_ = 0;
};

// One accepted peer: its name in the log, by its number in this run (pids
// are reused) and its pid, and its stream.
struct Peer {
  std::string name;  // "peer 3 (pid 4242)"
  Kiv::Ptr<Kiv::AttrLogConnection> link;
};

std::string peerName(std::uint64_t number, Kiv::FdConnection const& c) {
  std::string pid = "?";
  try {
    pid = std::to_string(Kiv::PeerCredentialSource::kernel().peerCredentials(c.fd()).pid);
  } catch (std::exception const&) {
  }
  return "peer " + std::to_string(number) + " (pid " + pid + ")";
}

// The descriptor that --ready-fd names must be open before anything is
// served, so that a caller waiting on it learns of a mistake at once.
void checkReadyFd(std::optional<int> fd) {
  if (fd && ::fcntl(*fd, F_GETFD) < 0)
    throw std::runtime_error("--ready-fd " + std::to_string(*fd) + ": " + std::strerror(errno));
}

// Tells the waiting side that serve listens: the line, then the descriptor
// closed, so that its reader sees the line and then the end. The line is
// shorter than a pipe's atomic write; a waiter that has gone is no reason to
// stop serving, so a failure is ignored.
void announceReady(std::optional<int> fd, std::string const& line) {
  if (!fd) return;
  std::string const text = line + "\n";
  if (::write(*fd, text.data(), text.size()) < 0) {}
  ::close(*fd);
}

int run(Invocation const& inv) {
  std::string const& path = inv.operands[0];
  checkReadyFd(inv.readyFd);
  Served served = newServed();
  if (inv.operands.size() > 1) {
    std::string const& scriptPath = inv.operands[1];
    std::string script = readInput(scriptPath, kMaxScriptBytes);
    std::vector<PlacedError> errors = applyScript(script, inputName(scriptPath), *served.configIf, inv.showSecrets);
    if (!errors.empty()) {
      report(inv.command, errors);
      return 1;
    }
  }
  catchStopSignals();
  ServeLog log(inv.command, inv.quiet);
  Kiv::EventLoop loop;
  std::vector<Peer> peers;
  std::uint64_t accepted = 0;
  std::optional<Kiv::UnixSocketServer> server;
  server.emplace(loop, Kiv::String8(path), [&](Kiv::Ptr<Kiv::FdConnection> const& c) {
    std::string name = peerName(++accepted, *c);
    auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(loop, c, Kiv::AttrLogConnection::Options{});
    link->demuxer()->unsentHookIs(
        [&log, name](Kiv::NboAttrLog::Demuxer::Unsent const& u) { log.warning(name + ": " + unsentText(u)); });
    // A message of the peer that changed nothing: a change refused by a
    // serve without --writable ("write-update from readonly proxy: ntp"),
    // or one that failed on its own. A peer may send many, so they recur.
    link->demuxer()->badMessageHookIs([&log, name](Kiv::NboAttrLog::MsgHeader const&, Kiv::String8 const& text) {
      log.recurring(name + ": a message changed nothing: " + text.str(), ServeLog::Whose::peer);
    });
    link->closeHandlerIs([&log, name](Kiv::String8 const& reason) {
      if (reason.view() == kPeerClosed)
        log.event(name + " closed the connection");
      else
        log.warning(name + " dropped: " + reason.str());
    });
    // Peers only read unless --writable: then a peer's change (ntpmodel
    // apply) is taken and goes on to every other peer.
    Kiv_BitSet const bits = Kiv::AttrLogConnection::defaultAgentBits(
        inv.writable ? Kiv::AttrLogConnection::PeerWrites::accepted : Kiv::AttrLogConnection::PeerWrites::refused);
    link->entityIs(served.config, bits);
    link->entityIs(served.status, bits);
    log.event(name + " accepted");
    peers.push_back(Peer{name, link});
  });
  // The server reports each refused peer, and each failure of a greeting
  // or of accept(2), which recur while their cause lasts.
  server->reportHandlerIs([&](Kiv::String8 const& text) {
    if (text.view().starts_with("refused a peer"))
      log.warning(text.view());
    else
      log.recurring(text.view(), text.view().starts_with("greeting") ? ServeLog::Whose::peer : ServeLog::Whose::server);
  });
  std::string const ready = "listening on " + path;
  log.event(ready);
  announceReady(inv.readyFd, ready);

  StdinEdits edits(inv.command, *served.configIf, inv.showSecrets);
  bool stdinOpen = true;
  Kiv::EventLoop::WatchId stdinWatch = loop.watchIs(0, Kiv::EventLoop::kReadable, [&](unsigned) {
    if (!edits.read()) stdinOpen = false;
  });
  Kiv::EventLoop::WatchId stderrWatch = inv.quiet ? 0 : watchOutput(loop, 2);
  auto allSent = [&] {
    for (Peer const& p : peers)
      if (!p.link->idle()) return false;
    return true;
  };
  auto round = [&] {
    loop.runOnce(100ms);
    log.tick();
    std::erase_if(peers, [](Peer const& p) { return !p.link->isOpen(); });
  };
  while (!stopRequested() && !outputClosed()) {
    round();
    if (!stdinOpen && stdinWatch) {
      loop.watchDel(stdinWatch);
      stdinWatch = 0;
    }
    if (inv.once && !stdinOpen && accepted > 0 && allSent()) break;
  }
  if (stdinWatch) loop.watchDel(stdinWatch);
  // Asked to stop: no new peer and no new edit, and what the peers are owed
  // goes out first, within the deadline, so that a watcher ends with the
  // whole state rather than a part of it.
  server.reset();
  if (stopRequested()) {
    auto const deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    while (!outputClosed() && !allSent() && std::chrono::steady_clock::now() < deadline) round();
  }
  for (Peer const& p : peers) {
    if (!p.link->isOpen()) continue;
    if (p.link->idle())
      log.event(p.name + " closed: serve ends");
    else
      log.warning(p.name + " closed before it was sent everything: serve ends");
    p.link->close();
  }
  if (stderrWatch) loop.watchDel(stderrWatch);
  return 0;
}

}  // namespace

Command const serveCommand = {
    "serve", "SOCKET [SCRIPT]", "SOCKET", 1, 2,
    kFormatOption | kShowSecretsOption | kOnceOption | kQuietOption | kReadyFdOption | kWritableOption, 0,
    "publish a Config and a Status on a Unix-domain socket",
    "Makes a Config (named \"ntp\") and a Status (\"ntp-status\"), applies the edit\n"
    "script SCRIPT (a file, or \"-\" for standard input) to the Config, and\n"
    "publishes both at the socket path SOCKET to every peer that connects:\n"
    "each receives the whole state and then every change. The socket is\n"
    "made with mode 0600 and accepts peers of this user only; a refused peer\n"
    "is told why. Peers only read: a change a peer sends is refused, unless\n"
    "--writable, with which the changes of peers (ntpmodel apply) are taken\n"
    "and published to every other peer. An error in SCRIPT is reported and\n"
    "nothing is served.\n"
    "\n"
    "Edit lines read from standard input are applied to the Config as they\n"
    "arrive; a bad line is reported (\"<stdin>:LINE:COLUMN: ...\") and serve goes\n"
    "on. serve runs until SIGINT, SIGTERM or SIGHUP, and then goes on sending\n"
    "what its peers are owed for up to 3 seconds before it closes them; with\n"
    "--once it ends as soon as standard input has ended, a peer has\n"
    "connected, and every peer has been sent everything.\n"
    "\n"
    "serve logs on standard error \"listening on SOCKET\" once it listens, each\n"
    "peer accepted, refused (and why), dropped (and why) or closed, and each\n"
    "value it could not send; -q leaves only errors. An error that recurs\n"
    "(accept failed: Too many open files) is repeated at most once a second,\n"
    "with a count. --ready-fd FD writes the line \"listening on SOCKET\" to\n"
    "the open descriptor FD once serve listens, and closes it.\n"
    "\n"
    "With --format=json every line serve writes is one JSON object: an error\n"
    "as errors are (ntpmodel --help), an event as {\"event\": TEXT}.\n",
    run};

}  // namespace ntpmodel
