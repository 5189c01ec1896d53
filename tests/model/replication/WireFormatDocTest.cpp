// The worked examples of docs/wire-format.md: the hexadecimal bytes in the
// document are those that the writers produce, and read back as the values
// the document describes; the pieces example ends as the document says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kiv/NboAttrLogDemuxer.h"
#include "framework/kiv/stream/StreamKit.h"
#include "model/replication/ConfigAgent.h"
#include "model/replication/StatusAgent.h"
#include "model/replication/ValueWire.h"

namespace {

// The bytes of the example: the part of each line of the block before its
// '|', as hexadecimal pairs.
std::string documentedBytes(std::string const& name = "worked-example") {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("tests/model/replication/")) + "docs/wire-format.md";
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::stringstream text;
  text << file.rdbuf();
  std::string doc = text.str();
  std::size_t start = doc.find("<!-- " + name + " -->\n```text\n");
  EXPECT_NE(start, std::string::npos);
  start = doc.find('\n', doc.find("```text", start)) + 1;
  std::size_t end = doc.find("```", start);
  std::istringstream block(doc.substr(start, end - start));
  std::string bytes;
  for (std::string line; std::getline(block, line);) {
    std::istringstream hex(line.substr(0, line.find('|')));
    for (std::string pair; hex >> pair;) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  }
  return bytes;
}

TEST(WireFormatDocTest, TheWorkedExampleIsWhatTheWritersProduce) {
  Ntp::Server s(Ntp::VrfAndHost("default", "10.0.0.1"));
  s.preferIs(true);
  s.versionIs(Ntp::Version(4));
  s.iburstIs(true);
  s.minpollIs(6);
  s.maxpollIs(10);
  s.keyIdIs(1);

  auto out = streamkit::output();
  Kiv::NboAttrLog::MsgHeader h = streamkit::header(258, 3, 0);
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin << s << Kiv::Connection::Out::kivTransactEnd;
  h.attrId = -258;
  out->nextHeaderIs(h);
  out << Kiv::Connection::Out::kivTransactBegin << s.vrfAndHost() << Kiv::Connection::Out::kivTransactEnd;
  std::string written = streamkit::drain(*out);
  std::string documented = documentedBytes();
  ASSERT_EQ(documented.size(), 146u);
  EXPECT_EQ(written, documented);

  auto in = streamkit::input();
  in->bytesIs(documented);
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header(), streamkit::header(258, 3, 0));
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactBegin);
  EXPECT_EQ(Ntp::Server(in.get(), Kiv::StreamBogon()), s);
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactEnd);
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header().attrId, -258);
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactBegin);
  EXPECT_EQ(Ntp::VrfAndHost(in.get(), Kiv::StreamBogon()), s.vrfAndHost());
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactEnd);
  EXPECT_EQ(in->remaining(), 0u);
  EXPECT_FALSE(in->nextMessage());
}

}  // namespace

// The replication example: a Status announced and sent whole by a new
// agent, then a Config's interface set sent whole between its markers.
std::string replicationBytes() {
  auto out = streamkit::output();
  auto in = streamkit::input();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  auto status = Ntp::Status::StatusIs("s");
  status->restartsOnIntfChangesEnabledIs(false);
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  status->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  demux->runFlowOut();
  std::string bytes = streamkit::drain(*out);
  // A second agent, for a Config, whose record has only the enabled
  // interfaces dirty.
  auto config = Ntp::Config::ConfigIs("c");
  config->serverModeEnabledIntfIs("Ethernet1", true);
  auto agent = Kiv::ptrCast<Ntp::Config::KivNboAttrLogSa>(config->kivNboAttrLogSaIs(bits, 0, out, nullptr));
  agent->kivFlowOutIs(agent->flowOutIs(out, Kiv::ConnectDesc(), false, Ntp::Config::kServerModeEnabledIntf));
  agent->handleAttrFlowOut(Ntp::Config::kServerModeEnabledIntf);
  bytes += streamkit::drain(*out);
  demux->reactorDel(agent->entityId());
  return bytes;
}

TEST(WireFormatDocTest, TheReplicationExampleIsWhatTheAgentsWrite) {
  std::string written = replicationBytes();
  if (std::getenv("NTP_PRINT_EXAMPLE")) {
    for (unsigned char c : written) std::printf("%02x ", c);
    std::printf("\n");
  }
  EXPECT_EQ(written, documentedBytes("replication-example"));
}

// The pieces example: a receiver refuses the faulty piece between two sound
// ones, and the text arrives whole.
TEST(WireFormatDocTest, ThePiecesExampleEndsWithTheWholeText) {
  auto out = streamkit::output();
  auto in = streamkit::input();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  std::vector<std::string> bad;
  demux->badMessageHookIs([&](auto const&, Kiv::String8 const& text) { bad.push_back(text.str()); });
  auto config = Ntp::Config::ConfigIs("c");
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  auto agent = config->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  ASSERT_EQ(agent->entityId(), (Kiv::EntityId{3, 0}));
  in->bytesIs(documentedBytes("pieces-example"));
  demux->processInput();
  EXPECT_EQ(config->trustedKeys(), "1,7,9");
  EXPECT_EQ(bad, (std::vector<std::string>{"attribute-log string piece at offset 2 does not continue the string "
                                           "received so far (3 of 5 bytes)"}));
  demux->reactorDel(agent->entityId());
}

namespace {

// The in-step example: what a publisher writes after its transfer, and a
// receiver in step once it has read it after the announcement.
TEST(WireFormatDocTest, TheInStepExampleIsWhatAPublisherWritesAndPutsItsPeerInStep) {
  auto out = streamkit::output();
  auto in = streamkit::input();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  ASSERT_TRUE(demux->inStepMessageIs());
  std::string written = streamkit::drain(*out);
  std::string const example = documentedBytes("in-step-example");
  ASSERT_GT(written.size(), example.size());
  EXPECT_EQ(written.substr(written.size() - example.size()), example);  // after the format message

  // A receiver: a Status announced, out of step until the message.
  auto status = Ntp::Status::StatusIs("s");
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  auto agent = status->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  demux->runFlowOut();
  auto peerIn = streamkit::input();
  auto peerOut = streamkit::output();
  peerOut->pairedInIs(peerIn);
  auto peer = Kiv::NboAttrLog::Demuxer::DemuxerIs(peerIn, 1);
  int told = 0;
  peer->inStepHookIs([&] { ++told; });
  peerIn->bytesIs(written.substr(0, written.size() - example.size()) + streamkit::drain(*out));
  peer->processInput();
  EXPECT_FALSE(peer->inStep());
  peerIn->bytesIs(example);
  peer->processInput();
  EXPECT_TRUE(peer->inStep());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(peer->badMessages(), 0u);
  // A body with anything between its tokens is a bad message.
  peerIn->bytesIs(example.substr(0, 3) + "\x19" + example.substr(4, 22) + std::string("\x01\x00\x03", 3));
  peer->processInput();
  EXPECT_EQ(peer->badMessages(), 1u);
  EXPECT_EQ(told, 1);
  demux->reactorDel(agent->entityId());
}

}  // namespace
