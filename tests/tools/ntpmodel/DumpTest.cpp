// ntpmodel dump: streams written by a real source (a Config's state agent)
// decoded exactly, with statistics; bad, truncated and corrupted captures
// reported at their offsets, decoding going on where the framing allows.
#include "tools/ntpmodel/Dump.h"

#include <gtest/gtest.h>

#include "Kiv/ByteOrder.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Tool.h"
#include "model/replication/ConfigAgent.h"

namespace {

// Everything the agent of config writes when it is attached and sends the
// whole Config, through an output that holds at most limit bytes (0: no
// limit), drained after each pass.
std::string capture(Kiv::Ptr<Ntp::Config> const& config, std::size_t limit = 0) {
  // The agent writes into out while the demuxer is built on in; pairing the two ends is what lets
  // runFlowOut on the demuxer put the agent's messages where out->pending() shows them.
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>(limit);
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  // Only the outbound bit is set: the agent has to send the Config, and nothing is ever fed to it.
  Kiv_BitSet bits;
  bits.bitIs(Kiv::StreamAdapter::kOutboundBit, true);
  auto agent = config->kivNboAttrLogSaIs(bits, 0, out, nullptr);
  std::string bytes;
  // With a limit, a pass can stop because out is full, so each drain makes room for the next pass.
  // An empty pending() means that nothing more is to be sent. The bound of 1000 passes keeps a
  // source that never runs dry from hanging the test.
  for (int pass = 0; pass < 1000; ++pass) {
    demux->runFlowOut();
    std::string_view p = out->pending();
    if (p.empty()) break;
    // The view is copied before consumed() is called, since it refers to the bytes that consumed()
    // gives up.
    bytes += p;
    out->consumed(p.size());
  }
  // Detaching waits until the last drain, because the agent may have more to write as long as
  // passes still yield bytes.
  demux->reactorDel(agent->entityId());
  return bytes;
}

// The tests below rest on exactly this content: it makes 18 messages in 664 bytes, and they
// address messages by index and by offset. One server, one key and one enabled interface give
// three-message transfers, while serverModeDisabledIntf stays empty to show a transfer of two
// markers alone. Adding or changing a value here moves the offsets that follow it.
Kiv::Ptr<Ntp::Config> smallConfig() {
  auto c = Ntp::Config::ConfigIs("site");
  c->serverIs(Ntp::Server(Ntp::VrfAndHost("mgmt", "ntp1")));
  c->symmetricKeyIs(Ntp::SymmetricKey(3, Ntp::KeyType::sha1, "hunter2"));
  c->trustedKeysIs("3");
  c->serverModeEnabledIntfIs("Ethernet1", true);
  return c;
}

// The messages of a stream, each with its length word.
std::vector<std::string> split(std::string const& bytes) {
  std::vector<std::string> out;
  // A further message needs a whole length word, so fewer than 4 bytes at the end are dropped.
  for (std::size_t pos = 0; pos + 4 <= bytes.size();) {
    // The length word does not count itself: the format message says 28 and takes 32 bytes, so the
    // next message starts at offset 32.
    std::size_t n = 4 + Kiv::byteOrder::loadU32(bytes.data() + pos);
    // substr stops at the end of the string, so a last message that is cut comes back short
    // instead of throwing.
    out.push_back(bytes.substr(pos, n));
    pos += n;
  }
  return out;
}

// For a stream of whole messages this undoes split, so a test can change, drop or reorder single
// messages and leave the other bytes as they were.
std::string join(std::vector<std::string> const& messages) {
  std::string s;
  for (std::string const& m : messages) s += m;
  return s;
}

// The lines of text that start with "@offset ".
std::string linesAt(std::string const& text, std::size_t offset) {
  // The blank belongs to the prefix: without it, offset 32 would also match the line at "@320".
  std::string found, prefix = "@" + std::to_string(offset) + " ";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    // Found lines are added up, not just the first returned, because one offset can have two, such
    // as a BAD line and the CUT line after it.
    if (text.compare(pos, prefix.size(), prefix) == 0) found += text.substr(pos, end + 1 - pos);
    pos = end + 1;
  }
  return found;
}

