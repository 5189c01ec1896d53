// ntpmodel demo: serve and watch in two processes over a socketpair, with a
// built-in example configuration. The parent is the source: it applies the
// example script, sends both entities whole, then applies a few changes.
// The child mirrors them, printing each change as it arrives and then its
// final state, and compares that state with the source's, which the parent
// sends as text on a second socketpair once all of its stream is in the
// socket. The exit status is 0 only when the states are equal and the
// mirror sent nothing back.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "Command.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/UnixSocket.h"
#include "Mirror.h"
#include "Pipe.h"
#include "Options.h"
#include "Output.h"
#include "Stream.h"

namespace ntpmodel {

namespace {

using namespace std::chrono_literals;

char const kExampleConfig[] =
    "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'default', "
    "'ipOrHost': 'ntp1.example.net'}), 'prefer': True, 'iburst': True, 'version': 4})\n"
    "add server Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', "
    "'ipOrHost': '192.0.2.10'}), 'iburst': True})\n"
    "add symmetricKey Value('Ntp::SymmetricKey', ** {'keyId': 1, 'keyType': 'sha1', 'secret': 'example-secret'})\n"
    "set trustedKeys '1'\n"
    "set doAuthentication True\n"
    "set serverModeEnabledIntf['Ethernet1'] True\n";
char const kExampleStatus[] = "set restartsOnIntfChangesEnabled False\n";
// Made once the mirror holds the whole state: they reach it as changes.
char const kExampleChanges[] =
    "del server Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': '192.0.2.10'})\n"
    "set serverModeDisabledIntf['Management1'] True\n"
    "set doAuthentication False\n";

void apply(char const* script, char const* source, Kiv::GenericIf& target) {
  std::string report = placedErrorsText(applyScript(script, source, target, false));
  if (!report.empty()) throw std::runtime_error("the built-in " + std::string(source) + " does not apply:\n" + report);
}

std::string sourceState(Served const& s) {
  return stateText(*s.configIf, true) + stateText(*s.statusIf, true);
}

int mirrorSide(int streamFd, int controlFd) {
  Kiv::EventLoop loop;
  Mirror mirror(loop, Kiv::makePtr<Kiv::FdConnection>(loop, streamFd, Kiv::ConnectionSide::connecting), false, "mirror: ");
  std::string expected;
  bool complete = false;
  auto control = Kiv::makePtr<Kiv::FdConnection>(loop, controlFd);
  control->inputHandlerIs([&](std::string_view bytes) { expected.append(bytes); });
  control->closeHandlerIs([&](Kiv::String8 const&) { complete = true; });
  // The source sends its text once all of its stream is in the socket and
  // then closes the stream: the mirror is up to date when both are closed.
  if (!loop.runUntil([&] { return complete && mirror.closed(); }, 30000ms)) {
    writeAll(1, "mirror: the source did not finish\n");
    return 1;
  }
  writeAll(1, "mirror state:\n" + mirror.state(false));
  bool equal = !expected.empty() && mirror.state(true) == expected;
  if (equal && mirror.link()->bytesSent() == 0) {
    writeAll(1, "demo: the mirror equals the source, nothing was sent back\n");
    return 0;
  }
  writeAll(1, "demo: the mirror differs from the source\n");
  return 1;
}

void writeAll(int fd, std::string const& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot send the source's state to the mirror");
    done += static_cast<std::size_t>(n);
  }
}

int sourceSide(Served& served, int streamFd, int controlFd) {
  Kiv::EventLoop loop;
  auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<Kiv::FdConnection>(loop, streamFd, Kiv::ConnectionSide::accepting),
      Kiv::AttrLogConnection::Options{});
  link->entityIs(served.config);
  link->entityIs(served.status);
  auto sent = [&] { return link->idle(); };
  if (!loop.runUntil(sent, 10000ms)) throw std::runtime_error("the mirror does not read its stream");
  apply(kExampleChanges, "example changes", *served.configIf);
  if (!loop.runUntil(sent, 10000ms)) throw std::runtime_error("the mirror does not read its stream");
  bool open = link->isOpen();
  link->close();
  if (open) writeAll(controlFd, sourceState(served));
  ::close(controlFd);
  return 0;
}

int run(Invocation const&) {
  Served served = newServed();
  apply(kExampleConfig, "example configuration", *served.configIf);
  apply(kExampleStatus, "example status", *served.statusIf);
  auto stream = Kiv::unixSocketPair();
  std::array<int, 2> control;
  try {
    control = Kiv::unixSocketPair();
  } catch (...) {
    ::close(stream[0]);
    ::close(stream[1]);
    throw;
  }
  std::cout.flush();
  std::cerr.flush();
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(stream[0]);
    ::close(control[0]);
    int status = 1;
    try {
      status = mirrorSide(stream[1], control[1]);
    } catch (std::exception const& e) {
      std::cerr << "ntpmodel demo: mirror: " << e.what() << "\n";
    }
    std::cout.flush();
    std::cerr.flush();
    ::_exit(status);
  }
  ::close(stream[1]);
  ::close(control[1]);
  int result = 0;
  try {
    sourceSide(served, stream[0], control[0]);
  } catch (...) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    throw;
  }
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wstatus)) throw std::runtime_error("the mirror process did not finish");
  result = WEXITSTATUS(wstatus);
  return result;
}

}  // namespace

Command const demoCommand = {
    "demo", "", nullptr, 0, 0, 0, 0,
    "serve and watch an example configuration in two processes",
    "Forks: the parent holds a Config and a Status with a built-in example\n"
    "configuration and sends them over a socketpair; the child mirrors them,\n"
    "printing each change as it arrives (\"mirror: set ... # ENTITY\"). Once the\n"
    "mirror holds the whole state the parent makes a few changes, which\n"
    "arrive as such. The child then prints its final state and checks that it\n"
    "equals the source's; the exit status is 0 only then. Secrets are masked\n"
    "in what is printed.\n",
    run};

}  // namespace ntpmodel
