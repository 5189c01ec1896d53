// The attribute-log stream: primitives, framing, the format message, the
// output's limit with whole-or-nothing messages, the input's limits, string
// pieces, and input that arrives in arbitrary splits.
#include "Kiv/NboAttrLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/kiv/stream/StreamKit.h"

namespace {

using Kiv::StreamException;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::Limits;
using Kiv::NboAttrLog::MsgHeader;
using Kiv::NboAttrLog::Out;
using streamkit::drain;
using streamkit::header;
using streamkit::input;
using streamkit::inputWith;
using streamkit::output;
using Token = Kiv::Connection::Out::TransactToken;

std::string hex(std::string_view bytes) {
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The exact text of the exception that fn raises, which must be an E.
template <class E>
std::string errorOf(std::function<void()> const& fn) {
  try {
    fn();
  } catch (E const& e) {
    return e.what();
  } catch (std::exception const& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "no exception";
}

TEST(NboAttrLogTest, PrimitivesAreBigEndianAndReadBackExactly) {
  auto out = output();
  MsgHeader h = header(-264, 0x01020305, 0xA0B0C0D0);
  h.update = true;
  h.channel = 9;
  h.sequence = 0x11223344;
  h.reply = true;
  out->nextHeaderIs(h);
  out << true << false << static_cast<unsigned char>(0xFE) << static_cast<unsigned short>(0xBEEF) << -2
      << 0xDEADBEEFu << Kiv::String8("ab") << Kiv::String8() << Kiv::EntityId{5, 6} << Kiv::TypeId("Ntp::Config")
      << Kiv::Connection::Out::kivTransactBegin;
  out->currentPayloadSectionIs(3);
  out << Kiv::Connection::Out::kivTransactEnd;
  std::string bytes = drain(*out);

  // After the 32-byte format message: the length, the header, the payload.
  std::string_view msg = std::string_view(bytes).substr(32);
  EXPECT_EQ(hex(msg.substr(0, 26)), "00000047" "01020305" "a0b0c0d0" "fffffef8" "01" "00000009" "11223344" "01");
  EXPECT_EQ(hex(msg.substr(26, 13)), "0100fe" "beef" "fffffffe" "deadbeef");
  EXPECT_EQ(hex(msg.substr(39, 10)), "00000002" "6162" "00000000");

  auto in = input();
  in->bytesIs(bytes);
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header(), h);
  EXPECT_EQ(in->formatVersion(), 1);
  EXPECT_TRUE(in->nextbool());
  EXPECT_FALSE(in->nextbool());
  EXPECT_EQ(in->nextU8(), 0xFE);
  EXPECT_EQ(in->nextU16(), 0xBEEF);
  EXPECT_EQ(in->nextS32(), -2);
  EXPECT_EQ(in->nextU32(), 0xDEADBEEFu);
  EXPECT_EQ(in->nextString(), "ab");
  EXPECT_EQ(in->nextString(), "");
  EXPECT_EQ(in->nextEntityId(), (Kiv::EntityId{5, 6}));
  EXPECT_EQ(in->nextTypeId(), Kiv::TypeId("Ntp::Config"));
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactBegin);
  EXPECT_EQ(in->nextSection(), 3);
  EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactEnd);
  EXPECT_EQ(in->remaining(), 0u);
  EXPECT_FALSE(in->nextMessage());
}

