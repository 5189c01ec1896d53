// Uses the installed model as an outside program would: make a Config,
// change it, print it. Exits 0 when what it reads back is what it wrote.
#include <iostream>

#include "model/Ntp.h"

int main() {
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  config->trustedKeysIs("1,2");
  config->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.1")));
  std::cout << config->servers() << " server, trustedKeys " << config->trustedKeys().view() << "\n";
  return config->servers() == 1 && config->trustedKeys() == "1,2" ? 0 : 1;
}