// Only for messages with a bool value: 25 bytes are the 22-byte header, an opening token, the bool
// byte and a closing token.
std::string const kHeader = " (25 bytes, update 1, channel 0, sequence 0, reply 0)";
// Only for the markers around a collection's transfer, which are 28 bytes long whichever attribute
// they belong to.
std::string const kMarker = " (28 bytes, update 1, channel 0, sequence 0, reply 0)";
// Fields that smallConfig leaves alone are printed too, with their defaults, because the stream
// carries the whole value.
std::string const kServer =
    "Value('Ntp::Server', ** {'vrfAndHost': Value('Ntp::VrfAndHost', ** {'vrf': 'mgmt', 'ipOrHost': 'ntp1'}), "
    "'prefer': False, 'version': 0, 'sourceIntf': '', 'burst': False, 'iburst': False, 'minpoll': 0, 'maxpoll': 0, "
    "'keyId': 0})";

// Each offset is the one before plus 4 for the length word plus the size shown: 94 + 4 + 25 = 123.
// Attributes that were never set are sent with their defaults, and the empty
// serverModeDisabledIntf still has its start and end markers, which makes it one of the 4 full
// transfers. trustedKeys, attribute 260, comes last in the stream, yet the table per attribute
// lists it after symmetricKey.
TEST(Dump, WhatAConfigsAgentWrites) {
  std::string const bytes = capture(smallConfig());
  ntpmodel::DumpResult r = ntpmodel::dumpStream(bytes, false);
  EXPECT_EQ(r.bad, 0u);
  EXPECT_EQ(r.text,
            "@0 format message (28 bytes): version 1\n"
            "@32 (1,0) attr 136 (58 bytes, update 1, channel 0, sequence 0, reply 0): announces Ntp::Config 'site' as "
            "(3,0)\n"
            "@94 (3,0) attr 6 isNondestructing" + kHeader + ": set False\n"
            "@123 (3,0) attr 258 server" + kMarker + ": marker 0, start of a full transfer (sequence 0)\n"
            "@155 (3,0) attr 258 server (52 bytes, update 1, channel 0, sequence 0, reply 0): add " + kServer + "\n"
            "@211 (3,0) attr 258 server" + kMarker + ": marker 2, end of the full transfer (sequence 0)\n"
            "@243 (3,0) attr 259 symmetricKey" + kMarker + ": marker 0, start of a full transfer (sequence 0)\n"
            "@275 (3,0) attr 259 symmetricKey (41 bytes, update 1, channel 0, sequence 0, reply 0): add "
            "Value('Ntp::SymmetricKey', ** {'keyId': 3, 'keyType': 'sha1', 'secret': <hidden>})\n"
            "@320 (3,0) attr 259 symmetricKey" + kMarker + ": marker 2, end of the full transfer (sequence 0)\n"
            "@352 (3,0) attr 261 doAuthentication" + kHeader + ": set False\n"
            "@381 (3,0) attr 262 defaultSourceIntf (39 bytes, update 1, channel 0, sequence 0, reply 0): set "
            "Value('Ntp::VrfAndIntf', ** {'vrf': 'default', 'intf': ''})\n"
            "@424 (3,0) attr 263 serverModeEnabledDefault" + kHeader + ": set False\n"
            "@453 (3,0) attr 264 serverModeDisabledIntf" + kMarker + ": marker 0, start of a full transfer (sequence 0)\n"
            "@485 (3,0) attr 264 serverModeDisabledIntf" + kMarker + ": marker 2, end of the full transfer (sequence 0)\n"
            "@517 (3,0) attr 265 serverModeEnabledIntf" + kMarker + ": marker 0, start of a full transfer (sequence 0)\n"
            "@549 (3,0) attr 265 serverModeEnabledIntf (38 bytes, update 1, channel 0, sequence 0, reply 0): set "
            "['Ethernet1'] True\n"
            "@591 (3,0) attr 265 serverModeEnabledIntf" + kMarker + ": marker 2, end of the full transfer (sequence 0)\n"
            "@623 (3,0) attr 260 trustedKeys (37 bytes, update 1, channel 0, sequence 0, reply 0): piece 0..1 of 1: '3'\n"
            "statistics:\n"
            "  messages             18\n"
            "  format messages      1\n"
            "  announcements        1\n"
            "  full transfers       4\n"
            "  resumed walks        0\n"
            "  abandoned transfers  0\n"
            "  string pieces        1\n"
            "  strings completed    1\n"
            "  bad messages         0\n"
            "  cut                  no\n"
            "messages per attribute:\n"
            "  Ntp::Config isNondestructing          1\n"
            "  Ntp::Config server                    3\n"
            "  Ntp::Config symmetricKey              3\n"
            "  Ntp::Config trustedKeys               1\n"
            "  Ntp::Config doAuthentication          1\n"
            "  Ntp::Config defaultSourceIntf         1\n"
            "  Ntp::Config serverModeEnabledDefault  1\n"
            "  Ntp::Config serverModeDisabledIntf    2\n"
            "  Ntp::Config serverModeEnabledIntf     3\n");
  // Shown, the secret is there as the stream carries it.
  EXPECT_NE(ntpmodel::dumpStream(bytes, true).text.find("'secret': 'hunter2'"), std::string::npos);
}

