// The worked example of docs/wire-format.md: the hexadecimal bytes in the
// document are those that the writers produce, and read back as the values
// the document describes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "framework/kiv/StreamKit.h"
#include "model/replication/ValueWire.h"

namespace {

// The bytes of the example: the part of each line of the block before its
// '|', as hexadecimal pairs.
std::string documentedBytes() {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("tests/model/replication/")) + "docs/wire-format.md";
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::stringstream text;
  text << file.rdbuf();
  std::string doc = text.str();
  std::size_t start = doc.find("<!-- worked-example -->\n```text\n");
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
