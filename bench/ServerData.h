// The servers that the value benchmarks encode, print and parse, and their
// protobuf peer messages (ServerPeer.proto): 100 thousand Ntp::Server values
// with every field varied, made the same way in every program, so that the
// programs measure the same data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ServerPeer.pb.h"
#include "model/values/Server.h"

namespace bench {

inline constexpr std::size_t kValues = 100000;

inline std::string hex(std::size_t v) {
  char b[20];
  int n = std::snprintf(b, sizeof b, "%zx", v);
  return std::string(b, static_cast<std::size_t>(n));
}

// Servers with every field varied: several VRFs, IPv4 and IPv6 addresses and
// host names, with and without a source interface, every poll and version
// value, random key ids and flags. With distinct, every server has a key of
// its own (the IPv6 addresses then run through the whole count instead of
// repeating every 10,000).
inline std::vector<Ntp::Server> makeServers(std::size_t count = kValues, bool distinct = false) {
  std::mt19937 random(4);
  Ip::VrfName const vrfs[] = {Ip::VrfName("default"), Ip::VrfName("mgmt"), Ip::VrfName("customer-a")};
  char const* const intfs[] = {"", "Ethernet1", "Management1", "Loopback0", "Vlan100"};
  std::vector<Ntp::Server> servers;
  servers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string host;
    switch (i % 3) {
      case 0: host = "10." + std::to_string((i >> 16) & 0xff) + "." + std::to_string((i >> 8) & 0xff) + "." +
                     std::to_string(i & 0xff); break;
      case 1: host = "ntp" + std::to_string(i) + ".example.net"; break;
      default:
        host = distinct ? "2001:db8::" + hex(i >> 16) + ":" + hex(i & 0xffff) : "2001:db8::" + std::to_string(i % 10000);
        break;
    }
    Ntp::Server s(Ntp::VrfAndHost(vrfs[i % 3 == 0 ? 0 : random() % 3], Kiv::String8(host)));
    s.preferIs(random() % 2);
    s.versionIs(Ntp::Version(random() % 5));
    s.sourceIntfIs(intfs[random() % 5]);
    s.burstIs(random() % 2);
    s.iburstIs(random() % 2);
    s.minpollIs(random() % 18);
    s.maxpollIs(random() % 18);
    s.keyIdIs(static_cast<std::uint16_t>(random() % 4 == 0 ? 0 : random()));
    servers.push_back(s);
  }
  return servers;
}

inline bench_peer::Server toMessage(Ntp::Server const& s) {
  bench_peer::Server m;
  m.mutable_vrfandhost()->set_vrf(std::string(s.vrfAndHost().vrf().string().view()));
  m.mutable_vrfandhost()->set_iporhost(std::string(s.vrfAndHost().ipOrHost().view()));
  m.set_prefer(s.prefer());
  m.set_version(s.version().value());
  m.set_sourceintf(std::string(s.sourceIntf().view()));
  m.set_burst(s.burst());
  m.set_iburst(s.iburst());
  m.set_minpoll(s.minpoll());
  m.set_maxpoll(s.maxpoll());
  m.set_keyid(s.keyId());
  return m;
}

}  // namespace bench