// A message with its length word (and its header's bytes) as they stand,
// one byte changed at index (counted from the length word).
std::string patched(std::string m, std::size_t index, char byte) {
  // m is a copy, so the caller's message stays whole and calls can be nested to change several
  // bytes. at() throws on an index past the end, so a wrong index fails the test instead of
  // writing outside the message.
  m.at(index) = byte;
  return m;
}

// Payload bytes start after the length word and the header.
constexpr std::size_t P = 4 + 22;

// One damaged stream and what the decoder must say about it.
struct Fault {
  char const* what;
  std::string bytes;
  // The lines at that offset.
  std::size_t offset;
  std::string lines;
  // The count for the whole stream, not only for that offset, so it also shows whether decoding
  // recovered: 1 means that the messages after the fault were read as usual.
  std::uint64_t bad;
};

TEST(Dump, BadMessagesAreReportedAndSkipped) {
  std::vector<std::string> const m = split(capture(smallConfig()));
  // The indexes below hold only for this layout: 0 format, 1 announcement, 3 to 5 server, 6 to 8
  // symmetricKey, 9 doAuthentication at offset 352, 17 trustedKeys at 623. ASSERT stops the test
  // before a wrong index is used.
  ASSERT_EQ(m.size(), 18u);
  // The messages are captured by reference and copied on each call, so every fault starts from the
  // undamaged stream.
  auto with = [&m](std::size_t i, std::string replacement) {
    std::vector<std::string> v = m;
    v[i] = std::move(replacement);
    return join(v);
  };
  // Leaving out a message moves the later ones forward: without the format message, the
  // announcement stands at offset 0.
  auto without = [&m](std::size_t i) {
    std::vector<std::string> v = m;
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
    return join(v);
  };
  std::string longer = m[9];
  // The length must grow with the message, from 25 to 26; otherwise the added byte would be taken
  // as the start of the next length word and the framing would be lost.
  longer[3] = static_cast<char>(longer[3] + 1);
  longer += '\x03';
  std::string renamed = m[1];
  // The replacement has the same 6 letters' length, so neither the length word nor the name's own
  // length has to change, and only the name is wrong.
  renamed.replace(renamed.find("Config"), 6, "Cowfig");
  // The literal is in two parts because a hex escape takes in all hex digits that follow it, here
  // those of the text. The explicit size 14 is needed since the bytes begin with zeros, which
  // would otherwise end the string.
  std::string tiny("\0\0\0\x0a" "0123456789", 14);
  // Indexes are sums of the field sizes before the byte. For the server's version that is P, then
  // 1 for the opening token, 8 each for "mgmt" and "ntp1" with their 4-byte lengths, and 1 for
  // prefer. In the header, the attribute id takes bytes 8 to 11: 261 is 0x105, so a last byte of
  // 0x2c gives 0x12c, or 300. A lost announcement makes the 16 messages of its entity bad; an
  // unknown type counts the announcement as well, 17. In the cut stream, 633 - 623 - 4 leaves 6
  // bytes of the message.
  Fault const faults[] = {
      {"no format message first", without(0), 0,
       "@0 BAD: attribute-log stream does not begin with a format message\n"
       "@0 (1,0) attr 136 (58 bytes, update 1, channel 0, sequence 0, reply 0): announces Ntp::Config 'site' as "
       "(3,0)\n",
       1},
      {"format version 2", with(0, patched(m[0], P + 5, 2)), 0,
       "@0 BAD: attribute-log format version 2 is not supported (this reader reads version 1)\n", 1},
      {"entity not announced", without(1), 32, "@32 BAD: (3,0) attr 6" + kHeader + ": entity (3,0) was not announced\n",
       16},
      {"announced type unknown", with(1, renamed), 32,
       "@32 BAD: (1,0) attr 136 (58 bytes, update 1, channel 0, sequence 0, reply 0): unknown type 'Ntp::Cowfig'\n", 17},
      {"a bool byte 2", with(9, patched(m[9], P + 1, 2)), 352,
       "@352 BAD: (3,0) attr 261 doAuthentication" + kHeader + ": attribute-log bool byte 2 is neither 0 nor 1\n", 1},
      {"a header bool byte 2", with(9, patched(m[9], 4 + 12, 2)), 352,
       "@352 BAD: (3,0) attr 261: attribute-log bool byte 2 is neither 0 nor 1\n", 1},
      {"an attribute the type does not have", with(9, patched(m[9], 4 + 11, 0x2c)), 352,
       "@352 BAD: (3,0) attr 300" + kHeader + ": Ntp::Config has no attribute 300\n", 1},
      {"the most negative attribute id", with(9, patched(patched(patched(m[9], 4 + 8, '\x80'), 4 + 10, 0), 4 + 11, 0)),
       352, "@352 BAD: (3,0) attr -2147483648" + kHeader + ": Ntp::Config has no attribute -2147483648\n", 1},
      {"a byte after the closing token", with(9, longer), 352,
       "@352 BAD: (3,0) attr 261 doAuthentication (26 bytes, update 1, channel 0, sequence 0, reply 0): 1 byte after "
       "the closing token\n",
       1},
      {"no closing token", with(9, patched(m[9], P + 2, 1)), 352,
       "@352 BAD: (3,0) attr 261 doAuthentication" + kHeader + ": expected the closing token\n", 1},
      {"a key type that is no enumerator", with(7, patched(m[7], P + 1 + 2 + 3, 7)), 275,
       "@275 BAD: (3,0) attr 259 symmetricKey (41 bytes, update 1, channel 0, sequence 0, reply 0): "
       "KeyType\n",
       1},
      {"a server version above 4", with(4, patched(m[4], P + 1 + 8 + 8 + 1, 5)), 155,
       "@155 BAD: (3,0) attr 258 server (52 bytes, update 1, channel 0, sequence 0, reply 0): Version::value < "
       "Version::min or > Version::max not allowed\n",
       1},
      {"a marker type 3", with(3, patched(m[3], P + 1, 3)), 123,
       "@123 BAD: (3,0) attr 258 server (28 bytes, update 1, channel 0, sequence 0, reply 0): marker type 3 is not "
       "0, 1 or 2\n",
       1},
      {"a message shorter than its header", m[0] + m[1] + tiny + m[2], 94,
       "@94 BAD: attribute-log message of 10 bytes is shorter than its 22-byte header\n", 1},
      {"cut inside a message", join(m).substr(0, 633), 623,
       "@623 CUT: the stream ends inside a message of 37 bytes (6 there)\n", 1},
      {"cut inside a length word", join(m) + std::string("\0\0", 2), 664,
       "@664 CUT: the stream ends inside a length word (2 of 4 bytes)\n", 1},
      {"a length beyond the limit", join(m) + std::string("\x7f\0\0\0abc", 7), 664,
       "@664 BAD: attribute-log message of 2130706432 bytes exceeds the limit of 1048576 bytes\n"
       "@664 CUT: the stream ends inside a message of 2130706432 bytes (3 there)\n",
       2},
  };
  for (Fault const& f : faults) {
    SCOPED_TRACE(f.what);
    ntpmodel::DumpResult r = ntpmodel::dumpStream(f.bytes, false);
    EXPECT_EQ(linesAt(r.text, f.offset), f.lines);
    // Cuts count as bad too, so the length beyond the limit, which is reported as BAD and as CUT,
    // counts 2.
    EXPECT_EQ(r.bad, f.bad);
  }
}

