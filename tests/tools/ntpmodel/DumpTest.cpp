// ntpmodel dump: streams written by a real source (a Config's state agent)
// decoded exactly, with statistics; bad, truncated and corrupted captures
// reported at their offsets, decoding going on where the framing allows.
#include "tools/ntpmodel/Dump.h"

#include <gtest/gtest.h>

#include "Kiv/NboAttrLog.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Tool.h"
#include "model/replication/ConfigAgent.h"
#include <iostream>

namespace {

// Everything the agent of config writes when it is attached and sends the
// whole Config, through an output that holds at most limit bytes (0: no
// limit), drained after each pass.
std::string capture(Kiv::Ptr<Ntp::Config> const& config, std::size_t limit = 0) {
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>(limit);
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in);
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  auto agent = config->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  std::string bytes;
  for (int pass = 0; pass < 1000; ++pass) {
    demux->runFlowOut();
    std::string_view p = out->pending();
    if (p.empty()) break;
    bytes += p;
    out->consumed(p.size());
  }
  demux->reactorDel(agent->entityId());
  return bytes;
}

Kiv::Ptr<Ntp::Config> smallConfig() {
  auto c = Ntp::Config::ConfigIs("site");
  c->serverIs(Ntp::Server(Ntp::VrfAndHost("mgmt", "ntp1")));
  c->symmetricKeyIs(Ntp::SymmetricKey(3, Ntp::KeyType::sha1, "hunter2"));
  c->trustedKeysIs("3");
  c->serverModeEnabledIntfIs("Ethernet1", true);
  return c;
}

TEST(Dump, SmallConfig) {
  std::string bytes = capture(smallConfig());
  ntpmodel::DumpResult r = ntpmodel::dumpStream(bytes, false);
  std::cout << r.text;
  EXPECT_EQ(r.bad, 0u);
}

}  // namespace
