// ntpmodel serve: holds a Config and a Status, applies a script of edits to
// the Config, and publishes both on a Unix-domain socket to every peer that
// connects; edit lines arriving on standard input are applied as they come.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <vector>

#include "Command.h"
#include "EditScript.h"
#include "Input.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/EventLoop.h"
#include "Kiv/UnixSocket.h"
#include "Options.h"
#include "Output.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using namespace std::chrono_literals;

// The errors of an edit script: as they are (no "ntpmodel serve:" before
// them, as the lines of a script's report), or one JSON object each.
void report(Command const* command, std::vector<PlacedError> const& errors) {
  for (PlacedError const& e : errors)
    if (jsonErrors())
      printPlacedError(command, e);
    else
      std::cerr << placedErrorText(e);
  std::cerr << std::flush;
}

// Edit lines from standard input, applied one at a time as each is
// complete. Line numbers count from the first line of standard input; the
// report of a bad line names them as a script's would.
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
    // Blank lines before it give the line its number in the report.
    std::string script(lines_ - 1, '\n');
    script += text;
    report(command_, applyScript(script, "<stdin>", config_, showSecrets_));
  }

  Command const* command_;
  Kiv::GenericIf& config_;
  bool showSecrets_;
  std::string pending_;
  std::size_t lines_ = 0;
};

int run(Invocation const& inv) {
  std::string const& path = inv.operands[0];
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
  Kiv::EventLoop loop;
  std::vector<Kiv::Ptr<Kiv::AttrLogConnection>> peers;
  std::size_t accepted = 0;
  Kiv::UnixSocketServer server(loop, Kiv::String8(path), [&](Kiv::Ptr<Kiv::FdConnection> const& c) {
    auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(loop, c, Kiv::AttrLogConnection::Options{});
    link->demuxer()->unsentHookIs(
        [&inv](Kiv::NboAttrLog::Demuxer::Unsent const& u) { printError(inv.command, unsentText(u)); });
    // With the default flags: the peers only read, a change they send is
    // refused.
    link->entityIs(served.config);
    link->entityIs(served.status);
    peers.push_back(link);
    ++accepted;
  });
  server.reportHandlerIs([&](Kiv::String8 const& text) { printError(inv.command, text.view()); });

  StdinEdits edits(inv.command, *served.configIf, inv.showSecrets);
  bool stdinOpen = true;
  Kiv::EventLoop::WatchId stdinWatch = loop.watchIs(0, Kiv::EventLoop::kReadable, [&](unsigned) {
    if (!edits.read()) stdinOpen = false;
  });
  auto allSent = [&] {
    for (auto const& p : peers)
      if (!p->idle()) return false;
    return true;
  };
  while (!stopRequested()) {
    loop.runOnce(100ms);
    if (!stdinOpen && stdinWatch) {
      loop.watchDel(stdinWatch);
      stdinWatch = 0;
    }
    std::erase_if(peers, [](auto const& p) { return !p->isOpen(); });
    if (inv.once && !stdinOpen && accepted > 0 && allSent()) break;
  }
  if (stdinWatch) loop.watchDel(stdinWatch);
  for (auto const& p : peers) p->close();
  return 0;
}

}  // namespace

Command const serveCommand = {
    "serve", "SOCKET [SCRIPT]", "SOCKET", 1, 2, kFormatOption | kShowSecretsOption | kOnceOption, 0,
    "publish a Config and a Status on a Unix-domain socket",
    "Makes a Config (named \"ntp\") and a Status (\"ntp-status\"), applies the edit\n"
    "script SCRIPT (a file, or \"-\" for standard input) to the Config, and\n"
    "publishes both at the socket path SOCKET to every peer that connects:\n"
    "each receives the whole state and then every change. The socket is\n"
    "made with mode 0600 and accepts peers of this user only; a refused peer\n"
    "is told why. Peers only read: a change a peer sends is refused. An\n"
    "error in SCRIPT is reported and nothing is served.\n"
    "\n"
    "Edit lines read from standard input are applied to the Config as they\n"
    "arrive; a bad line is reported (\"<stdin>:LINE:COLUMN: ...\") and serve goes\n"
    "on. serve runs until SIGINT or SIGTERM; with --once it ends as soon as\n"
    "standard input has ended, a peer has connected, and every peer has been\n"
    "sent everything.\n"
    "\n"
    "With --format=json every line serve writes (bad edit lines, refused\n"
    "peers, lost connections) is one JSON object, as errors are (ntpmodel\n"
    "--help).\n",
    run};

}  // namespace ntpmodel