// The in-step message that a publisher writes after its transfer is
// decoded as such, and one with a byte between its tokens is bad.
TEST(Dump, TheInStepMessage) {
  std::string const stream = capture(smallConfig());
  // A second output and demuxer, with no agent attached, produce the in-step message by itself; it
  // is then appended to the finished stream.
  auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  out->pairedInIs(in);
  auto demux = Kiv::NboAttrLog::Demuxer::DemuxerIs(in, 0);
  ASSERT_TRUE(demux->inStepMessageIs());
  // Only the last pending message is taken, since the stream it is added to has its own format
  // message already.
  std::string const inStep = split(std::string(out->pending())).back();
  ntpmodel::DumpResult r = ntpmodel::dumpStream(stream + inStep, false);
  std::string const at = "@" + std::to_string(stream.size());
  EXPECT_EQ(linesAt(r.text, stream.size()),
            at + " (1,0) attr 137 (24 bytes, update 1, channel 0, sequence 0, reply 0): in step: everything "
                 "announced has been sent whole\n");
  EXPECT_EQ(r.bad, 0u);
  // The in-step message is 22 bytes of header and two tokens, 24 in all. Byte 3 is the low byte of
  // the length word, raised to 25 for the byte put in next, so that the framing still holds.
  std::string longer = patched(inStep, 3, 25);
  // Put before the last byte, the extra one stands where the closing token is expected.
  longer.insert(longer.size() - 1, "\x01");
  r = ntpmodel::dumpStream(stream + longer, false);
  EXPECT_EQ(linesAt(r.text, stream.size()),
            at + " BAD: (1,0) attr 137 (25 bytes, update 1, channel 0, sequence 0, reply 0): expected the closing "
                 "token\n");
  EXPECT_EQ(r.bad, 1u);
}

