// Two processes kept in step over a socket. The program forks: the parent
// holds a Config and a Status with a few servers and keys, the child mirrors
// them over a socketpair and says when it is in step with them. The parent
// then makes a few changes and closes the stream once all of it is in the
// socket; the child prints each change as it arrives and, when the stream
// has ended, whether its state equals the source's, which the parent sends
// it as text on a second socketpair. The exit status is 0 only when the
// states are equal.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Kiv/AttrLogConnection.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/UnixSocket.h"
#include "model/Ntp.h"

namespace {

using namespace std::chrono_literals;

// The whole state of both entities as text, the same on both sides when
// they hold the same.
std::string stateText(Ntp::Config const& c, Ntp::Status const& s) {
  std::ostringstream t;
  t << "doAuthentication " << c.doAuthentication() << "\ntrustedKeys " << c.trustedKeys().view()
    << "\ndefaultSourceIntf " << c.defaultSourceIntf() << "\nserverModeEnabledDefault "
    << c.serverModeEnabledDefault() << "\n";
  for (auto it = c.serverIteratorConst(); !it.done(); ++it) t << "server " << *it << "\n";
  for (auto it = c.symmetricKeyIteratorConst(); !it.done(); ++it) t << "key " << *it << "\n";
  for (auto it = c.serverModeDisabledIntfIteratorConst(); !it.done(); ++it)
    t << "disabled " << it.key().view() << " " << *it << "\n";
  for (auto it = c.serverModeEnabledIntfIteratorConst(); !it.done(); ++it)
    t << "enabled " << it.key().view() << " " << *it << "\n";
  t << "restartsOnIntfChangesEnabled " << s.restartsOnIntfChangesEnabled() << "\n";
  return t.str();
}

// The mirror's observers: each change as it is applied.
class ConfigPrinter : public Ntp::Config::NotifieeConst {
 public:
  void onServer(Ntp::VrfAndHost const& key) override {
    auto it = notifier()->serverIteratorConst(key);
    if (!it.done() && it.key() == key)
      std::cout << "mirror: server " << *it << "\n";
    else
      std::cout << "mirror: server " << key << " removed\n";
    std::cout.flush();
  }
  void onSymmetricKey(unsigned short keyId) override {
    auto it = notifier()->symmetricKeyIteratorConst(keyId);
    if (!it.done() && it.key() == keyId)
      // A key's secret is never printed; its id and type show the change.
      std::cout << "mirror: key " << keyId << " (" << it->value().keyType() << ", secret hidden)\n";
    else
      std::cout << "mirror: key " << keyId << " removed\n";
    std::cout.flush();
  }
  void onTrustedKeys() override { say("trustedKeys", std::string(notifier()->trustedKeys().view())); }
  void onDoAuthentication() override { say("doAuthentication", notifier()->doAuthentication() ? "true" : "false"); }
  void onDefaultSourceIntf() override {
    std::ostringstream v;
    v << notifier()->defaultSourceIntf();
    say("defaultSourceIntf", v.str());
  }
  void onServerModeEnabledIntf(Kiv::String8 name) override {
    say("serverModeEnabledIntf " + std::string(name.view()), "changed");
  }

 private:
  static void say(std::string const& what, std::string const& value) {
    std::cout << "mirror: " << what << " = " << value << "\n" << std::flush;
  }
};

class StatusPrinter : public Ntp::Status::NotifieeConst {
 public:
  void onRestartsOnIntfChangesEnabled() override {
    std::cout << "mirror: restartsOnIntfChangesEnabled = "
              << (notifier()->restartsOnIntfChangesEnabled() ? "true" : "false") << "\n"
              << std::flush;
  }
};

Ntp::Server server(char const* vrf, char const* host, bool prefer) {
  Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName(vrf), host));
  s.preferIs(prefer);
  s.iburstIs(true);
  s.versionIs(Ntp::Version(4));
  return s;
}

