// ntpmodel watch: mirrors the Config and Status that serve publishes,
// printing each change as it arrives and the final state at the end.
#include <iostream>

#include "Command.h"
#include "Kiv/EventLoop.h"
#include "Kiv/UnixSocket.h"
#include "Mirror.h"
#include "Options.h"
#include "Output.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

// What the connection says when the server closes it.
constexpr std::string_view kPeerClosed = "peer closed the connection";

int run(Invocation const& inv) {
  catchStopSignals();
  Kiv::EventLoop loop;
  bool const json = inv.format == Format::json;
  Mirror mirror(loop, Kiv::unixSocketConnect(loop, Kiv::String8(inv.operands[0])), inv.showSecrets, "", json);
  // The mirror's agents send nothing back today; should one ever leave a
  // value out, it is said.
  mirror.link()->demuxer()->unsentHookIs(
      [&inv](Kiv::NboAttrLog::Demuxer::Unsent const& u) { printError(inv.command, unsentText(u)); });
  mirror.runUntilClosed();
  std::string reason = mirror.closeReason();
  // The server's refusal comes as the connection's close reason.
  if (reason.starts_with("refused")) throw std::runtime_error(reason);
  // A server that closed before its stream began (before or inside its
  // greeting, or right after it) never served this process: a failure, with
  // no state to show.
  if (!reason.empty() && mirror.link()->in()->formatVersion() == 0) {
    if (reason == kPeerClosed) throw std::runtime_error("the server closed the connection before its stream began");
    throw std::runtime_error("connection lost: " + reason);
  }
  if (json)
    std::cout << jsonText(Json::object().add("finalState", mirror.stateJson(inv.showSecrets))) << "\n";
  else
    std::cout << "final state:\n" << mirror.state(inv.showSecrets);
  // A stop signal leaves no reason; anything but the server's own close (a
  // stream that is not one, a read error) is a failure, after the state
  // mirrored so far.
  if (!reason.empty() && reason != kPeerClosed) {
    printError(inv.command, "connection lost: " + reason);
    return 1;
  }
  return 0;
}

}  // namespace

Command const watchCommand = {
    "watch", "SOCKET", "SOCKET", 1, 1, kFormatOption | kShowSecretsOption, 0,
    "mirror what serve publishes and print each change",
    "Connects to the serve at the socket path SOCKET, mirrors its Config and\n"
    "Status, and prints each change as it arrives, one line each:\n"
    "  ENTITY set ATTRIBUTE VALUE\n"
    "  ENTITY set ATTRIBUTE[KEY] VALUE\n"
    "  ENTITY del ATTRIBUTE[KEY]\n"
    "When the server closes the connection, or on SIGINT or SIGTERM, it prints\n"
    "\"final state:\" and the mirrored state, a line per attribute and member,\n"
    "and exits with status 0. A server that cannot be reached, refuses\n"
    "this process or closes before its stream begins is an error (status 1),\n"
    "and so is a connection lost any other way than by the server's close\n"
    "(after the final state).\n"
    "\n"
    "With --format=json each change is one JSON object a line, {\"entity\",\n"
    "\"change\" (set, del or changed), \"attribute\", \"key\", \"value\"}, and the\n"
    "final state one object {\"finalState\": [STATE, ...]}, each STATE as edit\n"
    "--format=json prints it.\n",
    run};

}  // namespace ntpmodel