// Statistics of a stream: the lines from "statistics:" to "messages per
// attribute:".
std::string statistics(std::string const& text) {
  // The heading "statistics:" is part of the result, and the per-attribute heading is not.
  std::size_t start = text.find("statistics:\n");
  return text.substr(start, text.find("messages per attribute:") - start);
}

TEST(Dump, PiecesAndWalksThroughASmallOutput) {
  auto c = smallConfig();
  // ntp1 is already in smallConfig and is replaced, not added, so there are 20 servers and not 21.
  // With 2 markers they make 22 of the 45 messages.
  for (int i = 0; i < 20; ++i) c->serverIs(Ntp::Server(Ntp::VrfAndHost("mgmt", "ntp" + std::to_string(i))));
  // A piece has 40 bytes around its text: the length word, the header, two tokens and three 4-byte
  // numbers. An output of 400 bytes thus takes at most 360 characters in one message, and 3000
  // need 9 pieces.
  c->trustedKeysIs(Kiv::String8(std::string(3000, 'k')));
  ntpmodel::DumpResult r = ntpmodel::dumpStream(capture(c, 400), false);
  EXPECT_EQ(r.bad, 0u);
  // The small output splits the string but changes nothing else: no walk counts as resumed,
  // because no other attribute's message came between the parts of a transfer.
  EXPECT_EQ(statistics(r.text),
            "statistics:\n  messages             45\n  format messages      1\n  announcements        1\n"
            "  full transfers       4\n  resumed walks        0\n  abandoned transfers  0\n"
            "  string pieces        9\n  strings completed    1\n  bad messages         0\n  cut                  no\n");
  EXPECT_NE(r.text.find("of 3000: 'kkk"), std::string::npos);
  EXPECT_NE(r.text.find("; complete: '" + std::string(3000, 'k') + "'\n"), std::string::npos);

  // A walk with another attribute's message inside it was resumed; an
  // abandoned transfer is counted as such.
  std::vector<std::string> m = split(capture(smallConfig()));
  std::vector<std::string> moved = m;
  // doAuthentication, and the key transfer, inside the server walk.
  std::swap(moved[9], moved[4]);
  // After both swaps the order from index 3 on is server start, doAuthentication, server add, the
  // three key messages, server end. The messages keep their sizes, so the stream is still 664
  // bytes long, but the offsets inside this stretch change: the server's end moves from 211 to
  // 349.
  std::swap(moved[9], moved[5]);
  // The marker type is the first byte after the opening token; 1 in place of 2 turns the end of
  // the key transfer into its abandonment.
  std::string abandon = patched(m[8], P + 1, 1);
  moved[8] = abandon;
  r = ntpmodel::dumpStream(join(moved), false);
  EXPECT_EQ(r.bad, 0u);
  EXPECT_EQ(linesAt(r.text, 155), "@155 (3,0) attr 261 doAuthentication" + kHeader + ": set False\n");
  EXPECT_EQ(linesAt(r.text, 349),
            "@349 (3,0) attr 258 server" + kMarker + ": marker 2, end of the full transfer, resumed after other "
            "messages (sequence 0)\n");
  EXPECT_EQ(linesAt(r.text, 317),
            "@317 (3,0) attr 259 symmetricKey" + kMarker + ": marker 1, transfer abandoned (sequence 0)\n");
  // The server walk is interrupted twice, by doAuthentication and by the key transfer, but counts
  // as one resumed walk. The abandoned key transfer is no longer a full one, which leaves 3.
  EXPECT_EQ(statistics(r.text),
            "statistics:\n  messages             18\n  format messages      1\n  announcements        1\n"
            "  full transfers       3\n  resumed walks        1\n  abandoned transfers  1\n"
            "  string pieces        1\n  strings completed    1\n  bad messages         0\n  cut                  no\n");
}

