// Decoding a captured attribute-log stream (the bytes one side of a
// replication connection writes, docs/wire-format.md) into readable lines,
// for `ntpmodel dump`.
//
// The decoder knows the framing, the header, the format message, the
// orphan announcement, the sync mode, transaction markers and string
// pieces; everything else it reads through the type registry. An
// announcement names the entity's type, and from then on the entity's
// messages are read by that type's descriptor: the attribute by its id
// (negated: the deletion of a member), and each value by the wire form that
// its type's descriptor implies:
//   bool, U8, U16, U32      the primitive
//   an enumeration          U32, the id of one of its enumerators
//   a wrapper (valAttr)     the value it holds (Ntp::Version: a U8)
//   a value with fields     its fields (attributes marked independent, not
//                           functions) in attribute order, nothing else
//   any other value type    a string, its text (Kiv::String, Ip::VrfName,
//                           Lumbo::IntfId)
// and the value is then made by the type's descriptor from its text form,
// so that the model's own checks (a VRF name's length, a server's version)
// refuse what the model would refuse. A collection's message carries a
// member (a key when deleting), an indexed set's an index then a value (an
// index when deleting), a plain string attribute a string piece, any other
// plain attribute its value.
//
// Bounds: the framing is checked before anything is read (a message of at
// most NboAttrLog::Limits::maxMessageBytes, at least its header), and the
// payload is read through the framework's readers (Kiv/NboAttrLog.h), which
// check every length against what the message holds; values nest at most
// kMaxValueDepth deep. A bad message is reported at its offset and skipped
// whole, and decoding goes on with the next one; a stream cut inside a
// message ends the decoding with a report of the cut.
//
// Streaming: StreamDumper takes the stream in pieces of any size, as it is
// read, and hands the text to its sink in blocks as it goes, so that a
// capture of any size is decoded in bounded memory: it holds at most one
// message of the stream (within the message limit; a message beyond it is
// skipped as its bytes come), and the decoder's tables of announced
// entities, open transfers and strings in pieces.
//
// Ownership: a StreamDumper owns its decoder and sink; dumpStream keeps
// nothing; the registry's descriptors outlive both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ntpmodel {

inline constexpr unsigned kMaxValueDepth = 8;

struct DumpResult {
  // One block per message, then the statistics.
  std::string text;
  // Messages that could not be decoded, and faults of the stream (a stream
  // that does not begin with a format message, a cut).
  std::uint64_t bad = 0;
};

class StreamDumper {
 public:
  // Takes each block of text; false when the output is closed, which stops
  // the decoding.
  using Sink = std::function<bool(std::string_view text)>;
  // The text is handed over when it reaches this size, and at the end.
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  StreamDumper(bool showSecrets, bool json, Sink sink);
  ~StreamDumper();
  StreamDumper(StreamDumper const&) = delete;
  StreamDumper& operator=(StreamDumper const&) = delete;

  // Decodes what bytes completes; false once the sink has refused.
  bool feed(std::string_view bytes);
  // The end of the stream: its cut if it ends inside a message, then the
  // statistics. Returns the count of faults (DumpResult::bad).
  std::uint64_t finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The readable form of stream, secrets masked unless showSecrets; with
// json, one JSON object per message and then {"statistics": {...}}, each on
// its line (docs/ntpmodel.md).
DumpResult dumpStream(std::string_view stream, bool showSecrets, bool json = false);

}  // namespace ntpmodel
