// Writes the seed corpora of the fuzz targets: a few printed values per
// type, one file each, under DIR/<target>/. The committed seeds in
// fuzz/corpus were made with
//   build-fuzz/fuzz/fuzz_make_seeds fuzz/corpus
// Rerun it when a text form changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/LiveEntities.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"

namespace {

std::filesystem::path root;

void seed(char const* target, char const* name, Kiv::String8 const& text) {
  std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(text.charPtr(), static_cast<std::streamsize>(text.length()));
}

Kiv::String8 reference(Kiv::Entity const* e) { return Kiv::valueToStrep<Kiv::Entity const>(e); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  root = argv[1];
  Kiv::String8 const odd(std::string_view("it's \\ \0 \x01 \xff", 12));

  seed("Version", "zero", Ntp::valueToStrep(Ntp::Version()));
  seed("Version", "max", Ntp::valueToStrep(Ntp::Version(Ntp::Version::max)));
  seed("KeyType", "md5", Ntp::valueToStrep(Ntp::md5));
  seed("KeyType", "sha1", Ntp::valueToStrep(Ntp::sha1));
  seed("VrfAndHost", "default", Ntp::valueToStrep(Ntp::VrfAndHost()));
  seed("VrfAndHost", "odd", Ntp::valueToStrep(Ntp::VrfAndHost("mgmt", odd)));
  seed("VrfAndIntf", "default", Ntp::valueToStrep(Ntp::VrfAndIntf()));
  seed("VrfAndIntf", "named", Ntp::valueToStrep(Ntp::VrfAndIntf("red", Lumbo::IntfId(odd))));
  seed("SymmetricKey", "default", Ntp::valueToStrep(Ntp::SymmetricKey()));
  seed("SymmetricKey", "full", Ntp::valueToStrep(Ntp::SymmetricKey(65535, Ntp::sha1, odd)));

  Ntp::Server server(Ntp::VrfAndHost("mgmt", "10.0.0.1"));
  server.preferIs(true);
  server.versionIs(Ntp::Version(4));
  server.sourceIntfIs(odd);
  server.burstIs(true);
  server.minpollIs(17);
  server.maxpollIs(6);
  server.keyIdIs(65535);
  seed("Server", "default", Ntp::valueToStrep(Ntp::Server()));
  seed("Server", "full", Ntp::valueToStrep(server));

  NtpFuzz::LiveEntities const& live = NtpFuzz::liveEntities();
  for (char const* target : {"Config", "Status"}) {
    seed(target, "none", reference(nullptr));
    seed(target, "config", reference(live.config.get()));
    seed(target, "status", reference(live.status.get()));
  }
  seed("Config", "odd", reference(live.odd.get()));
  seed("Status", "odd", reference(live.oddStatus.get()));
  return 0;
}
