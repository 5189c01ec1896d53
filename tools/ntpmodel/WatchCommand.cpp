// ntpmodel watch: mirrors the Config and Status that serve publishes,
// printing each change as it arrives and the final state at the end.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "Capture.h"
#include "Command.h"
#include "Kiv/EventLoop.h"
#include "Kiv/SystemException.h"
#include "Kiv/UnixSocket.h"
#include "Mirror.h"
#include "Options.h"
#include "Output.h"
#include "Pipe.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the connection says when the server closes it.
constexpr std::string_view kPeerClosed = "peer closed the connection";

// How often --wait tries again: often enough that a watcher started beside
// its server begins at once, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kRetryInterval = 20ms;

std::string secondsText(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms.count()) / 1000);
  std::string s = buf;
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

// Connects to path. With wait, a server that is not there yet (no socket
// file, or nothing listening on it yet) is tried again until wait has
// passed or a stop signal comes; any other failure is final at once.
Kiv::Ptr<Kiv::FdConnection> connect(Kiv::EventLoop& loop, std::string const& path,
                                     std::optional<std::chrono::milliseconds> wait) {
  Clock::time_point const deadline = Clock::now() + wait.value_or(0ms);
  for (;;) {
    try {
      return Kiv::unixSocketConnect(loop, Kiv::String8(path));
    } catch (Kiv::SystemException const& e) {
      bool notYet = e.error() == ENOENT || e.error() == ECONNREFUSED;
      if (!wait || !notYet) throw;
      Clock::time_point now = Clock::now();
      if (now >= deadline || stopRequested())
        throw std::runtime_error(std::string(e.what()) + " (waited " + secondsText(*wait) + " s)");
      std::this_thread::sleep_for(std::min<Clock::duration>(kRetryInterval, deadline - now));
    }
  }
}

int run(Invocation const& inv) {
  catchStopSignals();
  Kiv::EventLoop loop;
  bool const json = inv.format == Format::json;
  Mirror mirror(loop, connect(loop, inv.operands[0], inv.wait), inv.showSecrets, "", json);
  // The mirror's agents send nothing back today; should one ever leave a
  // value out, it is said.
  mirror.link()->demuxer()->unsentHookIs(
      [&inv](Kiv::NboAttrLog::Demuxer::Unsent const& u) { printError(inv.command, unsentText(u)); });
  Kiv::EventLoop::WatchId stdoutWatch = watchOutput(loop, 1);
  // The capture taps the connection before its first byte is read.
  std::optional<StreamCapture> capture;
  if (inv.capture) capture.emplace(*inv.capture).tap(*mirror.link()->connection());
  std::optional<Clock::time_point> deadline;
  if (inv.timeout) deadline = Clock::now() + *inv.timeout;
  mirror.runUntilClosed(deadline);
  loop.watchDel(stdoutWatch);
  if (outputClosed()) return 0;
  bool const began = mirror.link()->in()->formatVersion() != 0;
  bool const timedOut = mirror.link()->isOpen() && !stopRequested() && !mirror.everInStep();
  std::string reason = mirror.closeReason();
  // The server's refusal comes as the connection's close reason.
  if (reason.starts_with("refused")) throw std::runtime_error(reason);
  // A server that closed before its stream began (before or inside its
  // greeting, or right after it) never served this process: a failure, with
  // no state to show.
  if (!reason.empty() && !began) {
    if (reason == kPeerClosed) throw std::runtime_error("the server closed the connection before its stream began");
    throw std::runtime_error("connection lost: " + reason);
  }
  if (timedOut && !began) throw std::runtime_error("no complete state within " + secondsText(*inv.timeout) + " s");
  // The state, and whether it is whole: only a mirror in step holds the
  // source's whole state; any other is partial (the server went away in the
  // middle of a transfer, or the wait ended first), and says so.
  bool const whole = mirror.inStep() && !timedOut;
  char const* const heading = whole ? "final state" : "partial state";
  if (json)
    writeAll(1, jsonText(Json::object().add(whole ? "finalState" : "partialState", mirror.stateJson(inv.showSecrets))) +
                    "\n");
  else
    // A comment, so that the whole output stays an edit script.
    writeAll(1, "# " + std::string(heading) + "\n" + mirror.state(inv.showSecrets));
  // A stop signal leaves no reason; anything but the server's own close (a
  // stream that is not one, a read error) is a failure, after the state
  // mirrored so far.
  std::string failure;
  if (!reason.empty() && reason != kPeerClosed)
    failure = "connection lost: " + reason;
  else if (timedOut)
    failure = "no complete state within " + secondsText(*inv.timeout) + " s";
  else if (!whole)
    failure = std::string("the state is not complete: ") +
              (reason.empty() ? "stopped before the whole state arrived"
                              : "the server closed the connection before the whole state arrived");
  if (failure.empty()) return 0;
  printError(inv.command, failure);
  return 1;
}

}  // namespace

Command const watchCommand = {
    "watch", "SOCKET", "SOCKET", 1, 1, kFormatOption | kShowSecretsOption | kWaitOption | kTimeoutOption | kCaptureOption,
    0, "mirror what serve publishes and print each change",
    "Connects to the serve at the socket path SOCKET, mirrors its Config and\n"
    "Status, and prints each change as it arrives, as the edit-script lines\n"
    "that make it, each followed by a comment naming the entity:\n"
    "  set ATTRIBUTE VALUE # ENTITY\n"
    "  set ATTRIBUTE[INDEX] VALUE # ENTITY\n"
    "  add ATTRIBUTE MEMBER # ENTITY\n"
    "  del ATTRIBUTE KEY # ENTITY\n"
    "  clear ATTRIBUTE # ENTITY (then the members it holds)\n"
    "When the server closes the connection, or on SIGINT, SIGTERM or SIGHUP, it\n"
    "prints the mirrored state as the edit script that rebuilds it: after\n"
    "\"# final state\" and with status 0 when it is the server's whole state\n"
    "(the mirror was in step: the whole transfer had arrived), after \"# partial\n"
    "state\" and with status 1 and the reason when it is not. So a log of one\n"
    "entity's lines, printed with --show-secrets, replays as an edit script.\n"
    "--capture FILE writes the stream as it arrives (after the greeting) to\n"
    "FILE, for ntpmodel dump. A server that cannot be reached, refuses this\n"
    "process or closes before its stream begins is an error (status 1), and\n"
    "so is a connection lost any other way than by the server's close (after\n"
    "the state). --wait SECONDS tries again for up to SECONDS while no server\n"
    "listens at SOCKET yet; --timeout SECONDS fails when no whole state has\n"
    "arrived within SECONDS. When the reader of the output goes away (watch S\n"
    "| head -1), watch ends without a word.\n"
    "\n"
    "With --format=json each change is one JSON object a line, {\"entity\",\n"
    "\"change\" (set, del or changed), \"attribute\", \"key\", \"value\"}, and the\n"
    "state one object {\"finalState\": [STATE, ...]} (or \"partialState\"), each\n"
    "STATE as edit --format=json prints it.\n",
    run};

}  // namespace ntpmodel
