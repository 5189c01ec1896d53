// A small tour of the NTP data model: make a Config, observe it, change it,
// and print what the observer was told.
#include <iostream>

#include "model/Ntp.h"

namespace {

// Prints every change it is told about, with the new value read back from
// the Config.
class Printer : public Ntp::Config::NotifieeConst {
 public:
  void onTrustedKeys() override { std::cout << "trustedKeys -> " << notifier()->trustedKeys().view() << "\n"; }
  void onDoAuthentication() override {
    std::cout << "doAuthentication -> " << (notifier()->doAuthentication() ? "true" : "false") << "\n";
  }
  void onDefaultSourceIntf() override {
    std::cout << "defaultSourceIntf -> " << notifier()->defaultSourceIntf() << "\n";
  }
  void onServer(Ntp::VrfAndHost const& key) override {
    Kiv::Ptr<Ntp::Config const> c = notifier();
    std::cout << "server " << key << " -> ";
    if (c->server(key) == Ntp::Server())
      std::cout << "removed\n";
    else
      std::cout << c->server(key) << "\n";
  }
  void onSymmetricKey(unsigned short keyId) override { std::cout << "symmetricKey " << keyId << " changed\n"; }
  void onServerModeEnabledIntf(Kiv::String8 name) override {
    std::cout << "serverModeEnabledIntf " << name.view() << " changed\n";
  }
};

}  // namespace

int main() {
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  auto printer = Kiv::makePtr<Printer>();
  printer->notifierIs(config);
  printer->isRegisteredNotifieeIs(true);

  config->doAuthenticationIs(true);
  config->doAuthenticationIs(true);  // unchanged: nobody is told
  config->trustedKeysIs("1,2");
  config->defaultSourceIntfIs(Ntp::VrfAndIntf(Ip::VrfName("mgmt"), Lumbo::IntfId("Management1")));

  Ntp::Server server(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.10"));
  server.preferIs(true);
  server.iburstIs(true);
  server.versionIs(Ntp::Version(4));
  config->serverIs(server);
  config->symmetricKeyIs(Ntp::SymmetricKey(7, Ntp::KeyType::sha1, "secret"));
  config->serverModeEnabledIntfIs("Ethernet1", true);

  try {
    server.minpollIs(18);
  } catch (Kiv::RangeException const& e) {
    std::cout << "rejected: " << e.what() << "\n";
  }

  config->serverDel(server.vrfAndHost());
  std::cout << "servers left: " << config->servers() << "\n";
  return 0;
}