TEST(NboAttrLogTest, ReadsNeverPassTheEndOfTheirMessage) {
  struct Case {
    std::string payload;
    std::function<void(In&)> read;
    std::string error;
  };
  Case const cases[] = {
      {"", [](In& in) { in.nextbool(); }, "attribute-log message ends inside a bool: 1 bytes needed, 0 left"},
      {"\x01", [](In& in) { in.nextU16(); }, "attribute-log message ends inside a U16: 2 bytes needed, 1 left"},
      {"abc", [](In& in) { in.nextU32(); }, "attribute-log message ends inside a U32: 4 bytes needed, 3 left"},
      {std::string("\0\0", 2), [](In& in) { in.nextString(); }, "attribute-log message ends inside a string length: 4 bytes needed, 2 left"},
      {std::string("\0\0\0\5abc", 7), [](In& in) { in.nextString(); },
       "attribute-log message ends inside a string: 5 bytes needed, 3 left"},
      {"\x02", [](In& in) { in.nextbool(); }, "attribute-log bool byte 2 is neither 0 nor 1"},
      {"\x04", [](In& in) { in.nextToken(); }, "attribute-log token byte 4 is not a transaction token"},
      {"\x01", [](In& in) { in.nextSection(); }, "attribute-log byte 1 is not a payload section mark"},
      {std::string("\0\0\0\x65", 4), [](In& in) { in.nextString(100, "VrfName::bytes > 100 not allowed"); },
       "VrfName::bytes > 100 not allowed"},
  };
  for (Case const& c : cases) {
    // The next message follows right behind, and stays readable.
    auto out = output();
    out->nextHeaderIs(header(258));
    out->appendBytes(c.payload.data(), c.payload.size());
    out->nextHeaderIs(header(259));
    out << true;
    auto in = input();
    in->bytesIs(drain(*out));
    ASSERT_TRUE(in->nextMessage());
    if (c.error.rfind("VrfName", 0) == 0)
      EXPECT_EQ(errorOf<Kiv::RangeException>([&] { c.read(*in); }), c.error);
    else
      EXPECT_EQ(errorOf<StreamException>([&] { c.read(*in); }), c.error);
    ASSERT_TRUE(in->nextMessage());
    EXPECT_EQ(in->header().attrId, 259);
    EXPECT_TRUE(in->nextbool());
  }
}

TEST(NboAttrLogTest, ASizeAnchorLimitsReadsUntilItGoes) {
  auto in = inputWith(std::string("\x01\x02\x03\x04\x05", 5));
  {
    Kiv::ConnectionInSizeAnchor limit(*in, 2);
    EXPECT_EQ(in->remaining(), 2u);
    EXPECT_EQ(in->nextU16(), 0x0102);
    try {
      in->nextU8();
      FAIL();
    } catch (StreamException const& e) {
      EXPECT_STREQ(e.what(), "attribute-log message ends inside a U8: 1 bytes needed, 0 left");
    }
  }
  EXPECT_EQ(in->remaining(), 3u);
  {
    Kiv::ConnectionInSizeAnchor wide(*in, 100);  // never past the message
    EXPECT_EQ(in->remaining(), 3u);
  }
  EXPECT_EQ(in->nextU8(), 3);
}

TEST(NboAttrLogTest, StreamsWithoutTheFormatMessageAreRefusedForGood) {
  // A message without the format message in front of it.
  auto out = output();
  out->nextHeaderIs(header(258));
  std::string good = drain(*out);
  std::string bare = good.substr(32);
  std::string v2 = good;
  v2[32 - 1] = 2;  // the version's low byte
  std::string magic = good;
  magic[26] = 'X';
  struct Case {
    std::string bytes;
    std::string error;
  };
  Case const cases[] = {
      {bare, "attribute-log stream does not begin with a format message"},
      {magic, "attribute-log stream does not begin with a format message"},
      {v2, "attribute-log format version 2 is not supported (this reader reads version 1)"},
  };
  for (Case const& c : cases) {
    auto in = input();
    in->bytesIs(c.bytes);
    EXPECT_EQ(errorOf<StreamException>([&] { in->nextMessage(); }), c.error);
    EXPECT_TRUE(in->refused());
    in->bytesIs(good);  // nothing more is taken in
    EXPECT_EQ(in->buffered(), 0u);
    EXPECT_EQ(errorOf<StreamException>([&] { in->nextMessage(); }), c.error);
  }
  auto in = input();
  in->bytesIs(good);
  EXPECT_TRUE(in->nextMessage());
}

TEST(NboAttrLogTest, OversizedAndUndersizedMessagesAreSkippedAsTheyArrive) {
  Limits limits;
  limits.maxMessageBytes = 64;
  auto out = output();  // the writer's own limits are the defaults
  out->nextHeaderIs(header(258));
  out << Kiv::String8(std::string(100, 'x'));  // 22 + 104 bytes: over 64
  out->nextHeaderIs(header(259));
  out << Kiv::String8("ok");
  std::string bytes = drain(*out);
  // An undersized message: a length of 3 and three bytes, then a good one.
  std::string tail = bytes.substr(bytes.size() - 32);  // the 259 message
  std::string shortMsg = std::string("\0\0\0\3abc", 7);

  for (std::size_t block : {1u, 5u, 1000u}) {
    auto in = input(limits);
    std::vector<std::string> errors;
    std::vector<Kiv::AttributeId> seen;
    std::string all = bytes + shortMsg + tail;
    for (std::size_t at = 0; at < all.size(); at += block) {
      in->bytesIs(all.substr(at, block));
      EXPECT_LE(in->buffered(), 64u + 4 + block);
      for (;;) {
        try {
          if (!in->nextMessage()) break;
          seen.push_back(in->header().attrId);
        } catch (StreamException const& e) {
          errors.push_back(e.what());
        }
      }
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"attribute-log message of 126 bytes exceeds the limit of 64 bytes",
                                                "attribute-log message of 3 bytes is shorter than its 22-byte header"}))
        << "block " << block;
    EXPECT_EQ(seen, (std::vector<Kiv::AttributeId>{259, 259})) << "block " << block;
  }
}

