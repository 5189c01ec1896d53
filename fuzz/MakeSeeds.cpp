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
#include "fuzz/ReplicationCheck.h"
#include "fuzz/WireStreams.h"
#include "model/replication/ValueWire.h"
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

// The replication seeds: a block size byte, then a real stream whole (fed in
// blocks of 1, 7 and 200 bytes), its pieces through a small output, cut
// short, with a corrupted length, with a corrupted value and with its orphan
// announcements renamed to an unknown type, and refused for its format.
void replicationSeeds() {
  std::string whole = NtpFuzz::sourceStream(0);
  std::string pieces = NtpFuzz::sourceStream(300);
  auto bin = [](char const* name, char block, std::string const& bytes) {
    seed("Replication", name, Kiv::String8(std::string(1, block) + bytes));
  };
  bin("whole", static_cast<char>(200), whole);
  bin("pieces", 7, pieces);
  bin("bytewise", 1, whole.substr(0, 600));
  bin("cut", 64, whole.substr(0, whole.size() / 2 + 3));
  std::string length = whole;
  length[28 + 60] = '\x7f';
  bin("corrupt-length", 33, length);
  std::string value = whole;
  for (std::size_t at = value.find("10.0.0.3"); at != std::string::npos; at = std::string::npos) value[at - 1] = 'x';
  bin("corrupt-value", 100, value);
  std::string type = whole;
  for (std::size_t at = type.find("Ntp::Config"); at != std::string::npos; at = type.find("Ntp::Config", at + 1))
    type.replace(at, 11, "Ntp::Conf1g");
  bin("unknown-type", 50, type);
  std::string refused = whole;
  refused[4 + 22 + 5] = 2;  // a format version this reader does not read
  bin("refused", 9, refused);
}

// The wire seeds: each value's payload after its kind byte, whole, cut short
// and with a refused field; and streams of messages after a block size byte,
// whole, cut short and with a corrupted length.
template <class T>
std::string payload(T const& v) {
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  out->nextHeaderIs({});
  std::size_t before = out->size();
  out << v;
  return std::string(out->pending().substr(before));
}

void wireSeeds(Ntp::Server const& server, Kiv::String8 const& odd) {
  auto kind = [](NtpFuzz::WireKind k) { return std::string(1, static_cast<char>(k)); };
  std::string const values[] = {
      kind(NtpFuzz::WireKind::version) + payload(Ntp::Version(4)),
      kind(NtpFuzz::WireKind::vrfAndHost) + payload(Ntp::VrfAndHost("mgmt", odd)),
      kind(NtpFuzz::WireKind::vrfAndIntf) + payload(Ntp::VrfAndIntf("red", Lumbo::IntfId(Kiv::String8("Ethernet1")))),
      kind(NtpFuzz::WireKind::server) + payload(server),
      kind(NtpFuzz::WireKind::symmetricKey) + payload(Ntp::SymmetricKey(65535, Ntp::sha1, odd)),
  };
  int n = 0;
  for (std::string const& v : values) {
    std::string name = std::to_string(n++);
    seed("ValueWire", (name + "-whole").c_str(), v);
    seed("ValueWire", (name + "-cut").c_str(), v.substr(0, v.size() / 2));
  }
  std::string badVersion = values[3];
  badVersion[1 + 4 + 4 + 4 + 8 + 1] = 5;  // after "mgmt" and "10.0.0.1" and prefer
  seed("ValueWire", "server-version-5", badVersion);
  std::string badKeyType = values[4];
  badKeyType[1 + 2 + 3] = 2;
  seed("ValueWire", "key-type-2", badKeyType);
  seed("ValueWire", "vrf-101",
       kind(NtpFuzz::WireKind::vrfAndHost) + payload(Kiv::String8(std::string(101, 'v'))) + payload(Kiv::String8("h")));

  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::NboAttrLog::MsgHeader h;
  h.entityId = {3, 0};
  h.attrId = 258;
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin << server << Kiv::Connection::Out::kivTransactEnd;
  h.attrId = -258;
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin << server.vrfAndHost() << Kiv::Connection::Out::kivTransactEnd;
  h.attrId = 260;
  Kiv::String8 keys("1 2 3 4 5 6 7 8 9 10 11 12");
  Kiv::String8::IteratorConst position = keys.begin();
  out->limitIs(out->size() + 60);
  while (!position.atEnd()) {
    out->nextHeaderIs(h);
    out << Kiv::Connection::Out::kivTransactBegin;
    Kiv::Ptr<Kiv::Connection::Out>(out.get()) << position;
    out << Kiv::Connection::Out::kivTransactEnd;
    out->limitIs(out->limit() + 60);
  }
  h.attrId = 136;
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin;
  out->currentPayloadSectionIs(1);
  out << Kiv::TypeId("Ntp::Config");
  out->currentPayloadSectionIs(3);
  out << Kiv::String8("ntp") << Kiv::Connection::Out::kivTransactEnd;
  std::string stream(out->pending());
  seed("NboAttrLog", "whole", std::string(1, '\x07') + stream);
  seed("NboAttrLog", "bytewise", std::string(1, '\0') + stream);
  seed("NboAttrLog", "cut", std::string(1, '\x03') + stream.substr(0, stream.size() - 9));
  std::string corrupt = stream;
  corrupt[32] = '\x7f';  // the first message's length
  seed("NboAttrLog", "corrupt-length", std::string(1, '\x05') + corrupt);
  seed("NboAttrLog", "no-format", std::string(1, '\x05') + stream.substr(32));
}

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
  wireSeeds(server, odd);

  NtpFuzz::LiveEntities const& live = NtpFuzz::liveEntities();
  for (char const* target : {"Config", "Status"}) {
    seed(target, "none", reference(nullptr));
    seed(target, "config", reference(live.config.get()));
    seed(target, "status", reference(live.status.get()));
  }
  seed("Config", "odd", reference(live.odd.get()));
  seed("Status", "odd", reference(live.oddStatus.get()));
  replicationSeeds();
  return 0;
}
