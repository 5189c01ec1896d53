// ntpmodel apply SOCKET [SCRIPT|-]: changes what a running serve publishes.
// It connects to the serve at SOCKET as a peer of the same user, mirrors
// its Config, applies the edit script to the mirror through the generic
// interface, and the mirror's agent sends the changes back over the same
// stream; a serve started with --writable takes them and publishes them to
// every other peer.
//
// How apply knows that serve holds every change. The stream never tells a
// writer whether its changes were taken: a serve without --writable refuses
// them on its own side (its agents' "write-update from readonly proxy"), and
// replication never echoes a change back to the connection it came from, so
// neither a taken nor a refused change comes back on that connection. apply
// therefore asks the serve afresh, in four steps:
//   1. It waits until its mirror is in step (Kiv::AttrLogConnection::
//      inStep): the mirror holds serve's whole state, so that the script's
//      del and clear meet serve's members and not an empty entity.
//   2. It applies the script to a scratch copy of that state first: an
//      operation the entity refuses (a del of a member that is not there)
//      stops the run with its error and nothing is sent, so a refused
//      script changes nothing at the serve, rather than part of it. Then it
//      applies the script to the mirror itself.
//   3. It waits until its connection has written every byte (idle()) and
//      the serve has read them all: a Unix-domain socket counts the bytes
//      its peer has not read yet (SIOCOUTQ), and serve applies each message
//      as soon as it has read it, in the same round of its loop.
//   4. It opens a second connection, a plain mirror, which the serve
//      accepts after it has applied everything of the first one (one loop
//      thread, the first connection's bytes read before the second
//      connection existed), and waits until that one is in step. Its Config
//      is what serve holds; apply compares it with its first mirror's (the
//      serve's state with the script applied). Equal: exit 0. A difference
//      is reported line by line, with exit 1: a refusal shows so, as does a
//      change that someone else made meanwhile to the same attributes.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>

#include "Command.h"
#include "EditScript.h"
#include "Input.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/Dir.h"
#include "Kiv/EventLoop.h"
#include "Kiv/UnixSocket.h"
#include "Options.h"
#include "Output.h"
#include "Registry.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using namespace std::chrono_literals;

// What the connection says when the server closes it.
constexpr std::string_view kPeerClosed = "peer closed the connection";

Kiv::Ptr<Kiv::AttrLogConnection> connectTo(Kiv::EventLoop& loop, std::string const& path) {
  return Kiv::AttrLogConnection::AttrLogConnectionIs(loop, Kiv::unixSocketConnect(loop, Kiv::String8(path)),
                                                     Kiv::AttrLogConnection::Options{});
}

// Runs the loop until done(); a connection that closes first, or a stop
// signal, raises its reason. The rounds are short because done() may
// depend on what no descriptor reports (the socket's unread bytes).
void runUntilOrFail(Kiv::EventLoop& loop, Kiv::AttrLogConnection& link, std::function<bool()> const& done) {
  while (!done()) {
    if (!link.isOpen()) {
      std::string reason = link.closeReason().str();
      if (reason.starts_with("refused")) throw std::runtime_error(reason);
      if (reason == kPeerClosed) throw std::runtime_error("the server closed the connection before it was done");
      throw std::runtime_error("connection lost: " + reason);
    }
    if (stopRequested()) throw std::runtime_error("stopped before the server held every change");
    loop.runOnce(10ms);
  }
}

// The served Config in the connection's directory, through its writable
// generic interface.
Kiv::Ptr<Kiv::GenericIf> servedConfig(Kiv::AttrLogConnection& link) {
  Kiv::Dir::Entry* entry = link.dir()->entry(kConfigType, kConfigName);
  if (!entry || !entry->entity)
    throw std::runtime_error(std::string("the server publishes no ") + kConfigType + " named '" + kConfigName + "'");
  return entityInterface(*entry->entity, false);
}

// Bytes written to the socket that its peer has not read yet.
int unreadByPeer(Kiv::AttrLogConnection& link) {
  int n = 0;
  if (::ioctl(link.connection()->fd(), SIOCOUTQ, &n) != 0) return 0;
  return n;
}

std::vector<std::string> stateLines(Kiv::GenericIf& entity, Kiv::KivType const& type, bool showSecrets) {
  std::vector<std::string> lines;
  for (ResolvedEdit const& e : stateOf(entity, type)) lines.push_back(editText(e, showSecrets));
  return lines;
}