TEST(NboAttrLogTest, StringLimitsOfTheReaderAndTheWriter) {
  Limits limits;
  limits.maxStringBytes = 8;
  auto in = inputWith(std::string("\0\0\0\x09", 4) + std::string(9, 'y'), limits);
  EXPECT_EQ(errorOf<StreamException>([&] { in->nextString(); }),
            "attribute-log string of 9 bytes exceeds the limit of 8 bytes");

  auto out = output(0, limits);
  out->nextHeaderIs(header(258));
  out << true;
  EXPECT_EQ(errorOf<StreamException>([&] { out << Kiv::String8("123456789"); }),
            "attribute-log string of 9 bytes exceeds the limit of 8 bytes");
  // The message was taken back whole; the output holds only what came before.
  EXPECT_EQ(out->size(), 0u);
  EXPECT_FALSE(out->messageOpen());
}

TEST(NboAttrLogTest, AMessageThatDoesNotFitLeavesNothingBehind) {
  auto out = output(100);
  out->nextHeaderIs(header(258));
  out << Kiv::String8(std::string(30, 'a'));
  out->messageEnd();
  std::size_t first = out->size();
  EXPECT_EQ(first, 32u + 26 + 34);  // format message, header, string
  EXPECT_EQ(out->messagesWritten(), 1u);

  out->nextHeaderIs(header(259));
  out << true;
  EXPECT_TRUE(out->lastMessageDropped());
  out << Kiv::String8("more") << 5;  // ignored
  EXPECT_EQ(out->size(), first);
  EXPECT_EQ(out->messagesDropped(), 1u);
  EXPECT_FALSE(out->hasSufficientBuffer());

  // Once the consumer has taken the first message, the same message fits.
  std::string taken = drain(*out);
  EXPECT_TRUE(out->hasSufficientBuffer());
  out->nextHeaderIs(header(259));
  out << true;
  EXPECT_FALSE(out->lastMessageDropped());
  taken += drain(*out);

  auto in = input();
  in->bytesIs(taken);
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header().attrId, 258);
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header().attrId, 259);
  EXPECT_TRUE(in->nextbool());
  EXPECT_FALSE(in->nextMessage());
}

TEST(NboAttrLogTest, TheFormatMessageGoesWithTheFirstMessageOrNotAtAll) {
  // A first message that the format cannot carry takes the format message
  // back with it; the next one brings it.
  Limits limits;
  limits.maxMessageBytes = 40;
  auto out = output(0, limits);
  out->nextHeaderIs(header(258));
  EXPECT_EQ(errorOf<StreamException>([&] { out << Kiv::String8(std::string(20, 'z')); }),
            "attribute-log message exceeds the limit of 40 bytes");
  EXPECT_EQ(out->size(), 0u);
  out->nextHeaderIs(header(259));
  EXPECT_EQ(out->size(), 58u);  // format message 32 + 26 header
  auto in = input();
  in->bytesIs(drain(*out));
  ASSERT_TRUE(in->nextMessage());
  EXPECT_EQ(in->header().attrId, 259);
}

