// The simplest outside program: it makes a Config through the factory and
// changes it, and names nothing of libOku, so that a link with --as-needed
// leaves libOku out of its needed list and only libNtp's RUNPATH can find
// it. It also checks that the version it was compiled with
// (model/LibraryVersion.h) is the loaded library's and the package's
// (PACKAGE_VERSION, which the build passes in from the package files).
// Exits 0 when all holds.
#include <cstring>
#include <iostream>

#include "model/Ntp.h"

int main() {
  Kiv::Ptr<Ntp::Config> config = Ntp::configFactory("ntp");
  config->trustedKeysIs("1,2");
  std::cout << "trustedKeys " << config->trustedKeys().view() << ", version " << Ntp::libraryVersion() << "\n";
  bool versions = std::strcmp(Ntp::libraryVersion(), NTP_VERSION_STRING) == 0 &&
                  std::strcmp(PACKAGE_VERSION, NTP_VERSION_STRING) == 0;
  if (!versions)
    std::cerr << "versions differ: library " << Ntp::libraryVersion() << ", header " << NTP_VERSION_STRING
              << ", package " << PACKAGE_VERSION << "\n";
  return config->trustedKeys() == "1,2" && versions ? 0 : 1;
}