// The lines of a that b lacks, each after label.
std::vector<std::string> missingFrom(std::vector<std::string> const& a, std::vector<std::string> const& b,
                                     char const* label) {
  std::set<std::string> in(b.begin(), b.end());
  std::vector<std::string> out;
  for (std::string const& l : a)
    if (!in.count(l)) out.push_back(label + l);
  return out;
}

int run(Invocation const& inv) {
  std::string const& path = inv.operands[0];
  std::string const scriptPath = inv.operands.size() > 1 ? inv.operands[1] : "-";
  Kiv::KivType const& type = *registeredType(kConfigType);

  // The script is checked whole before anything is connected or sent.
  std::string const script = readInput(scriptPath, kMaxScriptBytes);
  std::string const source = inputName(scriptPath);
  EditErrors errors;
  std::vector<ResolvedEdit> edits = resolveEdits(parseEditScript(script, errors), type, errors);
  auto report = [&] {
    for (PlacedError const& e : placedErrors(errors, script, source, inv.showSecrets)) printPlacedError(inv.command, e);
    return 1;
  };
  if (!errors.empty()) return report();

  catchStopSignals();
  Kiv::EventLoop loop;
  Kiv::Ptr<Kiv::AttrLogConnection> link = connectTo(loop, path);
  runUntilOrFail(loop, *link, [&] { return link->inStep(); });
  Kiv::Ptr<Kiv::GenericIf> mirror = servedConfig(*link);

  // A dry run on a copy of the served state: a refused operation sends
  // nothing.
  Kiv::Ptr<Kiv::GenericIf> scratch = newEntity(type, kConfigName);
  GenericEditTarget scratchTarget(scratch);
  if (applyEdits(stateOf(*mirror, type), scratchTarget))
    throw std::runtime_error("the server's state does not apply to a new " + type.fullName().str());
  std::optional<EditError> refused = applyEdits(edits, scratchTarget);
  if (!refused) {
    GenericEditTarget mirrorTarget(mirror);
    refused = applyEdits(edits, mirrorTarget);
  }
  if (refused) {
    errors.add(refused->line, refused->column, refused->message);
    return report();
  }

  runUntilOrFail(loop, *link, [&] { return link->idle() && unreadByPeer(*link) == 0; });
  Kiv::Ptr<Kiv::AttrLogConnection> check = connectTo(loop, path);
  runUntilOrFail(loop, *check, [&] { return check->inStep(); });

  std::vector<std::string> applied = stateLines(*mirror, type, true);
  std::vector<std::string> held = stateLines(*servedConfig(*check), type, true);
  check->close();
  link->close();
  if (applied == held) return 0;
  std::vector<std::string> shownApplied = stateLines(*mirror, type, inv.showSecrets);
  std::vector<std::string> shownHeld = stateLines(*servedConfig(*check), type, inv.showSecrets);
  // The report's head, then each difference on a line of its own under it
  // (as an error's echoed line is), or, as JSON, all in the one object.
  std::string const head = "the server does not hold every change (a serve takes its peers' changes only with --writable)";
  std::vector<std::string> lines = missingFrom(shownApplied, shownHeld, "applied:     ");
  for (std::string& l : missingFrom(shownHeld, shownApplied, "serve holds: ")) lines.push_back(std::move(l));
  if (jsonErrors()) {
    std::string message = head;
    for (std::string const& l : lines) message += "; " + l;
    printError(inv.command, message);
  } else {
    std::string text;
    for (std::string const& l : lines) text += "  " + l + "\n";
    printError(inv.command, head + ":");
    std::cerr << text << std::flush;
  }
  return 1;
}

}  // namespace

Command const applyCommand = {
    "apply", "SOCKET [SCRIPT|-]", "SOCKET", 1, 2, kFormatOption | kShowSecretsOption, 0,
    "apply an edit script to what a running serve publishes",
    "Connects to the serve at the socket path SOCKET, waits until it holds\n"
    "the served Config, and applies the edit script SCRIPT (a file; standard\n"
    "input when absent or \"-\") to it; the changes travel back to serve over\n"
    "the same stream, and serve publishes them to every peer. The script is\n"
    "checked whole, and tried on a copy of the served state, before anything\n"
    "is sent: an error, or an operation the Config refuses, is reported and\n"
    "nothing changes.\n"
    "\n"
    "apply then reads serve's state afresh over a second connection and exits\n"
    "with status 0 once serve holds every change. A serve started without\n"
    "--writable refuses its peers' changes; apply then reports what serve\n"
    "holds in place of what was applied, and exits with status 1.\n",
    run};

}  // namespace ntpmodel