// A faulty piece is a bad message that leaves the string received so far as
// it was, as a receiver does: the right continuation completes it.
TEST(Dump, AFaultyPieceLeavesTheStringReceivedSoFar) {
  // Numbers are stored by the same byte-order functions that split reads length words with.
  auto u32 = [](std::uint32_t v) {
    char b[4];
    Kiv::byteOrder::storeU32(b, v);
    return std::string(b, 4);
  };
  // Builds a trustedKeys message by hand, for entity (3,0) and a string of 9 characters in total.
  // after goes behind the closing token and is counted in the length word, so the message is
  // faulty while the framing stays right.
  auto piece = [&](std::uint32_t offset, std::string const& bytes, std::string const& after = "") {
    std::string payload = "\x01" + u32(9) + u32(offset) + u32(static_cast<std::uint32_t>(bytes.size())) + bytes +
                          "\x03" + after;
    // Entity (3,0), attribute 260 and the update flag take 13 bytes; 9 zero bytes fill the header
    // up to 22.
    std::string header = u32(3) + u32(0) + u32(260) + "\x01" + std::string(9, '\0');
    return u32(static_cast<std::uint32_t>(header.size() + payload.size())) + header + payload;
  };
  // Both faulty pieces would do harm if they were applied: the first would move the string on to
  // 6, and the second would start it anew with "ab". Then the good piece at 3 would not fit.
  std::string const stream = join(split(capture(smallConfig()))) + piece(0, "1,2") + piece(3, "3,4", "x") +
                             piece(0, "ab", "x") + piece(3, "3,4") + piece(6, ",56");
  ntpmodel::DumpResult r = ntpmodel::dumpStream(stream, false);
  EXPECT_EQ(r.bad, 2u) << r.text;
  std::string const head = " (3,0) attr 260 trustedKeys (39 bytes, update 1, channel 0, sequence 0, reply 0): ";
  // The captured stream ends at 664. A good piece of 3 characters takes 4 + 39 = 43 bytes.
  std::size_t at = 664;
  EXPECT_EQ(linesAt(r.text, at), "@" + std::to_string(at) + head + "piece 0..3 of 9: '1,2'\n");
  at += 43;
  EXPECT_EQ(linesAt(r.text, at), "@" + std::to_string(at) + " BAD: (3,0) attr 260 trustedKeys (40 bytes, update 1, "
                                 "channel 0, sequence 0, reply 0): 1 byte after the closing token\n");
  // Steps over the two faulty pieces: 44 bytes for "3,4" with its extra byte, and 43 for "ab" with
  // its own.
  at += 44 + 43;
  EXPECT_EQ(linesAt(r.text, at), "@" + std::to_string(at) + head + "piece 3..6 of 9: '3,4'\n");
  at += 43;
  EXPECT_EQ(linesAt(r.text, at), "@" + std::to_string(at) + head + "piece 6..9 of 9: ',56'; complete: '1,23,4,56'\n");
}

