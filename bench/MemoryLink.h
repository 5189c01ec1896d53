// The in-memory end of a replication connection for the benchmark programs:
// an output paired with an input and its demultiplexer, the capture of an
// initial transfer, and the apply of a captured stream into a new Config.
// Also the keyed protobuf peer's length-delimited framing (a varint length,
// then the message), which its transfer writes and its apply reads.
#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Kiv/NboAttrLogDemuxer.h"
#include "ServerPeer.pb.h"
#include "model/replication/ConfigAgent.h"

namespace bench {

inline Kiv_BitSet agentBits() {
  Kiv_BitSet b;
  b.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  b.bitIs(Kiv::StreamAdapter::kWriteNowBit, true);
  return b;
}

// The source's end takes id space 0, the mirror's end 1 (the two ends of a
// connection must differ: a mirror refuses announcements in its own space).
inline constexpr std::uint32_t kSourceSpace = 0;
inline constexpr std::uint32_t kMirrorSpace = 1;

struct MemoryLink {
  Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  Kiv::Ptr<Kiv::NboAttrLog::In> in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux;
  explicit MemoryLink(std::uint32_t idSpace = kSourceSpace) {
    out->pairedInIs(in);
    demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, idSpace);
  }
};

// One initial transfer of config by a new agent with bits, into an output
// of the given limit (0 for none), which the consumer empties after each
// round of scheduled passes, keeping the bytes in keep unless it is null.
// Stops after a round that wrote nothing. Returns the bytes written.
inline std::size_t runTransfer(Kiv::Ptr<Ntp::Config> const& config, Kiv_BitSet const& bits, std::size_t limit,
                               std::string* keep) {
  MemoryLink link;
  link.out->limitIs(limit);
  auto agent = config->kivNboAttrLogSaIs(bits, 0, link.out, nullptr);
  std::size_t written = 0;
  for (;;) {
    std::size_t waiting = link.demux->runFlowOut();
    std::string_view bytes = link.out->pending();
    written += bytes.size();
    if (keep) *keep += bytes;
    link.out->consumed(bytes.size());
    if (!waiting || bytes.empty()) break;
  }
  link.demux->reactorDel(agent->entityId());
  return written;
}

// The bytes of one such transfer.
inline std::string captureTransfer(Kiv::Ptr<Ntp::Config> const& config, Kiv_BitSet const& bits = agentBits(),
                                   std::size_t limit = 0) {
  std::string stream;
  runTransfer(config, bits, limit, &stream);
  return stream;
}

// Applies a captured stream through a new demultiplexer, which makes the
// Config; made sees it as it is made. The input takes the stream whole, or
// in reads of at most `read` bytes, each processed before the next arrives,
// as from a connection. Returns the Config, null if the stream made none or
// had bad messages.
inline Kiv::Ptr<Ntp::Config> applyStream(std::string_view stream,
                                         std::function<void(Kiv::Ptr<Kiv::Entity> const&)> made = {},
                                         std::size_t read = 0) {
  MemoryLink link(kMirrorSpace);
  Kiv::Ptr<Ntp::Config> config;
  link.demux->entityMadeHookIs([&](Kiv::Ptr<Kiv::Entity> const& e) {
    if (!config) config = Kiv::ptrCast<Ntp::Config>(e);
    if (made) made(e);
  });
  for (std::size_t at = 0, n = read ? read : stream.size(); at < stream.size(); at += n) {
    link.in->bytesIs(stream.substr(at, n));
    link.demux->processInput();
  }
  if (link.demux->badMessages()) return nullptr;
  // The agent goes with the link; the Config stays.
  if (config)
    if (auto agent = config->kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const>(link.out)))
      link.demux->reactorDel(agent->entityId());
  return config;
}

// The keyed peer's key of a server: its vrf, a NUL, its host.
inline void peerKey(bench_peer::Server const& m, std::string& key) {
  key.assign(m.vrfandhost().vrf());
  key += '\0';
  key += m.vrfandhost().iporhost();
}

using PeerMap = std::unordered_map<std::string, bench_peer::Server>;

// Writes m length-delimited at p and returns the end.
inline std::uint8_t* writeDelimited(bench_peer::Server const& m, std::uint8_t* p) {
  auto size = static_cast<std::uint32_t>(m.ByteSizeLong());
  p = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(size, p);
  return m.SerializeWithCachedSizesToArray(p);
}
inline std::size_t delimitedBytes(bench_peer::Server const& m) {
  auto size = static_cast<std::uint32_t>(m.ByteSizeLong());
  return google::protobuf::io::CodedOutputStream::VarintSize32(size) + size;
}

// Parses length-delimited messages from bytes into map, keyed; returns
// false on a message that does not parse.
inline bool applyDelimited(std::string_view bytes, PeerMap& map) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<std::uint8_t const*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  std::string key;
  std::uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    bench_peer::Server m;
    auto limit = in.PushLimit(static_cast<int>(size));
    if (!m.ParseFromCodedStream(&in)) return false;
    in.PopLimit(limit);
    peerKey(m, key);
    map.insert_or_assign(key, std::move(m));
  }
  return true;
}

}  // namespace bench