// The child: mirrors what arrives on streamFd into entities of its own, and
// compares them with the text that arrives on controlFd.
int mirror(int streamFd, int controlFd) {
  Kiv::EventLoop loop;
  Kiv::AttrLogConnection::Options options;
  // Told once the whole of the source's entities has arrived.
  options.inStepHandler = [](Kiv::AttrLogConnection& link) {
    auto config = link.dir()->entity<Ntp::Config>("ntp");
    std::cout << "mirror: in step with the source (" << (config ? config->servers() : 0) << " servers, "
              << (config ? config->symmetricKeys() : 0) << " keys)\n"
              << std::flush;
  };
  auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<Kiv::FdConnection>(loop, streamFd, Kiv::ConnectionSide::connecting), options);
  auto configPrinter = Kiv::makePtr<ConfigPrinter>();
  auto statusPrinter = Kiv::makePtr<StatusPrinter>();
  // Each entity is observed from when it is made, so that the initial
  // transfer's changes are printed too.
  link->demuxer()->entityMadeHookIs([&](Kiv::Ptr<Kiv::Entity> const& e) {
    if (auto c = Kiv::ptrCast<Ntp::Config>(e)) configPrinter->notifierIs(c), configPrinter->isRegisteredNotifieeIs(true);
    if (auto s = Kiv::ptrCast<Ntp::Status>(e)) statusPrinter->notifierIs(s), statusPrinter->isRegisteredNotifieeIs(true);
  });

  std::string expected;
  bool complete = false;
  auto control = Kiv::makePtr<Kiv::FdConnection>(loop, controlFd);
  control->inputHandlerIs([&](std::string_view bytes) { expected.append(bytes); });
  control->closeHandlerIs([&](Kiv::String8 const&) {
    complete = true;
    if (!link->isOpen()) loop.stop();
  });
  // The source closes the stream once all of it is in the socket; what it
  // sent is read before the close is seen.
  link->closeHandlerIs([&](Kiv::String8 const& reason) {
    if (reason != "peer closed the connection") std::cout << "mirror: connection closed: " << reason.view() << "\n";
    if (complete) loop.stop();
  });
  loop.timerIs(30000ms, [&] { loop.stop(); });
  loop.run();
  if (!complete || link->isOpen()) {
    std::cout << "mirror: the source did not finish\n";
    return 1;
  }
  auto config = link->dir()->entity<Ntp::Config>("ntp");
  auto status = link->dir()->entity<Ntp::Status>("ntp-status");
  bool equal = config && status && stateText(*config, *status) == expected;
  configPrinter->isRegisteredNotifieeIs(false);
  statusPrinter->isRegisteredNotifieeIs(false);
  if (equal && link->bytesSent() == 0) {
    std::cout << "mirror: state equals the source's (" << config->servers() << " servers, " << config->symmetricKeys()
              << " keys), nothing sent back\n";
    return 0;
  }
  std::cout << "mirror: state differs from the source's\n";
  return 1;
}

// The parent: the source of the state.
int source(pid_t child, int streamFd, int controlFd) {
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  Kiv::Ptr<Ntp::Status> status = Ntp::statusFactory("ntp-status");
  config->serverIs(server("default", "192.0.2.10", true));
  config->serverIs(server("default", "192.0.2.11", false));
  config->serverIs(server("mgmt", "ntp.example.net", false));
  config->symmetricKeyIs(Ntp::SymmetricKey(1, Ntp::KeyType::md5, "first secret"));
  config->symmetricKeyIs(Ntp::SymmetricKey(7, Ntp::KeyType::sha1, "second secret"));
  config->trustedKeysIs("1,7");
  config->doAuthenticationIs(true);

  Kiv::EventLoop loop;
  auto link = Kiv::AttrLogConnection::AttrLogConnectionIs(
      loop, Kiv::makePtr<Kiv::FdConnection>(loop, streamFd, Kiv::ConnectionSide::accepting),
      Kiv::AttrLogConnection::Options{});
  // Published read-only (the default): the mirror's changes, if it made
  // any, would be refused here.
  link->entityIs(config);
  link->entityIs(status);
  auto settle = [&] { return loop.runUntil([&] { return link->idle(); }, 30000ms); };
  bool sent = settle();
  // A few changes, each sent before the next is made.
  auto change = [&](auto&& apply) {
    apply();
    sent = sent && settle();
  };
  change([&] { config->serverIs(server("default", "192.0.2.12", false)); });
  change([&] { config->serverDel(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.11")); });
  change([&] { config->symmetricKeyIs(Ntp::SymmetricKey(7, Ntp::KeyType::sha1, "a new secret")); });
  change([&] { config->defaultSourceIntfIs(Ntp::VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Management1"))); });
  change([&] { status->restartsOnIntfChangesEnabledIs(false); });

  // Everything is in the socket: the mirror may compare.
  std::string text = stateText(*config, *status);
  for (std::size_t done = 0; sent && done < text.size();) {
    ssize_t n = ::write(controlFd, text.data() + done, text.size() - done);
    if (n <= 0) sent = false;
    else done += static_cast<std::size_t>(n);
  }
  ::close(controlFd);
  // All of the stream is in the socket (settle): the mirror reads it to
  // the end after this close.
  link->close();
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  return sent && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
}

}  // namespace

int main() {
  try {
    std::array<int, 2> stream = Kiv::unixSocketPair();
    std::array<int, 2> control = Kiv::unixSocketPair();
    std::cout << "source: a Config with 3 servers and 2 keys, and a Status; the mirror is a child process\n"
              << std::flush;
    pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      ::close(stream[0]);
      ::close(control[0]);
      int rc = mirror(stream[1], control[1]);
      std::cout.flush();
      ::_exit(rc);
    }
    ::close(stream[1]);
    ::close(control[1]);
    return source(child, stream[0], control[0]);
  } catch (std::exception const& e) {
    std::cerr << "ntp_example: " << e.what() << "\n";
    return 1;
  }
}
