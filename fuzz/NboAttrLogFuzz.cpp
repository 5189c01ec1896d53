// The attribute-log framing reader, fed arbitrary streams.
//
// The first byte chooses a block size; the rest is the stream. It is read
// twice: fed whole, and fed in blocks of that size. Each message is read
// field by field as a mix of primitives chosen by its own bytes, so that
// every reader meets arbitrary data. Both readings must give the same
// sequence of messages and errors (input split anywhere reads the same), the
// reader's buffer must stay within one message and one block, and errors
// must be Kiv::Exceptions. The limits are small so that oversized messages,
// strings and pieces are common.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/WireStreams.h"

namespace {

Kiv::NboAttrLog::Limits limits() {
  Kiv::NboAttrLog::Limits l;
  l.maxMessageBytes = 512;
  l.maxStringBytes = 64;
  l.maxPiecewiseBytes = 4096;
  return l;
}

// Reads the current message: the first payload byte picks the reads.
std::string readMessage(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, Kiv::StringPieces& pieces) {
  std::string got = std::to_string(in->header().attrId) + ":";
  try {
    while (in->remaining()) {
      switch (in->nextU8() % 9) {
        case 0: got += in->nextbool() ? "T" : "F"; break;
        case 1: got += std::to_string(in->nextU16()); break;
        case 2: got += std::to_string(in->nextU32()); break;
        case 3: got += in->nextString().str(); break;
        case 4: got += std::to_string(in->nextToken()); break;
        case 5: got += std::to_string(in->nextSection()); break;
        case 6: got += in->nextTypeId().name().str(); break;
        case 7:
          Kiv::Ptr<Kiv::Connection::In>(in.get()) >> pieces;
          got += std::to_string(pieces.outstanding());
          break;
        default: got += in->nextString(8, "too long").str(); break;
      }
      got += ",";
    }
  } catch (Kiv::Exception const& e) {
    got += std::string("!") + e.what();
  }
  return got;
}

void drainMessages(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, Kiv::StringPieces& pieces, std::vector<std::string>& log) {
  for (;;) {
    try {
      if (!in->nextMessage()) return;
      log.push_back(readMessage(in, pieces));
    } catch (Kiv::StreamException const& e) {
      log.push_back(std::string("error ") + e.what());
      if (in->refused()) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t block = data[0] % 31 + 1;
  std::string_view stream(reinterpret_cast<char const*>(data) + 1, size - 1);

  std::vector<std::string> whole, split;
  Kiv::StringPieces wholePieces, splitPieces;
  auto a = Kiv::makePtr<Kiv::NboAttrLog::In>(limits());
  a->bytesIs(stream);
  drainMessages(a, wholePieces, whole);

  auto b = Kiv::makePtr<Kiv::NboAttrLog::In>(limits());
  // A refused stream stays refused; the whole reading stopped at the refusal.
  for (std::size_t at = 0; at < stream.size() && !b->refused(); at += block) {
    b->bytesIs(stream.substr(at, block));
    if (b->buffered() > limits().maxMessageBytes + 4 + block) {
      std::fprintf(stderr, "the reader buffers %zu bytes\n", b->buffered());
      std::abort();
    }
    drainMessages(b, splitPieces, split);
  }
  if (whole != split) {
    std::fprintf(stderr, "reading in blocks of %zu differs from reading whole (%zu vs %zu events)\n", block,
                 split.size(), whole.size());
    std::abort();
  }
  return 0;
}