// A capture of a socket's bytes begins with the server's greeting: dump
// says what it was and decodes the stream after it; a greeting that is cut,
// or not of this version, is a fault.
TEST(Dump, ALeadingGreetingIsReadAndSkipped) {
  std::string const stream = capture(smallConfig());
  std::string const format = "format message (28 bytes): version 1\n";
  // A greeting is "KIVS", a version byte, a verdict byte and a two-byte length of the reason that
  // follows: 0 and 5 make 8 + 5 = 13 bytes. The strings with zero bytes need their explicit sizes.
  // For the faulty greetings with a stream behind them, decoding goes on at offset 8, even where a
  // reason of 1025 bytes is claimed. After a refusal, the reason's bytes at 8 are not decoded as
  // messages.
  struct Case {
    char const* what;
    std::string bytes;
    std::string atZero;   // the lines at offset 0
    std::string atEight;  // the lines at offset 8
    std::uint64_t bad;
  } const cases[] = {
      {"accepted", std::string("KIVS\x01\0\0\0", 8) + stream, "@0 greeting (8 bytes): accepted\n", "@8 " + format, 0},
      {"refused, its reason's control byte shown as ?", std::string("KIVS\x01\x01\0\x05no\x01pe", 13),
       "@0 greeting (13 bytes): refused: no?pe\n", "", 0},
      {"cut in its header", "KIVS\x01", "@0 CUT: the capture ends inside the server's greeting (5 bytes of 8)\n", "", 1},
      {"cut in its reason", std::string("KIVS\x01\x01\0\x05no", 10),
       "@0 CUT: the capture ends inside the server's greeting (10 bytes of 13)\n", "", 1},
      {"another version", std::string("KIVS\x02\0\0\0", 8) + stream,
       "@0 BAD: greeting (8 bytes): version 2 (this reader reads version 1)\n", "@8 " + format, 1},
      {"an unknown verdict", std::string("KIVS\x01\x07\0\0", 8) + stream,
       "@0 BAD: greeting (8 bytes): unknown verdict 7\n", "@8 " + format, 1},
      {"a reason over the limit", std::string("KIVS\x01\x01\x04\x01", 8) + stream,
       "@0 BAD: greeting (1033 bytes): a reason of 1025 bytes (at most 1024)\n", "@8 " + format, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ntpmodel::DumpResult r = ntpmodel::dumpStream(c.bytes, false);
    EXPECT_EQ(linesAt(r.text, 0), c.atZero);
    EXPECT_EQ(linesAt(r.text, 8), c.atEight);
    EXPECT_EQ(r.bad, c.bad);
  }
  // The stream after an accepted greeting is decoded as the stream alone,
  // each offset 8 further on.
  ntpmodel::DumpResult alone = ntpmodel::dumpStream(stream, false);
  ntpmodel::DumpResult greeted = ntpmodel::dumpStream(cases[0].bytes, false);
  // The announcement stands at 32 in the bare stream; "@32" is 3 characters long, so replace()
  // changes the offset and keeps the rest of the line.
  EXPECT_EQ(linesAt(greeted.text, 32 + 8), linesAt(alone.text, 32).replace(0, 3, "@40"));
  // Equal statistics show that the greeting is not counted as a message.
  EXPECT_EQ(greeted.text.substr(greeted.text.find("statistics:")), alone.text.substr(alone.text.find("statistics:")));
}

// As a process: the capture from a file or standard input, the exit status
// and the closing error.
TEST(Dump, TheCommand) {
  tool::Scratch scratch;
  std::string const bytes = capture(smallConfig());
  std::string const path = scratch.file("capture", bytes);
  tool::Result r = tool::run({"dump", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ntpmodel::dumpStream(bytes, false).text);
  EXPECT_EQ(r.err, "");
  // No file is named, so the capture comes from standard input. The cut at 633 lies behind the key
  // message at 275, so the secret is printed although the run ends with a fault.
  r = tool::run({"dump", "--show-secrets"}, bytes.substr(0, 633));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("'secret': 'hunter2'"), std::string::npos);
  EXPECT_NE(r.out.find("@623 CUT: the stream ends inside a message of 37 bytes (6 there)\n"), std::string::npos);
  // What could be decoded goes to standard output, while standard error has only the count of
  // faults and the name of the source.
  EXPECT_EQ(r.err, "ntpmodel dump: <stdin>: 1 fault in the stream\n");
  r = tool::run({"dump", scratch.path("absent")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ntpmodel dump: cannot read " + scratch.path("absent") + ": No such file or directory\n");
  // An empty capture is no fault: the missing format message is not reported, and the output
  // begins directly with the statistics.
  r = tool::run({"dump"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("statistics:\n  messages             0\n"), 0u);
}

}  // namespace