// The limit is back-pressure: a message larger than the limit waits while
// the output holds other bytes, and an output that holds nothing else takes
// it whole, up to the message limit.
TEST(NboAttrLogTest, AMessageLargerThanTheLimitWaitsForAnEmptyOutput) {
  struct Case {
    std::size_t limit;
    std::size_t stringBytes;
  };
  for (Case c : {Case{50, 0}, Case{100, 300}, Case{512, 700}, Case{65536, 70000}}) {
    auto out = output(c.limit);
    out->nextHeaderIs(header(258));
    out << Kiv::String8(std::string(c.stringBytes, 'a'));
    out->messageEnd();
    EXPECT_FALSE(out->lastMessageDropped()) << c.limit;
    EXPECT_EQ(out->size(), 32u + 26 + 4 + c.stringBytes) << c.limit;
    EXPECT_FALSE(out->hasSufficientBuffer()) << c.limit;
    // While it is held, the next large one waits.
    out->nextHeaderIs(header(259));
    out << Kiv::String8(std::string(c.stringBytes, 'b'));
    EXPECT_TRUE(out->lastMessageDropped()) << c.limit;
    std::string taken = drain(*out);
    out->nextHeaderIs(header(259));
    out << Kiv::String8(std::string(c.stringBytes, 'b'));
    out->messageEnd();
    EXPECT_FALSE(out->lastMessageDropped()) << c.limit;
    taken += drain(*out);
    auto in = input();
    in->bytesIs(taken);
    for (Kiv::AttributeId aid : {258, 259}) {
      ASSERT_TRUE(in->nextMessage()) << c.limit;
      EXPECT_EQ(in->header().attrId, aid);
      EXPECT_EQ(in->nextString().length(), c.stringBytes);
    }
    EXPECT_FALSE(in->nextMessage());
  }
}

TEST(NboAttrLogTest, WritesOutsideAMessageAndOverTheMessageLimitRaise) {
  auto out = output();
  EXPECT_EQ(errorOf<Kiv::InternalException>([&] { out << true; }), "attribute-log output: write outside a message");
  Limits limits;
  limits.maxMessageBytes = 40;
  auto small = output(0, limits);
  small->nextHeaderIs(header(258));
  EXPECT_EQ(errorOf<StreamException>([&] { small << Kiv::String8(std::string(20, 'z')); }),
            "attribute-log message exceeds the limit of 40 bytes");
  EXPECT_EQ(small->size(), 0u);
}

// A stream of messages of varied shapes, fed in every split, gives the same
// messages as when fed whole.
TEST(NboAttrLogTest, InputSplitAnywhereGivesTheSameMessages) {
  auto out = output();
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    out->nextHeaderIs(header(258 + i % 8, 2 * i + 1, i));
    std::size_t len = random() % 300;
    out << Kiv::String8(std::string(len, static_cast<char>('a' + i % 26))) << static_cast<unsigned short>(i);
  }
  std::string bytes = drain(*out);

  using Message = std::pair<MsgHeader, std::string>;
  auto readAll = [](In& in, std::vector<Message>& got) {
    while (in.nextMessage()) {
      std::string s = in.nextString().str();
      s += std::to_string(in.nextU16());
      got.emplace_back(in.header(), s);
    }
  };
  std::vector<Message> whole;
  {
    auto in = input();
    in->bytesIs(bytes);
    readAll(*in, whole);
  }
  ASSERT_EQ(whole.size(), 40u);

  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    auto in = input();
    std::vector<Message> got;
    in->bytesIs(bytes.substr(0, cut));
    readAll(*in, got);
    in->bytesIs(bytes.substr(cut));
    readAll(*in, got);
    ASSERT_EQ(got, whole) << "cut at " << cut;
  }
  for (std::size_t block : {1u, 2u, 3u, 5u, 7u, 13u, 1024u}) {
    auto in = input();
    std::vector<Message> got;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      // Alternately through a copy and straight into the receive buffer.
      std::string_view chunk = std::string_view(bytes).substr(at, block);
      if ((at / block) % 2) {
        in->bytesIs(chunk);
      } else {
        std::span<char> space = in->receiveSpace(chunk.size());
        std::memcpy(space.data(), chunk.data(), chunk.size());
        in->received(chunk.size());
      }
      readAll(*in, got);
    }
    EXPECT_EQ(got, whole) << "block " << block;
    EXPECT_EQ(in->buffered(), 0u);
  }
}

TEST(NboAttrLogTest, ALongStringGoesInPiecesThroughASmallOutput) {
  std::string text(300 * 1024, '\0');
  std::mt19937 random(5);
  for (char& c : text) c = static_cast<char>(random());
  Kiv::String8 source(text);
  auto out = output(4096);
  auto in = input();
  Kiv::StringPieces pieces;
  Kiv::String8::IteratorConst position = source.begin();
  int messages = 0;
  while (!position.atEnd()) {
    out->nextHeaderIs(header(260));
    out << Kiv::Connection::Out::kivTransactBegin;
    Kiv::Ptr<Kiv::Connection::Out>(out.get()) << position;
    out << Kiv::Connection::Out::kivTransactEnd;
    ASSERT_FALSE(out->lastMessageDropped());
    EXPECT_LE(out->size(), 4096u);
    ++messages;
    in->bytesIs(drain(*out));
    ASSERT_TRUE(in->nextMessage());
    EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactBegin);
    Kiv::Ptr<Kiv::Connection::In>(in.get()) >> pieces;
    EXPECT_EQ(in->nextToken(), Kiv::Connection::Out::kivTransactEnd);
    EXPECT_EQ(pieces.outstanding(), text.size() - position.position());
  }
  EXPECT_TRUE(pieces.complete());
  EXPECT_EQ(pieces.text.view(), text);
  EXPECT_GE(messages, 300 * 1024 / 4096);
  EXPECT_LE(messages, 300 * 1024 / 4000 + 1);
}

TEST(NboAttrLogTest, APieceThatCannotProgressDropsItsMessage) {
  Kiv::String8 source("abcdef");
  Kiv::String8::IteratorConst position = source.begin();
  auto out = output(100);
  out->nextHeaderIs(header(258));
  drain(*out);
  out->nextHeaderIs(header(258));
  out << Kiv::String8(std::string(36, 'q'));  // 26 + 40 = 66 bytes held
  out->nextHeaderIs(header(260));             // 92
  out << Kiv::Connection::Out::kivTransactBegin;  // 93: no room for words, a byte and a token
  Kiv::Ptr<Kiv::Connection::Out>(out.get()) << position;
  EXPECT_TRUE(out->lastMessageDropped());
  EXPECT_EQ(position.position(), 0u);
  EXPECT_EQ(out->size(), 66u);

  // An output that holds nothing else but whose limit leaves no byte for a
  // piece still takes one, past its limit: a piece always progresses there.
  auto tiny = output(70);
  tiny->nextHeaderIs(header(260));
  tiny << Kiv::Connection::Out::kivTransactBegin;  // 59 bytes
  Kiv::Ptr<Kiv::Connection::Out>(tiny.get()) << position;
  tiny << Kiv::Connection::Out::kivTransactEnd;
  EXPECT_FALSE(tiny->lastMessageDropped());
  EXPECT_TRUE(position.atEnd());
  EXPECT_EQ(tiny->size(), 59u + 12 + 6 + 1);
}

TEST(NboAttrLogTest, PiecesOutOfOrderOrOverTheirLimitsAreRefused) {
  auto piece = [](std::uint32_t total, std::uint32_t offset, std::string const& bytes) {
    std::string s(12, '\0');
    Kiv::byteOrder::storeU32(s.data(), total);
    Kiv::byteOrder::storeU32(s.data() + 4, offset);
    Kiv::byteOrder::storeU32(s.data() + 8, static_cast<std::uint32_t>(bytes.size()));
    return s + bytes;
  };
  Limits limits;
  limits.maxPiecewiseBytes = 10;
  struct Case {
    std::vector<std::string> pieces;
    std::string error;  // of the last piece; empty when all are taken
    std::string text;
  };
  Case const cases[] = {
      {{piece(6, 0, "abc"), piece(6, 3, "def")}, "", "abcdef"},
      {{piece(0, 0, "")}, "", ""},
      // A new first piece starts a new string.
      {{piece(6, 0, "abc"), piece(2, 0, "xy")}, "", "xy"},
      {{piece(6, 3, "def")}, "attribute-log string piece at offset 3 does not continue the string received so far (0 of 0 bytes)", ""},
      {{piece(6, 0, "abc"), piece(6, 2, "cdef")},
       "attribute-log string piece at offset 2 does not continue the string received so far (3 of 6 bytes)", "abc"},
      {{piece(6, 0, "abc"), piece(7, 3, "def")},
       "attribute-log string piece at offset 3 does not continue the string received so far (3 of 6 bytes)", "abc"},
      {{piece(6, 0, "abcdefg")}, "attribute-log string piece of 7 bytes at offset 0 runs past its total of 6 bytes", ""},
      {{piece(11, 0, "a")}, "attribute-log string of 11 bytes exceeds the piecewise limit of 10 bytes", ""},
      {{piece(6, 0, "abc").substr(0, 14)}, "attribute-log message ends inside a string piece: 3 bytes needed, 2 left", ""},
  };
  for (Case const& c : cases) {
    Kiv::StringPieces pieces;
    std::string error;
    for (std::string const& p : c.pieces) {
      auto in = inputWith(p, limits);
      try {
        Kiv::Ptr<Kiv::Connection::In>(in.get()) >> pieces;
      } catch (StreamException const& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(pieces.text.view(), c.text);
  }
}

}  // namespace

namespace {

// Recurring short strings share the text of the last equal one read; a
// different string in the same slot is read as itself.
TEST(NboAttrLogTest, RecurringShortStringsShareTheirText) {
  auto out = output();
  out->nextHeaderIs(header(258));
  out << Kiv::String8("default") << Kiv::String8("default") << Kiv::String8("dtfault") << Kiv::String8("default")
      << Kiv::String8(std::string(33, 'l')) << Kiv::String8(std::string(33, 'l'));
  auto in = input();
  in->bytesIs(drain(*out));
  ASSERT_TRUE(in->nextMessage());
  Kiv::String8 a = in->nextString(), b = in->nextString(), c = in->nextString(), d = in->nextString();
  Kiv::String8 e = in->nextString(), f = in->nextString();
  EXPECT_EQ(a.charPtr(), b.charPtr());
  EXPECT_EQ(c, "dtfault");
  EXPECT_EQ(d, "default");
  EXPECT_NE(e.charPtr(), f.charPtr());  // too long to be shared
  EXPECT_EQ(e, f);
}

}  // namespace

namespace {

// Every string length around the encoder's inline copies (none, bytewise,
// two overlapping 4-byte words, two 8-byte words, a call) travels exactly,
// beside its neighbours in the same record.
TEST(NboAttrLogTest, RecordStringsOfEveryShortLengthTravelExactly) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>('a' + i % 26);
  for (std::size_t n = 0; n <= 40; ++n) {
    Kiv::String8 s(std::string_view(bytes).substr(40 - n));
    Kiv::String8 after("z");
    auto out = output();
    out->nextHeaderIs(header(258));
    Kiv::NboAttrLog::writeFields(out, [&](auto& w) {
      w(std::uint8_t{7});
      w(s);
      w(after);
    });
    auto in = input();
    in->bytesIs(drain(*out));
    ASSERT_TRUE(in->nextMessage());
    EXPECT_EQ(in->nextU8(), 7u) << n;
    EXPECT_EQ(in->nextString().view(), s.view()) << n;
    EXPECT_EQ(in->nextString().view(), "z") << n;
    EXPECT_EQ(in->remaining(), 0u) << n;
  }
}

// Names that recur together share the text read first, whatever their
// hashes: "mgmt", "Ethernet1" and "Loopback0" once took the same slot and
// evicted each other, one allocation per read.
TEST(NboAttrLogTest, RecurringNamesShareTheTextReadFirst) {
  std::vector<std::string> const names = {"mgmt", "Ethernet1", "Loopback0", "default", "Vlan100"};
  auto out = output();
  out->nextHeaderIs(header(258));
  for (int round = 0; round < 2; ++round)
    for (std::string const& n : names) out << Kiv::String8(n);
  auto in = input();
  in->bytesIs(drain(*out));
  ASSERT_TRUE(in->nextMessage());
  std::vector<Kiv::String8> first;
  for (std::size_t i = 0; i < names.size(); ++i) first.push_back(in->nextString());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Kiv::String8 again = in->nextString();
    EXPECT_EQ(again.view(), names[i]);
    EXPECT_EQ(again.charPtr(), first[i].charPtr()) << names[i];
  }
}

// A recent name is handed out only for equal bytes: names of every shared
// length that differ from a recent one in one byte, wherever it stands, or
// only in length, read as their own bytes.
TEST(NboAttrLogTest, NamesDifferingInOneByteOrInLengthShareNothing) {
  std::vector<std::string> names;
  for (std::size_t n = 1; n <= 33; ++n) {
    std::string base(n, 'a');
    for (std::size_t i = 0; i < n; ++i) base[i] = static_cast<char>('a' + i % 26);
    names.push_back(base);
    names.push_back(base + 'x');
    for (std::size_t i = 0; i < n; ++i) {
      std::string other = base;
      other[i] = '#';
      names.push_back(other);
      names.push_back(base);
    }
  }
  auto out = output();
  out->nextHeaderIs(header(258));
  for (std::string const& n : names) out << Kiv::String8(n);
  auto in = input();
  in->bytesIs(drain(*out));
  ASSERT_TRUE(in->nextMessage());
  for (std::string const& n : names) EXPECT_EQ(in->nextString().view(), n);
  EXPECT_EQ(in->remaining(), 0u);
}

}  // namespace
